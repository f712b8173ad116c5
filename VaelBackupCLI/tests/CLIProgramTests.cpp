// The built program, run as a user would: a private HOME and XDG folders, a pinned language.

#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Core/Json.hpp"

#include "CLIProgramRunner.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

using test::CLIProgram;
using test::ProgramResult;

// The steps share one private HOME and their order matters: the status checks expect zero plans,
// so they come before the plan is saved, and the exported history is empty because no step runs a
// backup.
TEST_F(CLIProgram, InformationCommandsEndToEnd) {
    const std::string usage(cli::usageText);
    ProgramResult r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);

    // Command names are matched with their case, so "Status" is unknown although "status" works.
    // The error line goes to standard error and the usage text to standard output.
    r = run({"Status", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unknown command: Status\n");
    EXPECT_EQ(r.out, usage);

    r = run({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("VaelBackup Status · Protection Score: ")) << r.out;
    EXPECT_NE(r.out.find("\nPlans: 0 total (0 enabled, 0 AES-256 encrypted)\nLogical: 0 B · Stored: 0 B · Saved: 0.0%\n"),
              std::string::npos)
        << r.out;

    r = run({"status", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json::parse(r.out)["version"], std::string("v") + VAEL_CLI_VERSION);

    {
        // This is the folder that the XDG_DATA_HOME from environment() leads to, so the program
        // started next reads the plan saved here.
        BackupConfigStore store(home_ / ".local/share/VaelBackup");
        BackupPlan plan;
        plan.id = *Uuid::parse("5EC0FFEE-0000-4000-8000-000000000001");
        plan.name = "Docs";
        plan.destination.localPath = "/srv/v";
        store.savePlans({plan});
    }
    r = run({"plans"});
    EXPECT_EQ(r.status, 0);
    // The plan is shown by the first eight characters of its id, 5EC0FFEE. The plan sets no
    // sources, so the count is 0, and it has never run.
    EXPECT_EQ(r.out, "[ON ] Docs (5EC0FFEE)\n      0 sources -> /srv/v [AES-256 · lzfse · last: never]\n");

    // No shell stands between run() and the program, so "~" arrives unexpanded and the program
    // itself has to turn it into HOME.
    r = run({"export-history", "--to", "~/history.json", "--format", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✅ Exported 0 history records (JSON) to " + (home_ / "history.json").string() + "\n");
    EXPECT_EQ(json::parse(test::readTextFile(home_ / "history.json")), Json::array());

    // The machine's own snapshots, whatever their number; the listing itself never fails.
    r = run({"btrfs-snapshots"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Local btrfs Snapshots (")) << r.out;
    r = run({"btrfs-snapshots", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(json::parse(r.out).is_array()) << r.out;
}

TEST_F(CLIProgram, VersionFromTheProgramItselfUnderAnyName) {
    const std::string expected = std::string("vaelbackup v") + VAEL_CLI_VERSION + "\n";
    EXPECT_EQ(run({"--version"}).out, expected);

    // Started by its bare name from the search path, and through a symbolic link.
    const auto bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(VAEL_CLI_PROGRAM, bin / "vaelbackup");
    // environment() reads path_ at each run(), so the folder has to be added before the program is
    // started.
    path_ = bin.string() + ":" + path_;
    // posix_spawn does not search PATH, so run() gets the full path of the link, while the program
    // sees only the bare name "vaelbackup" as argv[0].
    const ProgramResult r = run({"version"}, (bin / "vaelbackup").string(), std::nullopt, "vaelbackup");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST_F(CLIProgram, AFailedWriteToStandardOutputExitsOne) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full opens normally and fails on writing, so the error can only show up when the output
    // is written.
    const ProgramResult r = run({"help"}, VAEL_CLI_PROGRAM, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not write to standard output.\n");
}

TEST_F(CLIProgram, RuntimeErrorIsOneLineOnStandardError) {
    const ProgramResult r = run({"export-history", "--to", (dir_ / "no" / "such" / "f.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("ERROR: ")) << r.err;
    // The first newline must be the last character, which means exactly one line. Empty text would
    // pass here as well, since 0 - 1 wraps round to npos; the prefix check above rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

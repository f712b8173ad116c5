// The built program, run as a user would: a private HOME and XDG folders, a pinned language.

#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Core/Json.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vael;

extern char** environ;

namespace {

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

class CLIProgram : public ::testing::Test {
protected:
    // Runs the program with `arguments` and `argv0` as its name; standard output goes to
    // `stdoutFile` when given.
    ProgramResult run(const std::vector<std::string>& arguments, const std::string& program = VAEL_CLI_PROGRAM,
                      std::optional<std::string> stdoutFile = std::nullopt, std::optional<std::string> argv0 = {}) {
        const auto outFile = stdoutFile.value_or((dir_ / "stdout").string());
        const auto errFile = (dir_ / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        std::vector<std::string> env = {
            "HOME=" + home_.string(),
            "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
            "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
            "LANGUAGE=en",
            "LC_ALL=C.UTF-8",
            "PATH=" + path_,
        };
        std::vector<std::string> argv = {argv0.value_or(program)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> cArgv, cEnv;
        for (auto& a : argv) cArgv.push_back(a.data());
        cArgv.push_back(nullptr);
        for (auto& e : env) cEnv.push_back(e.data());
        cEnv.push_back(nullptr);

        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, cArgv.data(), cEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        ProgramResult result;
        int wstatus = 0;
        if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
        if (!stdoutFile) result.out = test::readTextFile(outFile);
        result.err = test::readTextFile(errFile);
        return result;
    }

    test::TempDir dir_;
    std::filesystem::path home_ = dir_ / "home";
    std::string path_ = "/usr/bin:/bin";
};

}  // namespace

TEST_F(CLIProgram, InformationCommandsEndToEnd) {
    const std::string usage(cli::usageText);
    ProgramResult r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);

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
        BackupConfigStore store(home_ / ".local/share/VaelBackup");
        BackupPlan plan;
        plan.id = *Uuid::parse("5EC0FFEE-0000-4000-8000-000000000001");
        plan.name = "Docs";
        plan.destination.localPath = "/srv/v";
        store.savePlans({plan});
    }
    r = run({"plans"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[ON ] Docs (5EC0FFEE)\n      0 sources -> /srv/v [AES-256 · lzfse · last: never]\n");

    r = run({"export-history", "--to", "~/history.json", "--format", "json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✅ Exported 0 history records (JSON) to " + (home_ / "history.json").string() + "\n");
    EXPECT_EQ(json::parse(test::readTextFile(home_ / "history.json")), Json::array());

    // The machine's own snapshots, whatever their number; the listing itself never fails.
    r = run({"apfs-snapshots"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Local APFS Snapshots on / (")) << r.out;
    r = run({"apfs-snapshots", "--json"});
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
    path_ = bin.string() + ":" + path_;
    const ProgramResult r = run({"version"}, (bin / "vaelbackup").string(), std::nullopt, "vaelbackup");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST_F(CLIProgram, AFailedWriteToStandardOutputExitsOne) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const ProgramResult r = run({"help"}, VAEL_CLI_PROGRAM, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not write to standard output.\n");
}

TEST_F(CLIProgram, RuntimeErrorIsOneLineOnStandardError) {
    const ProgramResult r = run({"export-history", "--to", (dir_ / "no" / "such" / "f.csv").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("ERROR: ")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

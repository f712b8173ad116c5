// What the built program says and leaves behind when things go other than planned: options it
// does not know, items a run left out, a run killed half-way, a secret store that cannot be read,
// a plan argument that could mean two plans, a dry run that cannot read its vault, an adopted
// vault's first run, and what interrupted runs and restores left on disk.

#include "CLIProgramRunner.hpp"
#include "CLITestVaults.hpp"

#include "VaelBackupCLI/CLIUsage.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

namespace fs = std::filesystem;

// The plan the vaults of CLITestVaults are written for.
const Uuid planID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000001");

class ProgramReporting : public CLIProgram {
protected:
    BackupConfigStore store() const { return BackupConfigStore(home_ / ".local/share/VaelBackup"); }

    BackupPlan plan(bool encrypted = false) const {
        BackupPlan p;
        p.id = planID;
        p.name = "Docs";
        p.sourcePaths = {source_.string()};
        p.destination.kind = BackupDestinationKind::localFolder;
        p.destination.localPath = vaultFolder_.string();
        p.encryptionEnabled = encrypted;
        return p;
    }

    void writeSource() const {
        writeTextFile(source_ / "a.txt", "alpha\n");
        writeTextFile(source_ / "sub/b.txt", "bravo bravo\n");
    }

    fs::path source_ = dir_ / "src";
    fs::path vaultFolder_ = dir_ / "vault";
};

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace

TEST_F(ProgramReporting, OptionsTakeTheEqualsFormAndAnUnknownOneIsAUsageError) {
    CLIVault vault = createLocalVault(vaultFolder_, std::nullopt);
    const auto first = addSnapshot(vault, "2026-03-01T10:00:00Z", "aaaaaa", {{"docs/a.txt", "alpha v1\n"}});
    addSnapshot(vault, "2026-03-02T10:00:00Z", "bbbbbb", {{"docs/a.txt", "alpha version 2\n"}});
    vault.vault.backend.reset();
    store().savePlans({plan()});

    ProgramResult r = run({"restore", "--snapshot=" + first.id, "--to=" + (dir_ / "older").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(" from " + first.id + " to "));
    EXPECT_EQ(readTextFile(dir_ / "older/docs/a.txt"), "alpha v1\n");

    // A misspelt option once restored the newest snapshot in silence.
    r = run({"restore", "--snapshots", first.id, "--to", (dir_ / "wrong").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Unknown option for restore: --snapshots\n");
    EXPECT_FALSE(fs::exists(dir_ / "wrong"));

    r = run({"run", "--dryrun"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ERROR: Unknown option for run: --dryrun\n");
    // Only the restore that was made is in the history.
    const std::vector<BackupRunHistoryRecord> history = store().loadHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_TRUE(history[0].isRestore);
    EXPECT_EQ(history[0].snapshotID, first.id);
}

TEST_F(ProgramReporting, ARunThatLeftItemsOutSaysSoOnStandardError) {
    writeSource();
    BackupPlan p = plan();
    p.sourcePaths.push_back((dir_ / "gone").string());
    store().savePlans({p});
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output keeps its lines.
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n✅ Snapshot [^\n]*\n"));
    EXPECT_EQ(r.err, "⚠️ 1 warning:\n  Missing source path: " + (dir_ / "gone").string() + "\n");

    // Many: the first twenty and the count of the rest.
    for (int i = 0; i < 24; ++i) p.sourcePaths.push_back((dir_ / ("gone" + std::to_string(i))).string());
    store().savePlans({p});
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("⚠️ 25 warnings:\n"));
    EXPECT_EQ(countOf(r.err, "Missing source path"), 20u);
    EXPECT_THAT(r.err, ::testing::EndsWith("  … and 5 more\n"));
    EXPECT_EQ(r.out.find("warning"), std::string::npos);
    // The history names them all.
    const auto history = store().loadHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().warningCount, 25);
    ASSERT_EQ(history.front().warnings.size(), 25u);
    EXPECT_EQ(countOf(history.front().warnings.front(), "Missing source path"), 1u);
}

// A byte flipped in one chunk file and another chunk file deleted: the deep audit says so and its
// findings stay (the score is no longer 100) until the next run stores both chunks again from the
// unchanged sources, says so, and the vault audits sound. A file the sources no longer hold stays
// named on standard error by every run.
TEST_F(ProgramReporting, DamageADeepAuditFoundIsShownUntilARunMendsIt) {
    writeSource();
    writeTextFile(source_ / "c.txt", "charlie\n");
    store().savePlans({plan()});
    ASSERT_EQ(run({"run"}).status, 0);
    ASSERT_THAT(run({"status"}).out, HasSubstr("Protection Score: 85/100"));
    const auto chunkFile = [&](const std::string& content) {
        return vaultFolder_ / chunkItemPath(Sha256Hasher::hex(toBytes(content)));
    };
    {
        // A byte of the content, which ends the sealed object of a plain vault.
        const auto inContent = std::streamoff(fs::file_size(chunkFile("alpha\n")) - 3);
        std::fstream file(chunkFile("alpha\n"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(inContent);
        const char byte = char(file.get());
        file.seekp(inContent);
        file.put(char(byte ^ 0x01));
        ASSERT_TRUE(file.good());
    }
    fs::remove(chunkFile("bravo bravo\n"));
    fs::remove(chunkFile("charlie\n"));
    writeTextFile(source_ / "c.txt", "charlie, edited\n");

    ProgramResult r = run({"verify", "--deep"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("Missing chunks: 2 · Corrupted: 1"));
    r = run({"status"});
    EXPECT_THAT(r.out, HasSubstr("Protection Score: 65/100"));
    EXPECT_THAT(r.out, HasSubstr("3 missing or damaged chunks found in its vault (3 files affected)"));

    r = run({"run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", mended 2 damaged chunks, 1 file stays damaged ("));
    EXPECT_THAT(r.err, MatchesRegex("⚠️ 1 warning:\n  src/c\\.txt: damaged in 1 earlier snapshot .*\n"));
    EXPECT_EQ(store().loadHistory().at(0).status, BackupRunStatus::partialWarnings);

    r = run({"verify", "--deep"});
    EXPECT_THAT(r.out, HasSubstr("Missing chunks: 1 · Corrupted: 0"));
    // Once the sources hold the lost content again, the run mends that too, an audit finds the vault
    // sound and the plan is clear again.
    writeTextFile(source_ / "c.txt", "charlie\n");
    ASSERT_EQ(run({"run"}).status, 0);
    EXPECT_THAT(run({"verify", "--deep"}).out, HasSubstr("✅ HEALTHY"));
    EXPECT_TRUE(store().loadVaultDamage().empty());
    EXPECT_THAT(run({"status"}).out, HasSubstr("Protection Score: 85/100"));
}

// Standard output goes to a file here, as under cron: what was printed before the process was
// killed must be there.
TEST_F(ProgramReporting, LinesPrintedBeforeAKillAreKept) {
    writeSource();
    BackupPlan p = plan();
    p.preBackupHookCommand = "kill -KILL $PPID; sleep 5";
    store().savePlans({p});
    const ProgramResult r = run({"run"});
    EXPECT_EQ(r.status, -1) << "the program was not killed";
    EXPECT_EQ(r.out, "Running pre-backup hook for \"Docs\"…\n");
}

TEST_F(ProgramReporting, ASecretStoreThatIsNotRunningIsNamed) {
    CLIVault vault = createLocalVault(vaultFolder_, std::string("pw"));
    addSnapshot(vault, "2026-03-01T10:00:00Z", "aaaaaa", {{"docs/a.txt", "alpha\n"}});
    vault.vault.backend.reset();
    writeSource();
    store().savePlans({plan(true)});
    sessionBus_ = "unix:path=/nonexistent/vael-test-bus";

    for (const char* command : {"snapshots", "run", "verify"}) {
        const ProgramResult r = run({command});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, std::string(cli::secretStoreUnavailableMessage)) << command;
    }
    // Help says how to run without it.
    const ProgramResult help = run({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("--passphrase-file <file>"));
    EXPECT_THAT(help.out, HasSubstr("--recovery-key-stdin"));
}

TEST_F(ProgramReporting, APlanArgumentThatCouldMeanTwoPlansPicksNone) {
    writeSource();
    BackupPlan one = plan();
    one.name = "One";
    BackupPlan two = plan();
    two.id = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000002");
    two.name = "Two";
    store().savePlans({one, two});

    ProgramResult r = run({"run", "d0c5"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: \"d0c5\" begins the id of more than one plan: One (D0C5D0C5), Two (D0C5D0C5). Give more "
                     "of the plan's id.\n");
    EXPECT_TRUE(store().loadHistory().empty());

    r = run({"run", "D0C5D0C5-0000-4000-8000-000000000002", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Dry-Run Estimate for \"Two\":\n"));
}

TEST_F(ProgramReporting, ADryRunThatCannotReadItsVaultFails) {
    writeSource();
    store().savePlans({plan()});
    ASSERT_EQ(run({"run"}).status, 0);
    writeTextFile(vaultFolder_ / "config.json", "{ not a configuration");

    ProgramResult r = run({"run", "--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, MatchesRegex("ERROR: [^\n]+\n"));

    // An encrypted vault and a stored passphrase that does not open it: the estimate used to count
    // every file as new and end with status 0.
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    (void)keyring;
    fs::remove_all(vaultFolder_);
    CLIVault vault = createLocalVault(vaultFolder_, std::string("right passphrase"));
    vault.vault.backend.reset();
    BackupPlan encrypted = plan(true);
    encrypted.id = Uuid::random();  // the secret store is shared by the tests running at once
    store().savePlans({encrypted});
    store().saveVaultPassphrase("wrong passphrase", encrypted.id);
    r = run({"run", "--dry-run"});
    store().deleteAllSecrets(encrypted.id);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, MatchesRegex("ERROR: [^\n]+\n"));
}

// A new computer: the plans are gone, the vault is adopted, and its first run goes on from the
// vault's newest snapshot instead of reading everything again as if nothing were stored.
TEST_F(ProgramReporting, AnAdoptedVaultsFirstRunContinuesFromItsNewestSnapshot) {
    writeSource();
    // Files written in the second a run starts count as changed in the next run; these are older.
    for (const char* name : {"a.txt", "sub/b.txt"})
        fs::last_write_time(source_ / name, fs::last_write_time(source_ / name) - std::chrono::hours(1));
    store().savePlans({plan()});
    ASSERT_EQ(run({"run"}).status, 0);
    const std::string before = *store().loadPlans().at(0).lastSnapshotID;
    fs::remove_all(home_ / ".local/share/VaelBackup");

    ProgramResult r = run({"import-vault", vaultFolder_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"run", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("  Changed/New files : 0\n  Unchanged cached  : 2\n"));

    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = *store().loadPlans().at(0).lastSnapshotID;
    LocalRepositoryBackend backend(vaultFolder_);
    const auto opened = VaultAccess::openVault(backend, std::nullopt);
    EXPECT_EQ(VaultAccess::openManifest(backend, after, opened.key()).parentSnapshotID, before);
}

TEST_F(ProgramReporting, PartFilesOfAnInterruptedRunGoWithTheNextRun) {
    writeSource();
    store().savePlans({plan()});
    ASSERT_EQ(run({"run"}).status, 0);
    // What a run killed moments ago leaves: part files beside the configuration, a manifest and
    // a chunk, all fresh.
    const fs::path leftovers[] = {vaultFolder_ / "config.json.part.0123ABCD",
                                  vaultFolder_ / "snapshots" / "20260301-100000-aaaaaa.part.89ABCDEF",
                                  vaultFolder_ / "chunks" / "ab" / (std::string(64, 'a') + ".part.DEADBEEF")};
    for (const fs::path& part : leftovers) writeTextFile(part, "half written");
    writeTextFile(vaultFolder_ / "notes.part.txt", "not ours");

    const ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& part : leftovers) EXPECT_FALSE(fs::exists(part)) << part;
    EXPECT_TRUE(fs::exists(vaultFolder_ / "notes.part.txt"));
}

TEST_F(ProgramReporting, PartFilesOfAnInterruptedRestoreGoWithTheNextRestoreIntoTheFolder) {
    writeSource();
    store().savePlans({plan()});
    ASSERT_EQ(run({"run"}).status, 0);
    const fs::path target = dir_ / "restored";
    ASSERT_EQ(run({"restore", "--to", target.string()}).status, 0);
    const fs::path leftovers[] = {target / "src/a.txt.vaelrestore.part.0123ABCD",
                                  target / "src/sub/b.txt.vaelrestore.part.ABCDEF01",
                                  target / "src/sub/.vaelrestore.part.89ABCDEF"};
    for (const fs::path& part : leftovers) writeTextFile(part, "half written");
    const fs::path kept[] = {target / "src/mine.vaelrestore.part.notours", target / "src/a.txt.part.0123ABCD"};
    for (const fs::path& file : kept) writeTextFile(file, "the user's");

    const ProgramResult r = run({"restore", "--to", target.string(), "--overwrite"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& part : leftovers) EXPECT_FALSE(fs::exists(part)) << part;
    for (const fs::path& file : kept) EXPECT_EQ(readTextFile(file), "the user's") << file;
    EXPECT_EQ(readTextFile(target / "src/sub/b.txt"), "bravo bravo\n");
}

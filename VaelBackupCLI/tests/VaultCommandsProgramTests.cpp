// The vault commands through the built program, on local vaults written the way a run writes
// them. Commands that need the secret store run against the test services' store when it is up.

#include "CLIProgramRunner.hpp"
#include "CLITestVaults.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/LoopbackHttpServer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>

using namespace vael;
using namespace vael::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

namespace {

// The ID is fixed, not random, because the secret store files passphrases and recovery keys under
// it and outlives the test's folders: a test can clear what an earlier run left behind. The
// dereference relies on the literal being a well-formed UUID. Tests that need further plans use
// IDs of their own.
const Uuid planID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000001");

// Tests built on this fixture put a vault on disk through the test helpers, save a plan that
// points at it, then run the built program and compare its status, standard output and standard
// error. The vault's backend has to be reset before the program starts, and what the program
// stored is read back through store() or a new backend.
class VaultCommands : public CLIProgram {
protected:
    // The program finds its plans here through the test's home folder, so a plan saved in this
    // folder is what the next run of a command sees. Tests that edit or quote plans.json build its
    // path from here too.
    std::filesystem::path configFolder() const { return home_ / ".local/share/VaelBackup"; }
    // Each call builds a new store object, so reading plans or history after a command goes
    // through an object made after that command ended, not one opened before it.
    BackupConfigStore store() const { return BackupConfigStore(configFolder()); }

    // The encrypted flag has to agree with how the vault at vaultFolder was made; nothing here
    // checks that. The source path need not exist, because the commands tested with this plan read
    // the vault and not the source. RunCommand::sourcePlan() replaces it where a backup really
    // runs.
    BackupPlan plan(const std::filesystem::path& vaultFolder, bool encrypted) const {
        BackupPlan plan;
        plan.id = planID;
        plan.name = "Docs";
        plan.sourcePaths = {"/data/docs"};
        plan.destination.kind = BackupDestinationKind::localFolder;
        plan.destination.localPath = vaultFolder.string();
        plan.encryptionEnabled = encrypted;
        return plan;
    }

    // Two snapshots of plan Docs: the second changes a.txt, drops b.txt, adds c.md and is pinned.
    void buildTwoSnapshotVault(const std::optional<std::string>& passphrase = std::nullopt) {
        // Without a passphrase the vault is made unencrypted. The passphrase's presence also sets
        // the plan's encryption flag below, so vault and plan cannot disagree.
        vault_ = createLocalVault(vaultFolder_, passphrase);
        // Many expected figures come from these contents: "alpha v1" with its newline is 9 bytes
        // and "bravo" 6, so this snapshot holds 15 B. The time and the suffix make the ID, here
        // 20260301-100000-aaaaaa, so IDs sorted as text are also in order of time.
        first_ = addSnapshot(vault_, "2026-03-01T10:00:00Z", "aaaaaa",
                             {{"docs/a.txt", "alpha v1\n"}, {"docs/b.txt", "bravo\n"}});
        // The new a.txt is 16 bytes and c.md is 8, so this snapshot holds 24 B and both together
        // 39 B. The four contents differ, which gives four chunks and no deduplication. Changing
        // any text here changes the sizes, counts and percentages expected by the tests that call
        // this method.
        second_ = addSnapshot(vault_, "2026-03-02T10:00:00Z", "bbbbbb",
                              {{"docs/a.txt", "alpha version 2\n"}, {"docs/c.md", "charlie\n"}}, true, "Milestone",
                              "vaelbackup-20260302-100000");
        vault_.vault.backend.reset();  // the store names its last chunks when it closes
        // Saving replaces the stored list, so after this call Docs is the one plan there is, and a
        // command given no plan name works on it.
        store().savePlans({plan(vaultFolder_, passphrase.has_value())});
    }

    std::string firstID() const { return first_.id; }
    std::string secondID() const { return second_.id; }

    // The initialiser may use dir_ because the base class is constructed first. The folder itself
    // is not made here: createLocalVault() or the first backup run does that.
    std::filesystem::path vaultFolder_ = dir_ / "vault";
    // Resetting the backend inside leaves the rest of this object usable; tests read the recovery
    // key from it long after the backend has gone.
    CLIVault vault_;
    // Both manifests are kept as they were when stored, so tests can take IDs, digests and chunk
    // IDs from them and compare these with what the program prints. They do not follow later
    // changes to the vault.
    BackupSnapshotManifest first_, second_;
};

// The test services' secret store, or a skip (a failure where the services are required).
#define REQUIRE_SECRET_STORE() VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING"); (void)keyring

// A link is followed to its target. A missing file does not throw here: its permissions are
// unknown and come out of the mask as 07777, so a comparison with 0600 still fails.
std::filesystem::perms permissionsOf(const std::filesystem::path& file) {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::mask;
}

}  // namespace

// Each reading command is checked against the same two snapshots, in text and, where the command
// has one, in JSON. None of these commands changes the vault, so the order of the blocks below
// does not matter.
TEST_F(VaultCommands, SnapshotsDiffSearchVersionsAndAnalytics) {
    buildTwoSnapshotVault();
    const std::string s1 = firstID(), s2 = secondID();

    ProgramResult r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The newest snapshot is listed first. All its 24 B count as new although a.txt was in the
    // snapshot before, because its content changed, and c.md is a new file.
    EXPECT_EQ(r.out, "Snapshots for \"Docs\" (2):\n"
                     "  " + s2 + " [PIN]  files=2  logical=24 B  new=+24 B  saved=0%  btrfs=vaelbackup-20260302-100000"
                                 " \"Milestone\"\n"
                     "  " + s1 + "  files=2  logical=15 B  new=+15 B  saved=0%\n");

    r = run({"--json", "snapshots"});  // "--json" as the command word is no command
    EXPECT_EQ(r.status, 2);
    r = run({"snapshots", "Docs", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    // The whole object is compared, so a key that is added, dropped or renamed fails here as well
    // as a wrong value. Scripts that read this output depend on that shape.
    EXPECT_EQ(list[0], (Json{{"id", s2},
                             {"createdAt", "2026-03-02T10:00:00Z"},
                             {"isPinned", true},
                             {"note", "Milestone"},
                             {"totalFileCount", 2},
                             {"totalLogicalBytes", 24},
                             {"newlyStoredBytes", 24},
                             {"dedupSavingsPercent", 0.0},
                             {"btrfsSnapshotName", "vaelbackup-20260302-100000"}}));
    // A missing note and a missing btrfs name look different in JSON: the note is an empty string,
    // the name is null. The text form simply leaves both out.
    EXPECT_EQ(list[1]["note"], "");
    EXPECT_EQ(list[1]["btrfsSnapshotName"], nullptr);

    // Text only: asked for JSON, it refuses as a wrong command line and prints nothing.
    r = run({"diff", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: diff has no JSON output; run it without --json.\n");
    r = run({"diff"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With neither --base nor --target, the two newest snapshots are compared, the older one as
    // the base. Paths are listed in order, whatever kind of change they had: a.txt modified, b.txt
    // deleted, c.md added.
    EXPECT_EQ(r.out, "Diff " + s1 + " -> " + s2 + ": +1 added, ~1 modified, -1 deleted\n"
                     "  [M] docs/a.txt\n  [D] docs/b.txt\n  [A] docs/c.md\n");
    // With a target alone, the base is the snapshot before it. The oldest snapshot has none, so
    // the base reads "(initial)" and both of its files count as added.
    r = run({"diff", "--target", s1});
    EXPECT_EQ(r.out, "Diff (initial) -> " + s1 + ": +2 added, ~0 modified, -0 deleted\n"
                     "  [A] docs/a.txt\n  [A] docs/b.txt\n");
    r = run({"diff", "--base", s2, "--target", s2});
    EXPECT_EQ(r.out, "Diff " + s2 + " -> " + s2 + ": +0 added, ~0 modified, -0 deleted\n");

    r = run({"search", "txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A hit tells of the last snapshot that still holds the file. For b.txt that is the first
    // snapshot, with one revision of 6 B, and the file is marked deleted because the newest
    // snapshot lacks it. For a.txt it is the second, with two revisions and the newer size of 16
    // B. The name c.md does not contain "txt".
    EXPECT_EQ(r.out, "Global Vault Search \"txt\" in \"Docs\" (2 hits):\n"
                     "  [DELETED] docs/b.txt  snap=" + s1 + "  revs=1  size=6 B\n"
                     "  [ACTIVE ] docs/a.txt  snap=" + s2 + "  revs=2  size=16 B\n");
    // Given two words, the command takes the first as the plan and the second as the search term;
    // with one word, as above, that word is the term.
    r = run({"search", "Docs", "b.txt", "--deleted-only", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both sides are parsed before they are compared, so spacing and the order of keys in the
    // output play no part.
    EXPECT_EQ(json::parse(r.out), json::parse(R"([{"relativePath":"docs/b.txt","latestSnapshotID":")" + s1 +
                                              R"(","existsInLatest":false,"revisions":1,"sizeBytes":6}])"));
    r = run({"search", "nothing-like-this"});
    EXPECT_EQ(r.out, "Global Vault Search \"nothing-like-this\" in \"Docs\" (0 hits):\n");

    // A single word is the path, not the plan name, and the plan is then the stored one. A path in
    // front of which a plan is named follows further down.
    r = run({"versions", "docs/a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The heading is checked with an assertion that ends the test, because the next check cuts the
    // output at the first newline and would make no sense on an error text.
    ASSERT_EQ(r.out.substr(0, r.out.find('\n')), "Version Timeline for docs/a.txt (2 distinct revisions):");
    // The timeline runs from the newest revision to the oldest and shows the first 12 characters
    // of each digest. Index 0 is docs/a.txt in both manifests, since it was given first to
    // addSnapshot().
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1),
              "  " + s2 + "  size=16 B  sha=" + second_.files[0].sha256.substr(0, 12) + "…\n" +
              "  " + s1 + "  size=9 B  sha=" + first_.files[0].sha256.substr(0, 12) + "…\n");
    // A path that no snapshot holds gives an empty timeline under the usual heading, not an error
    // text.
    r = run({"versions", "Docs", "docs/none"});
    EXPECT_EQ(r.out, "Version Timeline for docs/none (0 distinct revisions):\n");

    r = run({"analytics"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected stored sizes are 16 bytes above the content for each chunk: 39 + 4 × 16 = 103 B
    // in the vault, 24 + 2 × 16 = 56 B for the folder docs, and 16 + 16 = 32 B for .txt. Storage
    // being larger than the content is reported as 0.0% saved, not as a negative figure. The
    // folder and extension tables cover the newest snapshot, while the totals cover both.
    EXPECT_EQ(r.out, "Vault Storage Analytics for \"Docs\":\n"
                     "  Snapshots: 2 · Unique Chunks: 4 · Logical: 39 B · Stored: 103 B (Saved 0.0%)\n"
                     "  Newest snapshot " + s2 + ": 24 B in 2 files\n"
                     "  Top Folders (newest snapshot):\n"
                     "    docs: 24 B -> 56 B (2 files)\n"
                     "  Top Extensions (newest snapshot):\n"
                     "    .txt: 16 B -> 32 B (1 files)\n"
                     "    .md: 8 B -> 24 B (1 files)\n");
    r = run({"analytics", "--json"});
    const Json analytics = json::parse(r.out);
    EXPECT_EQ(analytics["snapshots"], 2);
    EXPECT_EQ(analytics["uniqueChunks"], 4);
    EXPECT_EQ(analytics["totalLogicalBytes"], 39);
    EXPECT_EQ(analytics["topFolders"][0]["name"], "docs");
    EXPECT_EQ(analytics["topFolders"][0]["files"], 2);
    EXPECT_EQ(analytics["topExtensions"].size(), 2u);
    EXPECT_EQ(analytics["newestSnapshot"]["id"], s2);
    EXPECT_EQ(analytics["newestSnapshot"]["createdAt"], "2026-03-02T10:00:00Z");
    EXPECT_EQ(analytics["newestSnapshot"]["logicalBytes"], 24);
}

// The vault exists and opens but holds no snapshot, which separates three outcomes: commands that
// list things succeed with an empty result, commands that need a snapshot end with status 1, and a
// wrong command line ends with status 2.
TEST_F(VaultCommands, EmptyVaultAndUsageErrors) {
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    vault_.vault.backend.reset();
    store().savePlans({plan(vaultFolder_, false)});

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The rows also fix the order of the checks. "restore Nope" lacks --to as well, yet it reports
    // the unknown plan with status 1, so the plan is looked up before the options are checked;
    // "recover-key Nope" shows the same. An empty value for --to counts as no value at all.
    const Case cases[] = {
        {{"snapshots"}, 0, "Snapshots for \"Docs\" (0):\n", ""},
        {{"snapshots", "--json"}, 0, "[]\n", ""},
        {{"diff"}, 0, "No snapshots available to diff.\n", ""},
        {{"versions"}, 2, "", "ERROR: Usage: vaelbackup versions [plan] <relative-path>\n"},
        {{"restore"}, 2, "", "ERROR: --to <destination-folder> is required.\n"},
        {{"restore", "--to", ""}, 2, "", "ERROR: --to <destination-folder> is required.\n"},
        {{"restore", "Nope"}, 1, "", "ERROR: Backup plan \"Nope\" was not found.\n"},
        {{"restore", "--to", "out"}, 1, "", "ERROR: Snapshot latest was not found in the repository.\n"},
        {{"drill"}, 1, "", "ERROR: No snapshots available for fire-drill.\n"},
        {{"export-recovery-kit"}, 2, "", "ERROR: Usage: vaelbackup export-recovery-kit [plan] --to <kit.html>\n"},
        {{"import-vault", "--name", "X"}, 2, "",
         "ERROR: Usage: vaelbackup import-vault <vault-folder-path> [--name <name>] [--passphrase <p> | --recovery-key "
         "<VAEL-...>]\n"},
        {{"recover-key", "--recovery-key", "VAEL-1"}, 2, "",
         "ERROR: --recovery-key <VAEL-...> and --new-passphrase <pass> are required.\n"},
        {{"recover-key", "Nope", "--recovery-key", "VAEL-1"}, 1, "", "ERROR: Backup plan \"Nope\" was not found.\n"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = run(c.arguments);
        // The printed argument list goes into each message, since the cases share these lines and
        // a failure would otherwise not tell which row it came from.
        const std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }

    const ProgramResult r = run({"analytics", "--json"});
    // Without snapshots the object has no "newestSnapshot" key at all, which the comparison of the
    // whole object would show. The two lists are present and empty, so a reader can loop over them
    // without a check.
    EXPECT_EQ(json::parse(r.out), (Json{{"snapshots", 0},
                                        {"uniqueChunks", 0},
                                        {"totalLogicalBytes", 0},
                                        {"physicalStoredBytes", 0},
                                        {"overallDedupPercent", 0.0},
                                        {"topFolders", Json::array()},
                                        {"topExtensions", Json::array()}}));
}

TEST_F(VaultCommands, ANamedSnapshotThatDoesNotExistIsAnErrorNeverTheNewest) {
    buildTwoSnapshotVault();
    const std::string missing = "20260309-000000-ffffff";
    const std::string notFound = "ERROR: Snapshot " + missing + " was not found in the repository.\n";
    // The first list names its type and the bare braces after it take theirs from it, so the first
    // one has to stay spelled out if the cases are reordered.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"diff", "--target", missing}, {"diff", "--base", missing},
          {"restore", "--to", (dir_ / "restored").string(), "--snapshot", missing}}) {
        const ProgramResult r = run(arguments);
        EXPECT_EQ(r.status, 1) << arguments[0] << " " << arguments[1];
        EXPECT_EQ(r.out, "");
        // The full error text is compared, and standard output has to be empty: a fallback to
        // another snapshot would print a diff or a restore report there.
        EXPECT_EQ(r.err, notFound);
    }
    // The snapshot is looked up before the destination is touched, so a mistyped ID does not even
    // leave an empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "restored"));
}

TEST_F(VaultCommands, RestoreWritesTheChosenSnapshot) {
    buildTwoSnapshotVault();
    // The program itself turns "~" into the home folder, as the path in its report shows. The
    // --json flag is accepted here but changes nothing: restore answers with the same text.
    ProgramResult r = run({"restore", "--to", "~/Restore", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without --snapshot the newest one is restored, so the report carries the second ID, and its
    // 24 B are the 16 of a.txt and the 8 of c.md.
    EXPECT_EQ(r.out, "✅ Restored 2 SHA-256 verified files (24 B) from " + secondID() + " to " +
                         (home_ / "Restore").string() + "\n");
    EXPECT_EQ(readTextFile(home_ / "Restore/docs/a.txt"), "alpha version 2\n");
    EXPECT_EQ(readTextFile(home_ / "Restore/docs/c.md"), "charlie\n");

    r = run({"restore", "Docs", "--snapshot", firstID(), "--to", (dir_ / "older").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "older/docs/a.txt"), "alpha v1\n");
    EXPECT_EQ(readTextFile(dir_ / "older/docs/b.txt"), "bravo\n");
    // The folder was new, so c.md could only have come from the second snapshot; its absence shows
    // that the files of the two snapshots are not mixed.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "older/docs/c.md"));

    // Into the same folder again: --overwrite wins over --skip and replaces the file in place.
    writeTextFile(dir_ / "older/docs/a.txt", "changed\n");
    r = run({"restore", "--snapshot", firstID(), "--to", (dir_ / "older").string(), "--skip", "--overwrite"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "older/docs/a.txt"), "alpha v1\n");
}

TEST_F(VaultCommands, RestoreGoesOnPastAFileWithAMissingChunk) {
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    std::vector<SnapshotFile> files;
    // Each file has a text of its own, "file 0" to "file 101", and so a chunk of its own. Removing
    // the chunk of lost.txt therefore harms no other file, which the count of 102 depends on.
    for (int i = 0; i < 102; ++i) files.push_back({"docs/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
    files.push_back({"docs/lost.txt", "the one whose chunk is gone"});
    second_ = addSnapshot(vault_, "2026-03-02T10:00:00Z", "bbbbbb", files);
    vault_.vault.backend.reset();
    store().savePlans({plan(vaultFolder_, false)});
    // The record is found by its path, so the test does not depend on where addSnapshot() put it.
    // The check for end() is left out because the path was added just above.
    const auto lost = std::find_if(second_.files.begin(), second_.files.end(),
                                   [](const BackupFileRecord& r) { return r.relativePath == "docs/lost.txt"; });
    // chunkItemPath() gives a path relative to the vault folder. The file is removed after the
    // backend was closed, so the program meets a vault whose manifest is whole but names a chunk
    // that is not there.
    std::filesystem::remove(vaultFolder_ / chunkItemPath(lost->chunks.at(0).sha256));

    const ProgramResult r = run({"restore", "--to", (dir_ / "out").string()});
    // One lost file is enough for status 1, although the other 102 were written. Scripts can thus
    // tell a partial restore from a full one without reading the text.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, ::testing::StartsWith("⚠️ Restored 102 SHA-256 verified files ("));
    EXPECT_THAT(r.err, MatchesRegex("ERROR: 1 files could not be restored:\n  docs/lost\\.txt — .+\n"));
    // The files are counted on disk, independently of the number the program reports, and one from
    // the middle is read to show that its content is right too.
    std::size_t restored = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "out/docs")) ++restored;
    EXPECT_EQ(restored, 102u);
    EXPECT_EQ(readTextFile(dir_ / "out/docs/f57.txt"), "file 57");
    // The history says so too, and the chunk is known damage the plan's next run mends.
    const BackupRunHistoryRecord restore = store().loadHistory().at(0);
    // The history puts the newest record first, so index 0 is this restore.
    EXPECT_TRUE(restore.isRestore);
    EXPECT_EQ(restore.status, BackupRunStatus::partialWarnings);
    EXPECT_THAT(restore.summaryMessage, ::testing::EndsWith("; 1 file could not be restored: docs/lost.txt"));
    // The size is asserted before the first entry is used. One entry naming exactly the removed
    // chunk shows that the restore recorded what it found and did not blame chunks it could read.
    ASSERT_EQ(store().loadVaultDamage().size(), 1u);
    EXPECT_EQ(store().loadVaultDamage()[0].missingChunkIDs, std::vector<std::string>{lost->chunks.at(0).sha256});
}

// Links come back with their targets as recorded, wherever they point, and nothing is written
// through one: a file recorded below a link to a folder outside is refused and named on standard
// error, and the status is 1. Only files whose digest was checked count as verified.
TEST_F(VaultCommands, RestoreMakesLinksAsRecordedAndNamesWhatItLeftOut) {
    const std::filesystem::path outside = dir_ / "outside/folder";
    std::filesystem::create_directories(outside);
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    BackupSnapshotManifest manifest = addSnapshot(vault_, "2026-03-02T10:00:00Z", "bbbbbb",
                                                  {{"docs/a.txt", "alpha\n"}, {"docs/d/x", "must stay inside\n"}});
    manifest.files[0].sha256.clear();  // a record from before digests were kept
    // A link is only a record with a target: it has no content, no chunk and no digest. That is
    // why the links do not add to the verified files or to the bytes in the report.
    const auto link = [](const std::string& path, const std::string& target) {
        BackupFileRecord record;
        record.relativePath = path;
        record.kind = BackupEntryKind::symlink;
        record.symlinkTarget = target;
        return record;
    };
    const std::vector<std::pair<std::string, std::string>> links = {
        {"docs/sub/up", "../a.txt"},              // relative, climbing
        {"docs/sub/out", "../../../etc/passwd"},  // relative, past the restored folder
        {"docs/abs", "/etc"},                     // absolute
        {"docs/dangling", "nowhere/at/all"},      // pointing at nothing
        {"docs/d", outside.string()},             // a folder outside, with docs/d/x recorded below it
    };
    for (const auto& [path, target] : links) manifest.files.push_back(link(path, target));
    // The links were appended after the files, so the list is put back in path order, where docs/d
    // comes directly before docs/d/x. The digest of a.txt had to be cleared before this, while
    // index 0 was still known to be that record.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const BackupFileRecord& a, const BackupFileRecord& b) { return a.relativePath < b.relativePath; });
    // addSnapshot() already stored a manifest under this ID; storing again replaces it with the
    // one that has the links and the cleared digest.
    storeManifest(vault_.vault, manifest);
    // The same without the file below the link, made later.
    BackupSnapshotManifest without = manifest;
    without.files.erase(std::find_if(without.files.begin(), without.files.end(),
                                     [](const BackupFileRecord& f) { return f.relativePath == "docs/d/x"; }));
    // A new ID and a time 24 hours later make this a second snapshot and the newest one. The first
    // restore below therefore has to name its snapshot, while the last one gets this one by
    // leaving --snapshot out.
    without.id = "20260303-100000-cccccc";
    without.createdAt += std::chrono::hours(24);
    storeManifest(vault_.vault, without);
    vault_.vault.backend.reset();
    store().savePlans({plan(vaultFolder_, false)});

    const std::filesystem::path out = dir_ / "out";
    ProgramResult r = run({"restore", "--snapshot", manifest.id, "--to", out.string()});
    EXPECT_EQ(r.status, 1);
    // No file counts as verified, because a.txt has no digest to check against, yet its 6 bytes
    // were written and are reported. The refused docs/d/x adds nothing to either number.
    EXPECT_EQ(r.out, "⚠️ Restored 0 SHA-256 verified files (6 B) from " + manifest.id + " to " + out.string() + "\n");
    EXPECT_EQ(r.err, "ERROR: 1 items were not restored:\n"
                     "  Skipped docs/d/x: " + (out / "docs/d").string() +
                         " is a symbolic link, and a restore never writes through one\n");
    // read_symlink() returns the stored target without following it, so links that point at
    // nothing or outside the folder can be compared like any other.
    for (const auto& [path, target] : links) EXPECT_EQ(std::filesystem::read_symlink(out / path), target) << path;
    EXPECT_EQ(readTextFile(out / "docs/sub/up"), "alpha\n");
    // This is the check that matters most for the refused file: if the restore had followed
    // docs/d, a file named x would now lie in the outside folder.
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    // Without the refused file, everything is written and the status is 0.
    r = run({"restore", "--to", (dir_ / "again").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::filesystem::read_symlink(dir_ / "again/docs/d"), outside);
}

TEST_F(VaultCommands, VerifyAndDrillReportForScripts) {
    buildTwoSnapshotVault();
    ProgramResult r = run({"verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The byte total and the time are matched by pattern, as they depend on the storage format and
    // on the machine. Counts are exact: two snapshots and the four chunks they need.
    EXPECT_THAT(r.out, MatchesRegex("✅ HEALTHY \\(Fast Structural\\)\n"
                                    "  Snapshots: 2 · Chunks: 4 · Bytes: [0-9]+ B · Time: [0-9]+\\.[0-9][0-9]s\n"));
    r = run({"verify", "--deep", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    Json report = json::parse(r.out);
    EXPECT_EQ(report["healthy"], true);
    EXPECT_EQ(report["deep"], true);
    EXPECT_EQ(report["uniqueChunksChecked"], 4);

    // A sample count that is not a number is not refused. The drill runs all the same and tests
    // both files of the newest snapshot.
    r = run({"drill", "--samples", "abc"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two file lines accept either order. The total still proves that both files were tested:
    // 16 + 8 = 24 B, whereas the same file twice would give 32 or 16.
    EXPECT_THAT(r.out, MatchesRegex("✅ FIRE-DRILL PASSED · Snapshot " + secondID() + "\n"
                                    "  Tested: 2/2 files \\(24 B\\) · SQLite PRAGMA checked: 0 · Duration: [0-9]+\\.[0-9][0-9]s\n"
                                    "  \\[OK \\] docs/[ac]\\.[a-z]+ \\([0-9]+ B\\)\n"
                                    "  \\[OK \\] docs/[ac]\\.[a-z]+ \\([0-9]+ B\\)\n"));
    r = run({"drill", "--samples", "1", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    report = json::parse(r.out);
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["filesTested"], 1);
    ASSERT_EQ(report["checks"].size(), 1u);
    // Fields that do not apply are left out of a check, not written as null. A reader has to ask
    // whether "error" is there before using it.
    EXPECT_FALSE(report["checks"][0].contains("sqliteOK"));
    EXPECT_FALSE(report["checks"][0].contains("error"));
    // The drill writes its outcome into the stored plan. This true value is also the starting
    // point for the failure further down, which has to overwrite it.
    EXPECT_EQ(store().loadPlans().at(0).lastRestoreDrillPassed, true);

    // One chunk of the newest snapshot gone: both commands say so and end with status 1.
    const std::string chunk = second_.files[0].chunks[0].sha256;
    std::filesystem::remove(vaultFolder_ / chunkItemPath(chunk));
    r = run({"verify"});
    EXPECT_EQ(r.status, 1);
    // The count stays at four because it covers the chunks the snapshots need, not the files found
    // in the vault. The quick check already notices the gap, since it takes no more than the
    // chunk's absence to see it.
    EXPECT_THAT(r.out, MatchesRegex("❌ CORRUPTION DETECTED \\(Fast Structural\\)\n"
                                    "  Snapshots: 2 · Chunks: 4 · Bytes: [0-9]+ B · Time: [0-9.]+s\n"
                                    "  Missing chunks: 1 · Corrupted: 0 · Unreadable snapshots: 0\n"));
    r = run({"verify", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json::parse(r.out)["missingChunks"], 1);

    // A chunk the drill cannot read fails that file's check: the report names it, the command
    // ends with status 1, and the plan keeps the failure.
    r = run({"drill"});
    EXPECT_EQ(r.status, 1);
    // The damaged file still counts as tested, hence 2/2: the drill goes on to c.md after the
    // failure and reports both. Like the report of a passed drill, this one goes to standard
    // output, so standard error stays empty.
    EXPECT_THAT(r.out, MatchesRegex("❌ FIRE-DRILL FAILED · Snapshot " + secondID() + "\n"
                                    "  Tested: 2/2 files \\([0-9]+ B\\) · .*\n"
                                    "  \\[ERR\\] docs/a\\.txt \\(16 B\\) — A required data block is missing .*\n"
                                    "  \\[OK \\] docs/c\\.md \\(8 B\\)\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(store().loadPlans().at(0).lastRestoreDrillPassed, false);

    // A drill that runs and fails: the report, status 1, and the failure kept in the plan.
    CLIVault unverifiable = createLocalVault(dir_ / "vault2", std::nullopt);
    // The snapshot is made without files and then given one record by hand, because the test needs
    // a file whose content is in the vault but whose digest is not recorded.
    BackupSnapshotManifest manifest = addSnapshot(unverifiable, "2026-03-03T10:00:00Z", "cccccc", {});
    manifest.files = {storeFile(unverifiable.vault, "docs/plain.txt", "no digest kept")};
    manifest.files[0].sha256.clear();
    // The count was set when the snapshot had no files, so it has to be corrected along with the
    // list to keep the manifest consistent.
    manifest.totalFileCount = 1;
    storeManifest(unverifiable.vault, manifest);
    unverifiable.vault.backend.reset();
    // The plan keeps its ID but now points at the second vault, so the following drills no longer
    // see the vault with the removed chunk.
    store().savePlans({plan(dir_ / "vault2", false)});
    r = run({"drill", "--json"});
    EXPECT_EQ(r.status, 1);
    report = json::parse(r.out);
    EXPECT_EQ(report["passed"], false);
    // A file that cannot be checked fails the drill; it is not passed over. Its content can be
    // read here, but without a digest nothing shows that it is the content that was backed up.
    EXPECT_EQ(report["checks"][0]["error"], "No SHA-256 recorded for this file; its content cannot be verified.");
    r = run({"drill"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, MatchesRegex("❌ FIRE-DRILL FAILED · Snapshot 20260303-100000-cccccc\n"
                                    "  Tested: 1/1 files \\(14 B\\) · SQLite PRAGMA checked: 0 · Duration: [0-9.]+s\n"
                                    "  \\[ERR\\] docs/plain.txt \\(14 B\\) — No SHA-256 recorded for this file; its "
                                    "content cannot be verified.\n"));
    const BackupPlan stored = store().loadPlans().at(0);
    EXPECT_EQ(stored.lastRestoreDrillPassed, false);
    // The time of a drill is kept for a failed one too, so the plan tells when it was last tried
    // as well as how it ended.
    EXPECT_TRUE(stored.lastRestoreDrillAt.has_value());
}

TEST_F(VaultCommands, RecoveryKitIsWrittenOwnerOnlyWithOrWithoutAVault) {
    buildTwoSnapshotVault();
    const auto kit = home_ / "kit.html";
    // A kit that anyone may read already lies at the destination. The export has to replace it and
    // also narrow its mode from 0644 to 0600; writing into the old file would keep the old
    // permissions.
    writeTextFile(kit, "old");
    std::filesystem::permissions(kit, std::filesystem::perms(0644));

    ProgramResult r = run({"export-recovery-kit", "--to", "~/kit.html"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Exported Printable Emergency Recovery Kit (QR HTML) for \"Docs\" -> " + kit.string() + "\n");
    EXPECT_EQ(permissionsOf(kit), std::filesystem::perms(0600));
    EXPECT_THAT(readTextFile(kit), HasSubstr("<html"));
    // No helper file with a name beginning ".kit.html" may be left beside the kit, since it could
    // hold the same contents as the kit itself.
    for (const auto& entry : std::filesystem::directory_iterator(home_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kit.html")) << entry.path();

    // No vault where the plan points: the kit is still made, without the vault's details.
    std::filesystem::rename(vaultFolder_, dir_ / "moved");
    // The folder was renamed, so the plan's path now leads nowhere. A kit is still worth having
    // then, and the command ends with status 0.
    r = run({"export-recovery-kit", "--to", kit.string()});
    EXPECT_EQ(r.status, 0) << r.err;

    // Missing parent folders are not created for the kit: a wrong path is reported as an error
    // instead.
    r = run({"export-recovery-kit", "--to", (dir_ / "no/such/folder/kit.html").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: "));
}

TEST_F(VaultCommands, TestConnectionReportsTheDestination) {
    buildTwoSnapshotVault();
    // The plan is called "Docs" and is asked for as "docs": plan names are matched without regard
    // to case.
    ProgramResult r = run({"test-connection", "docs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ Docs: "));
    // The first newline is also the last character, so the report is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);

    // The plan is switched to an external drive at a path that does not exist. Its earlier success
    // in this test must not carry over: the destination is checked again.
    BackupPlan drive = plan(vaultFolder_, false);
    drive.destination.kind = BackupDestinationKind::externalDrive;
    drive.destination.localPath = (dir_ / "not-mounted").string();
    store().savePlans({drive});
    r = run({"test-connection"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: "));
}

TEST_F(VaultCommands, ImportVaultAdoptsAPlainVaultAsANewFirstPlan) {
    buildTwoSnapshotVault();
    // The vault is moved under the home folder so that it can be named with "~". The stored plan
    // Docs stays in the list, still pointing at the old place, and makes up the second entry
    // below.
    std::filesystem::rename(vaultFolder_, home_ / "OldVault");
    ProgramResult r = run({"import-vault", "~/OldVault"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto plans = store().loadPlans();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].name, "Docs");  // from the newest snapshot
    // The adopted plan gets an ID of its own although it takes its name from a snapshot of Docs.
    // Two plans with one ID could not be told apart in the store or in the secret store.
    EXPECT_NE(plans[0].id, planID);
    EXPECT_EQ(plans[0].destination.localPath, (home_ / "OldVault").string());
    EXPECT_EQ(r.out, "✅ Adopted vault \"Docs\" (" + plans[0].id.string().substr(0, 8) +
                         ") with 2 snapshots ready to restore.\n");

    // Importing the same folder again is allowed and adds another plan. --name overrides the name
    // found in the snapshots, and the new plan again goes to the front of the list.
    r = run({"import-vault", (home_ / "OldVault").string(), "--name", "Copy"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(store().loadPlans().at(0).name, "Copy");

    r = run({"import-vault", (dir_ / "nothing-here").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: "));
}

// Without a reachable secret store nothing can be saved: the commands must not claim it was.
TEST_F(VaultCommands, SecretsThatCannotBeSavedAreAWarningAndStatusOne) {
    // The session bus address leads to a socket that does not exist, so the secret store cannot be
    // reached. It has to be set before the first run() whose program should see it.
    sessionBus_ = "unix:path=/nonexistent/vael-test-bus";
    buildTwoSnapshotVault(std::string("old passphrase"));
    const auto file = dir_ / "pass";
    // The file ends with a newline that is not part of the passphrase. That the vault is adopted
    // below shows the line end is taken off before unlocking.
    writeTextFile(file, "old passphrase\n");
    std::filesystem::permissions(file, std::filesystem::perms(0600));

    ProgramResult r = run({"import-vault", vaultFolder_.string(), "--passphrase-file", file.string()});
    // The adoption itself worked and is reported on standard output, but the status is 1 because
    // the passphrase was not kept. A caller that looks at the status alone still learns that
    // something is left to do.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ Adopted vault \"Docs\" ("));
    EXPECT_THAT(r.err, ::testing::StartsWith("⚠️ Could not save the vault passphrase ("));
    // The warning goes to a terminal or a log, so it must not repeat the passphrase it failed to
    // store.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("old passphrase")));

    // The recovery key comes through standard input, the last argument of run(), with a newline
    // after it. The arguments in between only restate the program and leave two settings unset, to
    // reach that last one.
    r = run({"recover-key", "Docs", "--recovery-key-stdin", "--new-passphrase", "n3w-s3cret"}, VAEL_CLI_PROGRAM,
            std::nullopt, std::nullopt, vault_.recoveryKey + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("⚠️ Passphrase reset for \"Docs\", but it could not be saved"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("n3w-s3cret")));
    // The vault itself was re-keyed.
    const RepositoryConfig config = LocalRepositoryBackend(vaultFolder_).readConfig();
    // Unlocking throws on a wrong passphrase, so this shows from the vault's own configuration
    // that the new one is in force. Failing to save it must not be read as the reset having
    // failed.
    EXPECT_NO_THROW(BackupVaultCrypto::unlock(config, "n3w-s3cret"));
}

TEST_F(VaultCommands, EncryptedVaultWithTheSecretStore) {
    // This has to stand first: it ends the test where the secret store is not available, before
    // anything is written.
    REQUIRE_SECRET_STORE();
    buildTwoSnapshotVault(std::string("first passphrase"));
    // Secrets saved under this ID by an earlier test would let the first commands unlock the
    // vault, and the refusals expected below would not appear.
    store().deleteAllSecrets(planID);

    const std::string passphraseRequired = "ERROR: This encrypted backup vault requires its passphrase to continue.\n";
    ProgramResult r = run({"snapshots"});
    EXPECT_EQ(r.status, 1);
    // Listing snapshots needs the passphrase just as verify does, because the manifests of an
    // encrypted vault are themselves encrypted. Both commands give the same message.
    EXPECT_EQ(r.err, passphraseRequired);
    r = run({"verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, passphraseRequired);

    // Once the passphrase is in the store under the plan's ID, the command that failed a moment
    // ago works with no option added.
    store().saveVaultPassphrase("first passphrase", planID);
    r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Snapshots for \"Docs\" (2):\n"));

    // A wrong recovery key changes nothing; the right one resets and the new passphrase is kept.
    r = run({"recover-key", "--recovery-key", "VAEL-0000", "--new-passphrase", "second passphrase"});
    EXPECT_EQ(r.status, 1);
    // The stored passphrase is read back after the refusal, as a failed reset that had already
    // replaced it would lock the user out of a vault that never changed.
    EXPECT_EQ(store().loadVaultPassphrase(planID), "first passphrase");
    r = run({"recover-key", "--recovery-key", vault_.recoveryKey, "--new-passphrase-stdin"}, VAEL_CLI_PROGRAM,
            std::nullopt, std::nullopt, "second passphrase\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Passphrase reset in O(1) using 256-bit Recovery Key and saved to the secret store for \"Docs\".\n");
    EXPECT_EQ(store().loadVaultPassphrase(planID), "second passphrase");
    // No passphrase is given here. The restore opens the vault with the one recover-key saved, so
    // vault and store were changed together.
    r = run({"restore", "--to", (dir_ / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "out/docs/c.md"), "charlie\n");

    // Adopted with the recovery key: it is kept, since it opened the vault.
    r = run({"import-vault", vaultFolder_.string(), "--name", "ByKey", "--recovery-key", vault_.recoveryKey});
    EXPECT_EQ(r.status, 0) << r.err;
    BackupPlan adopted = store().loadPlans().at(0);
    EXPECT_EQ(adopted.name, "ByKey");
    EXPECT_EQ(store().loadRecoveryKey(adopted.id), vault_.recoveryKey);
    // The key opened the vault, but no passphrase was ever given, so none is recorded. Only a
    // secret that has proved itself against the vault is kept with the plan.
    EXPECT_EQ(store().loadVaultPassphrase(adopted.id), std::nullopt);

    // Adopted with the passphrase: the passphrase is kept and no recovery key is invented; a wrong
    // recovery key fails the adoption outright and stores nothing.
    r = run({"import-vault", vaultFolder_.string(), "--name", "ByPass", "--passphrase", "second passphrase"});
    EXPECT_EQ(r.status, 0) << r.err;
    adopted = store().loadPlans().at(0);
    EXPECT_EQ(adopted.name, "ByPass");
    EXPECT_EQ(store().loadVaultPassphrase(adopted.id), "second passphrase");
    EXPECT_EQ(store().loadRecoveryKey(adopted.id), std::nullopt);

    r = run({"import-vault", vaultFolder_.string(), "--name", "Bad", "--recovery-key", "VAEL-0000"});
    EXPECT_EQ(r.status, 1);
    // The failed import would have put a plan named "Bad" at the front. Finding "ByPass" there
    // still shows that no plan was added.
    EXPECT_EQ(store().loadPlans().at(0).name, "ByPass");

    // A vault without encryption never checks a recovery key, so one given is not kept.
    CLIVault plain = createLocalVault(dir_ / "plain", std::nullopt);
    plain.vault.backend.reset();
    r = run({"import-vault", (dir_ / "plain").string(), "--recovery-key", vault_.recoveryKey});
    EXPECT_EQ(r.status, 0) << r.err;
    adopted = store().loadPlans().at(0);
    // With no snapshots there is no name to take over, and none was given, so the plan gets the
    // fallback name.
    EXPECT_EQ(adopted.name, "Adopted Vault");
    EXPECT_EQ(store().loadRecoveryKey(adopted.id), std::nullopt);

    // The kit carries the stored recovery key.
    store().saveRecoveryKey(vault_.recoveryKey, planID);
    r = run({"export-recovery-kit", "Docs", "--to", (dir_ / "kit.html").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(readTextFile(dir_ / "kit.html"), HasSubstr(vault_.recoveryKey));
    store().deleteAllSecrets(planID);
    // The store is shared with other tests and is not removed with the test's folders, so the
    // secrets of the plans imported here are deleted by ID too.
    for (const BackupPlan& each : store().loadPlans()) store().deleteAllSecrets(each.id);
}

TEST_F(VaultCommands, NamesFromTheVaultAreEscapedInTextAndExactInJSON) {
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    // The name holds two control characters, ESC and BEL, which printed raw would change the title
    // of a terminal. In the source each hex escape ends at the first character that is no hex
    // digit, here the bracket and the dot.
    addSnapshot(vault_, "2026-03-01T10:00:00Z", "aaaaaa", {{"docs/evil\x1b]0;owned\x07.txt", "x"}});
    vault_.vault.backend.reset();
    store().savePlans({plan(vaultFolder_, false)});

    ProgramResult r = run({"search", "evil"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The doubled backslash stands for one in the output: text shows the control character as the
    // four visible characters \x1B.
    EXPECT_THAT(r.out, HasSubstr("  [ACTIVE ] docs/evil\\x1B]0;owned\\x07.txt  snap="));
    r = run({"search", "evil", "--json"});
    // JSON has escapes of its own, so after parsing the name has to be the exact original. A
    // script that used the form printed as text would look for a file that does not exist.
    EXPECT_EQ(json::parse(r.out)[0]["relativePath"], "docs/evil\x1b]0;owned\x07.txt");
    r = run({"diff"});
    EXPECT_THAT(r.out, HasSubstr("  [A] docs/evil\\x1B]0;owned\\x07.txt\n"));
}

// One manifest cut short beside a good one: each command works with the good one and names the
// unreadable one rather than failing on it.
TEST_F(VaultCommands, ATruncatedManifestIsNamedAndPassedOver) {
    buildTwoSnapshotVault();
    {
        LocalRepositoryBackend backend(vaultFolder_);
        const Bytes sealed = backend.readSnapshot(secondID());
        // The first half of the manifest is written back under the same ID, so the snapshot is
        // still listed but cannot be read. The backend lives in a block of its own and is closed
        // before the program opens the vault.
        backend.writeSnapshot(secondID(), ByteView(sealed.data(), sealed.size() / 2));
    }
    const std::string warning = "WARNING: Snapshot " + secondID() + " could not be read and was skipped.\n";

    ProgramResult r = run({"snapshots"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text list shows the damaged snapshot as a line of its own, although the heading counts
    // the readable ones. JSON leaves it out and names it on standard error, so the output still
    // parses.
    EXPECT_THAT(r.out, MatchesRegex("Snapshots for \"Docs\" \\(1\\):\n  " + firstID() + "  files=2 .*\n  " + secondID() +
                                    "  UNREADABLE\n"));
    r = run({"snapshots", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out).size(), 1u);
    EXPECT_EQ(r.err, warning);

    // Search and analytics read every manifest whole while listing them: the same warning, once.
    r = run({"search", "", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_FALSE(json::parse(r.out).empty());
    r = run({"analytics", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(json::parse(r.out)["snapshots"], 1);

    r = run({"restore", "--snapshot", firstID(), "--to", (dir_ / "named").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // Naming a good snapshot leads straight to it, so the damaged one is not mentioned.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readTextFile(dir_ / "named/docs/b.txt"), "bravo\n");
    r = run({"restore", "--to", (dir_ / "newest").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    // The newest snapshot is the damaged one, so the restore falls back to the newest that can be
    // read, which holds the first version of a.txt. The warning tells the user that this happened.
    EXPECT_EQ(readTextFile(dir_ / "newest/docs/a.txt"), "alpha v1\n");
    r = run({"restore", "--snapshot", secondID(), "--to", (dir_ / "damaged").string()});
    // A damaged snapshot asked for by its ID is an error. Falling back to another is right only
    // when no particular one was named.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: "));

    r = run({"drill"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ FIRE-DRILL PASSED · Snapshot " + firstID() + "\n"));

    // Retention of one: the good snapshot is the plan's newest readable one and stays; the
    // damaged one is never removed and holds every chunk.
    BackupPlan p = plan(vaultFolder_, false);
    // The first number is how many of the latest snapshots to keep. Two are listed and one may
    // stay, so a prune that counted the unreadable one as the newest would delete the good one.
    p.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    store().savePlans({p});
    r = run({"prune", "--apply"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, warning);
    // Chunks are not reclaimed either: the list of what the damaged snapshot needs cannot be read,
    // so none can be shown to be unneeded.
    EXPECT_EQ(r.out, "APPLIED: snapshots=0 · orphanChunks=0 · space=0 B\n"
                     "  No chunks were reclaimed: an unreadable snapshot may still need any of them.\n");
    EXPECT_EQ(LocalRepositoryBackend(vaultFolder_).listSnapshotIDs().size(), 2u);
}

// Two plans writing into one vault: each sees, restores, drills and thins only its own snapshots.
TEST_F(VaultCommands, TwoPlansOnOneVaultKeepToTheirOwnSnapshots) {
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    const Uuid otherID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000002");
    // The helper stores the snapshot first and then stores it again under the same ID with another
    // owner, so the vault ends up with one manifest for each call.
    const auto addOf = [&](const Uuid& owner, const std::string& at, const std::string& suffix, const std::string& text) {
        BackupSnapshotManifest m = addSnapshot(vault_, at, suffix, {{"docs/a.txt", text}});
        m.planID = owner;
        storeManifest(vault_.vault, m);
        return m.id;
    };
    // The owners are interleaved on purpose of the checks: mine, theirs, theirs, mine. The newest
    // snapshot of the vault is not the newest of Theirs, so a command that ignored the owner would
    // restore "mine two" for that plan.
    const std::string mine1 = addOf(planID, "2026-03-01T10:00:00Z", "aaaaaa", "mine one\n");
    const std::string theirs1 = addOf(otherID, "2026-03-02T10:00:00Z", "bbbbbb", "theirs one\n");
    const std::string theirs2 = addOf(otherID, "2026-03-03T10:00:00Z", "cccccc", "theirs two\n");
    const std::string mine2 = addOf(planID, "2026-03-04T10:00:00Z", "dddddd", "mine two\n");
    vault_.vault.backend.reset();
    BackupPlan mine = plan(vaultFolder_, false);
    mine.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    // Copied after the retention was set, so both plans keep one snapshot and point at the same
    // folder. They differ in ID and name, and the ID is what ties a snapshot to its plan.
    BackupPlan theirs = mine;
    theirs.id = otherID;
    theirs.name = "Theirs";
    BackupPlan empty = mine;
    empty.id = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000003");
    empty.name = "Empty";
    store().savePlans({mine, theirs, empty});

    ProgramResult r = run({"snapshots", "Theirs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Snapshots for \"Theirs\" (2):\n  " + theirs2));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr(mine2)));
    r = run({"restore", "Theirs", "--to", (dir_ / "theirs").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "theirs/docs/a.txt"), "theirs two\n");
    r = run({"drill", "Theirs"});
    EXPECT_THAT(r.out, ::testing::StartsWith("✅ FIRE-DRILL PASSED · Snapshot " + theirs2 + "\n"));

    r = run({"prune", "Docs", "--apply"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Of the two snapshots of Docs one goes. Had the limit of one been applied to the whole vault,
    // three would have gone.
    EXPECT_THAT(r.out, ::testing::StartsWith("APPLIED: snapshots=1 · "));
    std::vector<std::string> left = LocalRepositoryBackend(vaultFolder_).listSnapshotIDs();
    std::sort(left.begin(), left.end());
    // Sorting puts the IDs in order of time, as they begin with the date: 2, 3 and 4 March. Both
    // snapshots of Theirs are left, although that plan too has a limit of one, because the prune
    // was run for Docs.
    EXPECT_EQ(left, (std::vector<std::string>{theirs1, theirs2, mine2}));
    r = run({"restore", "Theirs", "--snapshot", theirs1, "--to", (dir_ / "older").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "older/docs/a.txt"), "theirs one\n");
    // Another plan's snapshot is not this plan's to restore.
    r = run({"restore", "Docs", "--snapshot", theirs1, "--to", (dir_ / "not-mine").string()});
    EXPECT_EQ(r.status, 1);
    // The message is the same as for an ID that does not exist, so another plan's snapshot is
    // treated as not being there at all.
    EXPECT_EQ(r.err, "ERROR: Snapshot " + theirs1 + " was not found in the repository.\n");

    r = run({"restore", "Empty", "--to", (dir_ / "empty").string()});
    EXPECT_EQ(r.status, 1);
    // The vault still holds three snapshots, but none of this plan, which therefore gets the same
    // answers as a plan on an empty vault.
    EXPECT_EQ(r.err, "ERROR: Snapshot latest was not found in the repository.\n");
    r = run({"drill", "Empty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: No snapshots available for fire-drill.\n");
}

namespace {

// Here the program makes the vault itself by backing up a real source folder, where VaultCommands
// builds one in advance. The plan starts out pointing at a vault folder that does not exist yet.
class RunCommand : public VaultCommands {
protected:
    // Starts from plan() and replaces the source path, so destination and encryption are set in
    // one place. A test that saves several plans has to give each its own ID.
    BackupPlan sourcePlan(const std::string& name, const Uuid& id, bool encrypted = false) const {
        BackupPlan p = plan(vaultFolder_, encrypted);
        p.id = id;
        p.name = name;
        p.sourcePaths = {source_.string()};
        return p;
    }
    void writeSource() const {
        // The two files are 6 and 12 bytes, 18 B together, the figure the backup, dry-run and
        // mirror tests expect. The second lies in a subfolder, so nested paths are covered as
        // well.
        writeTextFile(source_ / "a.txt", "alpha\n");
        writeTextFile(source_ / "sub/b.txt", "bravo bravo\n");
    }

    std::filesystem::path source_ = dir_ / "src";
};

}  // namespace

TEST_F(RunCommand, FirstRunThenUnchangedRunStoreFactsAndHistory) {
    writeSource();
    store().savePlans({sourcePlan("Docs", planID)});

    ProgramResult r = run({"run", "--json"});  // no JSON form: the same text
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The ID is date, time and six hex digits, and these vary from run to run. What is fixed is
    // two files and no reused chunk, as the vault was empty.
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n"
                                    "✅ Snapshot [0-9]{8}-[0-9]{6}-[0-9a-f]{6}: 2 files, \\+[0-9]+ B new, 0 dedup chunks "
                                    "\\([0-9]+\\.[0-9]{2}s\\)\n"));
    const BackupPlan first = store().loadPlans().at(0);
    // Asserted because the next line dereferences it. The ID in the output and the one stored with
    // the plan have to be the same.
    ASSERT_TRUE(first.lastSnapshotID);
    EXPECT_THAT(r.out, HasSubstr("Snapshot " + *first.lastSnapshotID + ": "));
    EXPECT_EQ(first.lastRunStatus, BackupRunStatus::succeeded);
    EXPECT_EQ(first.lastBackupBytes, 18);

    r = run({"run", "Docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing changed, so no byte is new, yet a full snapshot of two files is made: the content
    // already in the vault is referred to again.
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n✅ Snapshot .*: 2 files, \\+0 B new, [0-9]+ dedup chunks .*\n"));
    const BackupPlan second = store().loadPlans().at(0);
    EXPECT_NE(second.lastSnapshotID, first.lastSnapshotID);
    const auto history = store().loadHistory();
    ASSERT_EQ(history.size(), 2u);
    // The newest record comes first. Each run leaves its own record with its own snapshot ID.
    EXPECT_EQ(history[0].snapshotID, second.lastSnapshotID);
    EXPECT_EQ(history[1].snapshotID, first.lastSnapshotID);

    r = run({"snapshots"});
    EXPECT_THAT(r.out, HasSubstr("Snapshots for \"Docs\" (2):"));
}

// A run refused its vault is in the history, as the desktop program records its own refusals, so
// the user finds it beside them: once, however often the refusal repeats, and with the holder.
TEST_F(RunCommand, ARunRefusedItsVaultIsRecordedOnceAsRefused) {
    writeSource();
    store().savePlans({sourcePlan("Docs", planID)});
    // One good run comes first, so the plan has a last snapshot that the refusals below could
    // wrongly overwrite.
    ASSERT_EQ(run({"run"}).status, 0);
    std::filesystem::create_directories(vaultFolder_);
    RepositoryLockRecord held = RepositoryLockRecord::current("VaelBackup:Docs");
    // The test's own process poses as the holder. It is alive for as long as the program runs, so
    // the lock cannot be taken for one left behind by a process that ended.
    held.pid = ::getpid();
    writeTextFile(vaultFolder_ / "lock.json", held.encode());

    for (int attempt = 0; attempt < 2; ++attempt) {
        const ProgramResult r = run({"run", "Docs"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("ERROR: "));
    }
    const auto history = store().loadHistory();
    // Two records after three runs: one for the success and one for both refusals. The newest is
    // the refusal, and its text names the process holding the lock.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].status, BackupRunStatus::refused);
    EXPECT_THAT(history[0].summaryMessage, HasSubstr("PID " + std::to_string(::getpid())));
    EXPECT_EQ(history[1].status, BackupRunStatus::succeeded);
    // A refusal stores nothing of the vault: the plan's last run is still the stored one.
    EXPECT_EQ(store().loadPlans().at(0).lastSnapshotID, history[1].snapshotID);
    std::filesystem::remove(vaultFolder_ / "lock.json");
}

TEST_F(RunCommand, KeepsAnEditMadeWhileTheRunWasGoing) {
    writeSource();
    BackupPlan p = sourcePlan("Docs", planID);
    // The hook stands in for the desktop program renaming the plan during the run.
    p.preBackupHookCommand = "sed -i 's/\"Docs\"/\"Edited\"/' '" + (configFolder() / "plans.json").string() + "'";
    store().savePlans({p});

    const ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Running pre-backup hook for \"Docs\"…\nRunning backup for \"Docs\"…\n"));
    // Both changes have to survive: the name written to plans.json during the run and the snapshot
    // ID added at its end. Writing back the plan as it was read at the start would undo the
    // rename.
    const BackupPlan stored = store().loadPlans().at(0);
    EXPECT_EQ(stored.name, "Edited");
    EXPECT_TRUE(stored.lastSnapshotID);
}

TEST_F(RunCommand, AllRunsEveryEnabledPlanAndFailsWhenOneFailed) {
    writeSource();
    const Uuid brokenID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000002");
    BackupPlan broken = sourcePlan("Broken", brokenID);
    // An empty path makes this plan fail. It stands first in the list, so the success of Docs
    // shows that --all goes on after a failure.
    broken.destination.localPath = "";
    const Uuid offID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000003");
    BackupPlan off = sourcePlan("Switched Off", offID);
    off.isEnabled = false;
    store().savePlans({broken, off, sourcePlan("Docs", planID)});

    ProgramResult r = run({"run", "--all"});
    EXPECT_EQ(r.status, 1);
    // The pattern has to match the whole text, so the failed plan gives one line on standard
    // error, and the switched-off plan is not mentioned in either stream.
    EXPECT_THAT(r.err, MatchesRegex("ERROR: .*\n"));
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n✅ Snapshot .*\n"));
    const auto plans = store().loadPlans();
    EXPECT_FALSE(plans.at(0).lastSnapshotID);
    // The switched-off plan has no time of a last run, so it was not even tried. The broken one
    // lacks a snapshot, which is a weaker statement: it was tried and failed.
    EXPECT_FALSE(plans.at(1).lastRunAt);
    EXPECT_TRUE(plans.at(2).lastSnapshotID);

    store().savePlans({sourcePlan("Docs", planID), off});
    r = run({"run", "--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(store().loadPlans().at(1).lastRunAt);

    // Nothing switched on: nothing runs, and the output says why.
    store().savePlans({off});
    r = run({"run", "--all"});
    // Having nothing to do is no failure under --all, so the status is 0. A plain "run" in the
    // same situation ends with status 1, as ASwitchedOffPlanDoesNotRunNamedOrNot checks.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No enabled backup plans: every plan is switched off.\n");
    EXPECT_FALSE(store().loadPlans().at(0).lastRunAt);
}

// Other programs run a plan through this command by its name (the suite carries out its run
// commands so), so a plan the user has switched off, as imported plans arrive, runs at no one's
// word here, its pre-run hook included. A dry run, which stores nothing and runs no command,
// still estimates it.
TEST_F(RunCommand, ASwitchedOffPlanDoesNotRunNamedOrNot) {
    writeSource();
    const Uuid offID = *Uuid::parse("0FF0D0C5-0000-4000-8000-000000000003");
    BackupPlan off = sourcePlan("Imported", offID);
    off.isEnabled = false;
    // The hook leaves this file behind if it ever runs, which makes a hook started before the
    // refusal visible even when the output looks right.
    const std::filesystem::path marker = dir_ / "pre-run-hook-ran";
    off.preBackupHookCommand = "touch '" + marker.string() + "'";
    store().savePlans({off, sourcePlan("Docs", planID)});
    const std::string refusal = "ERROR: The plan \"Imported\" is switched off, so it does not run. Switch it on with "
                                "\"Enabled\" in its editor in VaelBackup, or set its \"isEnabled\" to true in " +
                                (configFolder() / "plans.json").string() + ".\n";

    // The plan is asked for by its name, by the first characters of its ID in lower case, and by
    // its name in lower case with a further option. Each way of finding a plan has to meet the
    // same refusal.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"run", "Imported"}, {"run", "0ff0"}, {"run", "imported", "--respect-conditions"}}) {
        SCOPED_TRACE(arguments.at(1));
        const ProgramResult r = run(arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal);
    }
    // These refusals leave no history record, unlike the refusal of a locked vault.
    EXPECT_TRUE(store().loadHistory().empty());

    // Without a name, the first plan switched on runs.
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Running backup for \"Docs\"…\n"));
    // Index 0 is the switched-off plan. It comes first in the list and is passed over in favour of
    // Docs.
    EXPECT_FALSE(store().loadPlans().at(0).lastRunAt);

    r = run({"run", "Imported", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Dry-Run Estimate for \"Imported\":\n"));
    // The estimate was made for a plan that has a pre-run hook, and the marker is still missing,
    // so a dry run does not start it.
    EXPECT_FALSE(std::filesystem::exists(marker));

    store().savePlans({off});
    r = run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Every backup plan is switched off, so none runs. Switch one on with \"Enabled\" in its "
                     "editor in VaelBackup, or set its \"isEnabled\" to true in " +
                         (configFolder() / "plans.json").string() + ".\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The single record is the run of Docs further up; neither the dry run nor the refusals added
    // one.
    EXPECT_EQ(store().loadHistory().size(), 1u);
}

TEST_F(RunCommand, ThePostRunHookThenTheWebhookRunBeforeTheProgramEnds) {
    writeSource();
    const std::filesystem::path marker = dir_ / "post-hook-ran";
    test::LoopbackHttpServer receiver;
    // The request handler sets this on a thread of the server while the test waits for the
    // program, so it has to be atomic.
    std::atomic<bool> markerBeforeWebhook = false;
    receiver.server().Post("/hook", [&](const httplib::Request&, httplib::Response&) {
        // The order is observed at the moment the request arrives: if the webhook were sent before
        // the hook had finished, the marker would not be there yet. Looking afterwards could not
        // tell the two orders apart.
        markerBeforeWebhook = std::filesystem::exists(marker);
    });
    BackupPlan p = sourcePlan("Docs", planID);
    p.postBackupHookCommand = "touch '" + marker.string() + "'";
    p.webhookURL = receiver.endpoint() + "/hook";
    store().savePlans({p});

    const ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both are done by the time the program has ended, the hook first.
    EXPECT_TRUE(std::filesystem::exists(marker));
    // One run sends one request. It has already arrived when run() returns, so no waiting is
    // needed here.
    ASSERT_EQ(receiver.seen().size(), 1u);
    EXPECT_TRUE(markerBeforeWebhook);
}

TEST_F(RunCommand, NewEncryptedVaultPrintsAndStoresItsRecoveryKeyFirst) {
    // Its own plan: other tests running at the same time clear the shared secret store's items
    // of the common plan.
    const Uuid ownPlanID = *Uuid::parse("D0C5D0C5-0000-4000-8000-0000000000A1");
    REQUIRE_SECRET_STORE();
    writeSource();
    store().savePlans({sourcePlan("Docs", ownPlanID, true)});
    store().deleteAllSecrets(ownPlanID);
    // The program takes the passphrase for the new vault from the store, so it has to be there
    // before the run.
    store().saveVaultPassphrase("correct horse battery", ownPlanID);

    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<std::string> key = store().loadRecoveryKey(ownPlanID);
    ASSERT_TRUE(key);
    // The line with the key comes before the snapshot line, so the user has the key before the
    // backup is complete. The key's own form is left open here and compared with the stored one
    // below.
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n"
                                    "🔑 New Vault Recovery Key \\(save offline\\): [^\n]+\n"
                                    "✅ Snapshot .*\n"));
    EXPECT_THAT(r.out, HasSubstr(": " + *key + "\n"));

    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The key is shown when the vault is made. The second run finds the vault in place and must
    // not print a secret again.
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("🔑")));
    store().deleteAllSecrets(ownPlanID);
}

TEST_F(VaultCommands, PinAndUnpin) {
    buildTwoSnapshotVault();
    // The second snapshot was stored as pinned by buildTwoSnapshotVault(), so this takes off a pin
    // that is really there. A single word is the snapshot ID, and the plan is the stored one.
    ProgramResult r = run({"unpin", secondID()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Snapshot " + secondID() + " is now UNPINNED.\n");

    // The spaces around the note are there to be trimmed: the list below shows it without them.
    r = run({"pin", "Docs", firstID(), "--note", "  Before the move  "});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✅ Snapshot " + firstID() + " is now PINNED (GFS protected).\n");
    r = run({"snapshots"});
    EXPECT_THAT(r.out, HasSubstr(firstID() + " [PIN]"));
    EXPECT_THAT(r.out, HasSubstr("\"Before the move\""));

    for (const std::string word : {"pin", "unpin"}) {
        // An ID of the right form that matches no snapshot is a failure with status 1, and the
        // message names it. Leaving the ID out, as the last case does, is a wrong command line
        // with status 2.
        r = run({word, "20260309-000000-ffffff"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, MatchesRegex("ERROR: .*20260309-000000-ffffff.*\n"));
        EXPECT_EQ(r.out, "");
        // The ID is used to find a file in the vault, so one made of path parts must not lead out
        // of the snapshots folder.
        r = run({word, "Docs", "../../etc"});
        EXPECT_EQ(r.status, 1);
        r = run({word});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: Usage: vaelbackup " + word + " [plan] <snapshot-id> [--note \"Milestone\"]\n");
    }
}

TEST_F(VaultCommands, PruneIsADryRunUnlessApplied) {
    buildTwoSnapshotVault();
    // With the pin gone, retention alone decides. A limit of one keeps the second snapshot as the
    // newest and gives up the first, whose two contents no other snapshot uses.
    run({"unpin", secondID()});
    BackupPlan p = plan(vaultFolder_, false);
    p.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    store().savePlans({p});

    // The chunks only the older snapshot used were written a minute ago (file times may trail the
    // clock that dates the lock by a few seconds, so "now" would be too close to call).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vaultFolder_ / "chunks"))
        if (entry.is_regular_file())
            std::filesystem::last_write_time(entry.path(),
                                             std::filesystem::last_write_time(entry.path()) - std::chrono::minutes(1));

    // While another live process of this machine holds the vault lock, a run may still need them:
    // the preview holds them back and says so.
    const std::filesystem::path lock = vaultFolder_ / "lock.json";
    RepositoryLockRecord held = RepositoryLockRecord::current("elsewhere");
    // As in the test of a refused run, the test's own process is the holder, so the lock counts as
    // held by something alive.
    held.pid = ::getpid();
    writeTextFile(lock, held.encode());
    ProgramResult r = run({"prune"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two chunks are a minute old, well under the 6 hours, so they are named as held back and
    // add nothing to the space. The snapshot is still counted as one to remove.
    EXPECT_EQ(r.out, "DRY-RUN: snapshots=1 · orphanChunks=0 · space=0 B\n  2 chunks held back, younger than 6 h\n");
    // The preview must change nothing: the snapshot it would remove is still listed.
    EXPECT_EQ(run({"snapshots"}).out.find(firstID()) != std::string::npos, true);
    std::filesystem::remove(lock);

    // With the lock free, no run can be writing: the preview counts them as the prune will, and
    // the prune, holding the lock it took from no one, removes them.
    r = run({"prune"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("DRY-RUN: snapshots=1 · orphanChunks=2 · space=[0-9]+ B\n"));
    r = run({"prune", "Docs", "--apply"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("APPLIED: snapshots=1 · orphanChunks=2 · space=[0-9]+ B\n"));
    EXPECT_EQ(run({"snapshots"}).out.find(firstID()), std::string::npos);
    // A second prune finds nothing left to do, which shows that the first removed both the
    // snapshot and its chunks.
    r = run({"prune", "--apply"});
    EXPECT_EQ(r.out, "APPLIED: snapshots=0 · orphanChunks=0 · space=0 B\n");
}

TEST_F(VaultCommands, ReplicateThenHealFromTheCopy) {
    buildTwoSnapshotVault();
    ProgramResult r = run({"replicate"});
    // Both commands need a second destination in the plan and fail with status 1 without one, each
    // with its own wording.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Plan \"Docs\" has no Secondary 3-2-1 Offsite Destination configured.\n");
    r = run({"heal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Plan \"Docs\" has no Secondary 3-2-1 Offsite Destination configured for Auto-Heal.\n");

    const std::filesystem::path replica = dir_ / "replica";
    BackupPlan p = plan(vaultFolder_, false);
    // The copy takes over the kind of destination, then gets another folder. The replica does not
    // exist yet; replicating makes it.
    p.secondaryDestination = p.destination;
    p.secondaryDestination->localPath = replica.string();
    store().savePlans({p});

    r = run({"replicate", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output is the same text with or without --json. Two snapshots are new and no chunk was
    // there before, as this is the first replication.
    EXPECT_THAT(r.out, MatchesRegex("Replicating 3-2-1 encrypted blocks from " + vaultFolder_.string() + " -> " +
                                    replica.string() + "…\n"
                                    "✅ 3-2-1 Sync complete: \\+[1-9][0-9]* new chunks \\(0 already synced\\), "
                                    "\\+2 snapshots, [0-9.]+ K?B in [0-9]+\\.[0-9]{2}s\n"));

    r = run({"heal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running Deep Bit-Rot Audit & Cryptographic Self-Heal for \"Docs\"…\n"
                                    "✅ Vault is already 100% cryptographically healthy \\([1-9][0-9]* chunks checked\\)\\.\n"));

    {
        LocalRepositoryBackend primary(vaultFolder_);
        const auto chunks = primary.listAllChunkIDs();
        ASSERT_FALSE(chunks.empty());
        // Any chunk will do, since the copy holds them all. The backend is closed at the end of
        // the block, before heal opens the same vault.
        primary.deleteChunk(chunks.front().sha256);
    }
    r = run({"heal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running .*\n✅ AUTO-HEALED: repaired 1 chunks & 0 snapshots \\([0-9.]+ K?B\\), "
                                    "unrecoverable chunks=0 \\([0-9]+\\.[0-9]{2}s\\)\n"));
    // The deep check runs after the repair, so the chunk fetched from the copy is tested by its
    // content and not merely by being there.
    EXPECT_EQ(run({"verify", "--deep"}).status, 0);

    // Damage the copy cannot make good: the same chunk gone from both.
    std::string lost;
    {
        // The same chunk has to go from both places. Removing different ones would leave a good
        // copy of each, and heal would repair the vault.
        LocalRepositoryBackend primary(vaultFolder_);
        lost = primary.listAllChunkIDs().front().sha256;
        primary.deleteChunk(lost);
        LocalRepositoryBackend copy(replica);
        copy.deleteChunk(lost);
    }
    r = run({"heal"});
    // Nothing could be repaired, so the status is 1 and the report names one chunk as lost, where
    // the successful repair above ended with 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("⚠️ PARTIAL HEAL: repaired 0 chunks & 0 snapshots (0 B), unrecoverable chunks=1 ("));
}

// A manifest moved out of the vault is found by comparing with the secondary copy and healed
// from it; the snapshot retention pruned stays pruned, although the copy still holds it.
TEST_F(VaultCommands, AManifestLostFromTheVaultIsHealedAndAPrunedOneStaysPruned) {
    vault_ = createLocalVault(vaultFolder_, std::nullopt);
    // Each text occurs once, so each snapshot has chunks of its own, and restoring the third at
    // the end depends on no other snapshot.
    const BackupSnapshotManifest first =
        addSnapshot(vault_, "2026-03-01T10:00:00Z", "aaaaaa", {{"docs/a.txt", "one\n"}});
    const BackupSnapshotManifest second =
        addSnapshot(vault_, "2026-03-02T10:00:00Z", "bbbbbb", {{"docs/a.txt", "two\n"}});
    const BackupSnapshotManifest third =
        addSnapshot(vault_, "2026-03-03T10:00:00Z", "cccccc", {{"docs/a.txt", "three\n"}, {"docs/b.txt", "bee\n"}});
    vault_.vault.backend.reset();
    const std::filesystem::path replica = dir_ / "replica";
    BackupPlan p = plan(vaultFolder_, false);
    p.secondaryDestination = p.destination;
    p.secondaryDestination->localPath = replica.string();
    p.retention = BackupRetentionPolicy::make(2, 0, 0, 0, 0);
    store().savePlans({p});

    // The replication has to come before the prune. That way the copy holds three snapshots while
    // the vault keeps two, and the first exists in the copy alone.
    ProgramResult r = run({"replicate"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run({"prune", "--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("APPLIED: snapshots=1 "));
    r = run({"verify"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The copy still has the pruned snapshot, and the vault is healthy all the same: a snapshot
    // removed by retention is not reported as lost.
    EXPECT_THAT(r.out, MatchesRegex("✅ HEALTHY \\(Fast Structural\\)\n  Snapshots: 2 · [^\n]*\n"));

    // The manifest is moved behind the program's back, so nothing records that it was meant to go.
    // That is the difference from the pruned one. Its chunks stay where they are, hence no missing
    // chunks below.
    std::filesystem::rename(vaultFolder_ / ("snapshots/" + third.id + ".vbm"), dir_ / "moved-away.vbm");
    r = run({"verify"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out,
                MatchesRegex("❌ CORRUPTION DETECTED \\(Fast Structural\\)\n"
                             "  Snapshots: 1 · [^\n]*\n"
                             "  Missing chunks: 0 · Corrupted: 0 · Unreadable snapshots: 0 · Missing snapshots: 1\n"));
    r = run({"verify", "--deep", "--json"});
    EXPECT_EQ(r.status, 1);
    const Json report = json::parse(r.out);
    EXPECT_EQ(report["healthy"], false);
    EXPECT_EQ(report["missingSnapshots"], 1);
    // A count that does not apply is left out of the JSON, in the same way as the optional fields
    // of a drill.
    EXPECT_FALSE(report.contains("unreadableChunks"));

    r = run({"heal"});
    EXPECT_EQ(r.status, 0) << r.err;
    // One snapshot is repaired and not two: heal brings back the lost third and leaves the pruned
    // first alone, although the copy could supply both.
    EXPECT_THAT(r.out, MatchesRegex("Running .*\n✅ AUTO-HEALED: repaired 0 chunks & 1 snapshots \\([0-9.]+ K?B\\), "
                                    "unrecoverable chunks=0 \\([0-9]+\\.[0-9]{2}s\\)\n"));
    r = run({"snapshots"});
    EXPECT_THAT(r.out, HasSubstr(third.id));
    EXPECT_THAT(r.out, HasSubstr(second.id));
    EXPECT_EQ(r.out.find(first.id), std::string::npos);
    r = run({"restore", "--snapshot", third.id, "--to", (dir_ / "back").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readTextFile(dir_ / "back/docs/a.txt"), "three\n");
    EXPECT_EQ(readTextFile(dir_ / "back/docs/b.txt"), "bee\n");

    EXPECT_EQ(run({"verify", "--deep"}).status, 0);
    r = run({"heal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ Vault is already 100% cryptographically healthy"));
    // Looked up as a file, so a manifest brought back but left out of the lists would be noticed
    // as well.
    EXPECT_FALSE(std::filesystem::exists(vaultFolder_ / ("snapshots/" + first.id + ".vbm")));

    // A copy that cannot be read leaves the audit of the vault itself, with a warning.
    std::filesystem::create_directories(dir_ / "torn-replica");
    // A lone brace makes a configuration that cannot be parsed, so the folder exists but cannot be
    // opened as a vault.
    writeTextFile(dir_ / "torn-replica/config.json", "{");
    p.secondaryDestination->localPath = (dir_ / "torn-replica").string();
    store().savePlans({p});
    r = run({"verify"});
    // The vault itself passed, so the status is 0. Not being able to compare it with the copy is a
    // warning and does not count as damage.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.err, MatchesRegex("WARNING: The Secondary 3-2-1 Offsite Destination could not be compared: .+\n"));
}

// A manifest damaged on the primary is not copied over the secondary's good copy, by the replicate
// command or by the replication a run chains; both say so, and heal repairs it from the copy.
TEST_F(RunCommand, ADamagedManifestLeavesTheSecondaryCopyForHeal) {
    writeSource();
    const std::filesystem::path replica = dir_ / "replica";
    BackupPlan p = sourcePlan("Docs", planID);
    p.secondaryDestination = p.destination;
    p.secondaryDestination->localPath = replica.string();
    // With this set, a run replicates as its last step, so the copy below is made without a
    // separate command.
    p.autoReplicateToSecondary = true;
    store().savePlans({p});
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running backup for \"Docs\"…\n✅ Snapshot [^\n]*\n"
                                    "☁️ 3-2-1 Offsite Sync: \\+[1-9][0-9]* chunks, \\+1 snapshots \\([^)]+\\)\n"));
    EXPECT_EQ(r.err, "");

    const std::string first = *store().loadPlans().at(0).lastSnapshotID;
    // The copy's bytes serve as the reference for the rest of the test: the copy must still equal
    // them after each replication, and the vault must equal them after the repair.
    const Bytes good = LocalRepositoryBackend(replica).readSnapshot(first);
    {
        LocalRepositoryBackend primary(vaultFolder_);
        // Half a manifest is written under the same ID. It is present in both places, so a
        // replication that compared IDs alone would see nothing wrong, and one that overwrote
        // would destroy the last good copy.
        primary.writeSnapshot(first, ByteView(good.data(), good.size() / 2));
    }
    const std::string warning = "WARNING: 1 snapshots could not be read on the primary vault; the Secondary 3-2-1 "
                                "Offsite Destination keeps its own copies (heal repairs them from there).\n";
    r = run({"replicate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Replicating [^\n]*…\n"
                                    "✅ 3-2-1 Sync complete: \\+0 new chunks \\([0-9]+ already synced\\), "
                                    "\\+0 snapshots, 0 B in [0-9]+\\.[0-9]{2}s\n"));
    EXPECT_EQ(r.err, warning);
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The source did not change, so no chunk is new, but the run made a second snapshot and that
    // one is sent. The damaged manifest holds up neither the backup nor the rest of the
    // replication.
    EXPECT_THAT(r.out, HasSubstr("☁️ 3-2-1 Offsite Sync: +0 chunks, +1 snapshots ("));
    EXPECT_EQ(r.err, warning);
    EXPECT_EQ(LocalRepositoryBackend(replica).readSnapshot(first), good);

    r = run({"heal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("✅ AUTO-HEALED: repaired 0 chunks & 1 snapshots ("));
    EXPECT_EQ(LocalRepositoryBackend(vaultFolder_).readSnapshot(first), good);
    r = run({"replicate"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With the manifest repaired the warning is gone, so it came from the damage and not from a
    // mark left by earlier commands.
    EXPECT_EQ(r.err, "");
}

TEST_F(RunCommand, DryRunMirrorAndAFailingPreRunHook) {
    writeSource();
    BackupPlan p = sourcePlan("Docs", planID);
    store().savePlans({p});
    ProgramResult r = run({"run", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both files are new to a vault that does not exist yet, and 6 + 12 gives the 18 B to read.
    EXPECT_EQ(r.out, "Dry-Run Estimate for \"Docs\":\n"
                     "  Changed/New files : 2\n"
                     "  Unchanged cached  : 0\n"
                     "  Excluded items    : 0\n"
                     "  Estimated read    : 18 B\n");
    // A dry run leaves neither a time in the plan nor a record in the history, so it cannot be
    // mistaken for a backup.
    EXPECT_FALSE(store().loadPlans().at(0).lastRunAt);
    EXPECT_TRUE(store().loadHistory().empty());

    p.preBackupHookCommand = "echo not today; exit 3";
    store().savePlans({p});
    r = run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Running pre-backup hook for \"Docs\"…\n");
    // The hook's own output is part of the error, so the user sees why it stopped the run. The
    // status is 1 and not the hook's 3.
    EXPECT_THAT(r.err, MatchesRegex("ERROR: .*not today.*\n"));
    EXPECT_TRUE(store().loadHistory().empty());

    // A command of nothing but white space counts as no hook. The pattern below covers the whole
    // output and has no line about a hook.
    p.preBackupHookCommand = " \n ";
    p.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    p.destination.localPath = (dir_ / "mirror").string();
    store().savePlans({p});
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, MatchesRegex("Running 1:1 Mirror Clone \\+ _VaelSafetyNet for \"Docs\"…\n"
                                    "✅ Mirror: 2 synced \\([0-9]+ btrfs clones\\), 0 archived to _VaelSafetyNet "
                                    "\\([0-9]+\\.[0-9]{2}s\\)\n"));
    EXPECT_EQ(readTextFile(dir_ / "mirror/src/sub/b.txt"), "bravo bravo\n");
    const BackupPlan stored = store().loadPlans().at(0);
    // A mirror records its size with the plan but has no snapshot, so the ID stays empty while the
    // 18 B are there.
    EXPECT_EQ(stored.lastBackupBytes, 18);
    EXPECT_FALSE(stored.lastSnapshotID);
    // One record in all: neither the dry run nor the run stopped by its hook left any.
    ASSERT_EQ(store().loadHistory().size(), 1u);
    EXPECT_THAT(store().loadHistory()[0].summaryMessage, HasSubstr("Mirror: 2 synced"));
}

namespace {

namespace fs = std::filesystem;

// Sets the modification time alone and leaves the access time as it is. The assertion ends this
// helper and not the test that called it, which is also why it has to return void.
void setModifiedTime(const fs::path& file, std::chrono::system_clock::time_point when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The time is split into whole seconds and the rest in nanoseconds: 1.6 s after the epoch
    // becomes 1 and 600,000,000. Times before 1970 would give a negative rest, which the call does
    // not accept. A link is changed itself, not its target.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(since / 1'000'000'000), long(since % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Reads the mode without following a link. A function that returns a value cannot use the
// assertions that end a test, so a failed call is reported and the zeroed structure yields 0,
// which matches no mode expected here.
unsigned folderMode(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    return st.st_mode & 07777;
}

// Bytes that do not compress, so a bandwidth cap holds the run for as long as the test needs.
std::string incompressible(std::size_t size) {
    // A small shift-and-xor generator fills the buffer with the top byte of its state. The start
    // value must not be zero, as the state would then stay zero and the data would compress to
    // almost nothing. Being fixed, it gives the same bytes in every run.
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = char(state >> 56);
    }
    return bytes;
}

}  // namespace

// A file rewritten in place, same size, within the second in which the previous run read it,
// must not count as unchanged: the next run stores it and a restore gives the new bytes.
TEST_F(RunCommand, AFileRewrittenInTheSecondOfTheRunThatReadItIsBackedUpAgain) {
    writeSource();
    store().savePlans({sourcePlan("Docs", planID)});
    const fs::path counter = source_ / "counter.txt";
    writeTextFile(counter, "count 0001");
    // A second ahead of the clock stands for "written in the second the run reads it": an hour
    // ahead, so that no run can have started after it, however slowly the program starts.
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 1h;
    // Both versions get a time within the same second, 100 ms and 600 ms into it, and both are ten
    // bytes long. A comparison by size and whole seconds would see no change.
    setModifiedTime(counter, second + 100ms);
    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;

    {
        std::fstream rewrite(counter, std::ios::in | std::ios::out | std::ios::binary);
        // Opened for reading and writing, the file is not truncated: ten bytes replace ten in
        // place. The stream closes at the end of the block, before the time is set, since a write
        // flushed later would move the time to the present.
        rewrite << "count 0002";
    }
    setModifiedTime(counter, second + 600ms);
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both runs may fall in one second; the second one is named, not taken as the newest.
    const std::optional<std::string> secondRun = store().loadPlans().at(0).lastSnapshotID;
    ASSERT_TRUE(secondRun);
    r = run({"restore", "--snapshot", *secondRun, "--to", (dir_ / "out").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Reading the content back is the real test. The run would end with status 0 even if it had
    // taken the file as unchanged and kept the old bytes.
    EXPECT_EQ(readTextFile(dir_ / "out/src/counter.txt"), "count 0002");
}

// The first run of an encrypted vault is killed after it made the vault: the key it printed
// (and stored) is the vault's own, the kit carries it and recover-key opens the vault with it.
// A key stored earlier for another vault that stood there is never offered.
TEST_F(RunCommand, AKilledFirstRunHasAlreadyHandedOutTheNewVaultsKey) {
    const Uuid ownPlanID = *Uuid::parse("D0C5D0C5-0000-4000-8000-0000000000A2");
    REQUIRE_SECRET_STORE();
    writeSource();
    // This is 8 MiB, which at the 1 MB/s set below leaves a wide gap between making the vault and
    // finishing the snapshot. The kill has to fall into that gap.
    writeTextFile(source_ / "large.bin", incompressible(8 << 20));
    BackupPlan p = sourcePlan("Docs", ownPlanID, true);
    p.maxBandwidthMBps = 1;  // about eight seconds of writing after the vault is made
    store().savePlans({p});
    store().deleteAllSecrets(ownPlanID);
    store().saveVaultPassphrase("correct horse battery", ownPlanID);
    CLIVault older = createLocalVault(dir_ / "older", std::string("older passphrase"));
    older.vault.backend.reset();
    // The key of another vault is stored under this plan's ID before the run, so the run has to
    // replace it with the new one and not leave it or hand it out.
    store().saveRecoveryKey(older.recoveryKey, ownPlanID);

    RunningProgram running = start({"run"});
    std::string printed, line;
    const std::string keyLabel = "🔑 New Vault Recovery Key (save offline): ";
    char c = 0;
    // Reading one byte at a time lets the test act as soon as the line with the key is complete.
    // The loop also ends when the program closes its output, so a run that never prints the key
    // does not hang the test.
    while (::read(running.stdoutFd, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line.starts_with(keyLabel)) {
            printed = line.substr(keyLabel.size());
            // Reading stops here with the program still writing its backup, and the kill follows
            // at once.
            break;
        }
        line.clear();
    }
    ::kill(running.pid, SIGKILL);
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    ::close(running.stdoutFd);
    // A program that had finished by itself would show an ordinary exit and not a signal, and the
    // test would prove nothing about an interrupted run. The process has been waited for by now,
    // so ending the test here leaves none behind.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    ASSERT_FALSE(printed.empty());

    // The key was saved before the kill, and it is the printed one, no longer that of the older
    // vault.
    EXPECT_EQ(store().loadRecoveryKey(ownPlanID), printed);
    LocalRepositoryBackend vault(vaultFolder_);
    // The vault has its configuration but no snapshot, which confirms that the kill came between
    // the two steps.
    EXPECT_TRUE(vault.listSnapshotIDs().empty());
    EXPECT_NO_THROW(BackupVaultCrypto::unlockWithRecoveryKey(vault.readConfig(), printed));

    ProgramResult r = run({"export-recovery-kit", "--to", (dir_ / "kit.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(readTextFile(dir_ / "kit.html"), HasSubstr(printed));
    r = run({"recover-key", "--recovery-key", printed, "--new-passphrase", "after the crash"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The configuration is read again, because recover-key has rewritten it since the object was
    // made.
    EXPECT_NO_THROW(BackupVaultCrypto::unlock(vault.readConfig(), "after the crash"));

    // The store is put back to the wrong key on purpose of the last check: the kit is expected to
    // leave out a stored key that does not belong to the vault it describes.
    store().saveRecoveryKey(older.recoveryKey, ownPlanID);
    r = run({"export-recovery-kit", "--to", (dir_ / "kit.html").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(readTextFile(dir_ / "kit.html"), ::testing::Not(HasSubstr(older.recoveryKey)));
    store().deleteAllSecrets(ownPlanID);
}

// A drive plan whose drive is not mounted: the empty folder where it used to be mounted lies on
// the internal disk and is neither reported as a working destination nor given a vault.
TEST_F(RunCommand, ADriveThatIsNotMountedIsNotTakenForTheFolderItWasMountedAt) {
    writeSource();
    const fs::path oldMountPoint = dir_ / "media/Travel";
    // The folder exists and can be written to, so a check of the path alone would accept it.
    fs::create_directories(oldMountPoint);
    BackupPlan p = sourcePlan("Docs", planID);
    p.destination.kind = BackupDestinationKind::externalDrive;
    p.destination.localPath = oldMountPoint.string();
    // These fields describe the volume the plan expects. No such volume is mounted, and that
    // decides the matter, even though localPath leads to a real folder.
    p.destination.volumeUUID = "0000-DEAD";
    p.destination.volumeName = "Travel Drive Not Here";
    p.destination.volumeSubpath = "VaelBackup/Test";
    store().savePlans({p});

    // The message names the volume and not the path, which tells the user which drive to connect.
    const std::string unavailable = "ERROR: Backup destination is not mounted or unreachable: Travel Drive Not Here";
    ProgramResult r = run({"test-connection"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith(unavailable)) << r.err;
    r = run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith(unavailable)) << r.err;
    // The run refused before it wrote anything. A vault made here would fill the internal disk and
    // be hidden once the drive was mounted over it.
    EXPECT_TRUE(fs::is_empty(oldMountPoint));
    // An absent drive leaves no history record, unlike a vault held by another process.
    EXPECT_TRUE(store().loadHistory().empty());
}

// A mirror plan aimed at the folders of the user's settings, or at the home folder through a
// link, is refused before its pre-run hook or anything else of the run, and the user's own files
// stay as they were.
TEST_F(RunCommand, AMirrorOverTheUsersOwnFilesIsRefusedBeforeAnythingRuns) {
    writeSource();
    writeTextFile(home_ / ".config/autostart/session.desktop", "[Desktop Entry]\nExec=mine\n");
    // The link's own path says nothing about the home folder, so the refusal has to come from
    // where it leads.
    fs::create_directory_symlink(home_, dir_ / "looks-harmless");
    // The two cases reach the user's files in different ways, by a path written with "~" and
    // through a link, and both have to be resolved before the destination is judged.
    for (const std::string& destination : {std::string("~/.config"), (dir_ / "looks-harmless").string()}) {
        SCOPED_TRACE(destination);
        BackupPlan p = sourcePlan("Docs", planID);
        p.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
        p.destination.localPath = destination;
        p.preBackupHookCommand = "touch " + (dir_ / "hook-ran").string();
        store().savePlans({p});
        const ProgramResult r = run({"run"});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(" is refused: a mirror there could replace or move away files of ")) << r.err;
        // The hook would have left this file. Its absence shows that the destination is judged
        // before the hook gets to run.
        EXPECT_FALSE(fs::exists(dir_ / "hook-ran"));
        // A mirror puts the source under its own folder name, so "src" in either place would be
        // the first trace of one that had started.
        EXPECT_FALSE(fs::exists(home_ / ".config/src"));
        EXPECT_FALSE(fs::exists(home_ / "src"));
        EXPECT_EQ(readTextFile(home_ / ".config/autostart/session.desktop"), "[Desktop Entry]\nExec=mine\n");
    }
}

// A mirror of a private tree stays private, keeps what this run archived even when a safety-net
// folder dated ahead of the clock pushes the net over its cap, and never writes into a vault.
TEST_F(RunCommand, AMirrorKeepsFolderModesAndThisRunsSafetyNetAndLeavesVaultsAlone) {
    writeSource();
    ::chmod(source_.c_str(), 0700);
    ::chmod((source_ / "sub").c_str(), 0700);
    const fs::path mirror = dir_ / "mirror";
    // The name carries a date in the year 2999, so in order of name this folder counts as newer
    // than the one the run makes. Removing the oldest first would then hit the files just
    // archived.
    const fs::path future = mirror / "_VaelSafetyNet/29991231-235959-ffffff";
    fs::create_directories(future);
    std::ofstream(future / "big").close();
    // The file's size is 2 GiB against a cap of 1 GB, so the net is over its limit before the run
    // adds anything.
    fs::resize_file(future / "big", std::uintmax_t(2) << 30);  // sparse: no disk space used
    BackupPlan p = sourcePlan("Docs", planID);
    p.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    p.destination.localPath = mirror.string();
    p.safetyNetMaxGB = 1;
    p.ransomwareGuardEnabled = false;
    store().savePlans({p});

    ProgramResult r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The modes come from the source, where both folders were set to 0700. A mirror folder made
    // with default permissions would open a private tree to others.
    EXPECT_EQ(folderMode(mirror / "src"), 0700u);
    EXPECT_EQ(folderMode(mirror / "src/sub"), 0700u);

    // A file gone from the source is moved from the mirror into the safety net on the next run,
    // which gives the one archived file expected below.
    fs::remove(source_ / "sub/b.txt");
    r = run({"run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(", 1 archived to _VaelSafetyNet"));
    std::vector<fs::path> runFolders;
    for (const auto& entry : fs::directory_iterator(mirror / "_VaelSafetyNet"))
        if (entry.path() != future) runFolders.push_back(entry.path());
    // The folder dated ahead is left out of the list, so the one remaining is that of the second
    // run; the first had nothing to archive.
    ASSERT_EQ(runFolders.size(), 1u);
    EXPECT_EQ(readTextFile(runFolders[0] / "src/sub/b.txt"), "bravo bravo\n");
    // The archive has folders of its own, and they too must be as private as those the file came
    // from.
    EXPECT_EQ(folderMode(runFolders[0] / "src"), 0700u);
    EXPECT_EQ(folderMode(runFolders[0] / "src/sub"), 0700u);
    EXPECT_TRUE(fs::exists(future / "big"));

    CLIVault vault = createLocalVault(vaultFolder_, std::nullopt);
    vault.vault.backend.reset();
    // The plan is still a mirror but now aims at a folder with a vault in it. The mirror's own
    // files in that folder could collide with the vault's.
    p.destination.localPath = vaultFolder_.string();
    store().savePlans({p});
    r = run({"run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("ERROR: Storage I/O error: The mirror destination (")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("holds a backup vault (config.json)"));
    // Neither the copied tree nor a safety net may have been started, so the refusal came before
    // the first write into the vault folder.
    EXPECT_FALSE(fs::exists(vaultFolder_ / "src"));
    EXPECT_FALSE(fs::exists(vaultFolder_ / "_VaelSafetyNet"));
}

/*
 * Runs the engine over small source trees built on disk and checks what a scan lists, leaves out,
 * holds back and warns about. It then compares dry-run estimates with earlier runs and loads
 * snapshots back, and finally turns destinations into backends, including drives that are missing,
 * read-only or recognised only by name. The EngineScan fixture supplies a home folder, a temporary
 * folder and an engine. Many tests scan twice with one plan setting changed, so the difference can
 * be put down to that setting.
 */
#include "EngineRunSupport.hpp"

#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "testsupport/TestSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The set drops the order and would hide duplicates, so tests that care about order read the
// entries directly.
std::set<std::string> pathsOf(const BackupScanResult& scan) {
    std::set<std::string> out;
    for (const auto& e : scan.entries) out.insert(e.relativePath);
    return out;
}

class EngineScan : public ::testing::Test {
protected:
    // Builds the matcher from the plan on each call, so a rule changed between two scans takes
    // effect. The destination is passed only when a vault may lie inside a source.
    BackupScanResult scan(const BackupPlan& plan, std::optional<fs::path> destination = std::nullopt) {
        return engine_.scanAllSources(plan, BackupExclusionMatcher(plan.exclusionRules()), destination);
    }
    fs::path root(const std::string& name) const { return dir_.path() / name; }

    test::TestHome home_;
    test::TempDir dir_;
    BackupEngine engine_;
};

TEST_F(EngineScan, RootsAreNamedAndIndexedAndAMissingSourceOnlyWarns) {
    test::writeFile(root("a/Photos/1.jpg"), "1");
    test::writeFile(root("b/Photos/2.jpg"), "2");
    test::writeFile(root("single.txt"), "s");
    test::writeFile(home_.home() / "present.txt", "p");
    // Two sources end in the same folder name, one of them with a trailing slash; the second
    // becomes Photos-2 so that their paths cannot collide.
    BackupPlan plan = test::planFor({root("a/Photos").string(), root("b/Photos/").string(), "~/gone",
                                     root("single.txt").string()});
    plan.customExcludePatterns = {"single.txt"};  // never removes a source itself
    const auto result = scan(plan);
    EXPECT_EQ(pathsOf(result), (std::set<std::string>{"Photos", "Photos/1.jpg", "Photos-2", "Photos-2/2.jpg",
                                                      "single.txt"}));
    // The index is the position in the plan's list, and a missing source keeps its place: ~/gone
    // is number 2, so single.txt is 3.
    for (const auto& e : result.entries)
        EXPECT_EQ(e.sourceRootIndex, e.relativePath.starts_with("Photos-2") ? 1 : e.relativePath == "single.txt" ? 3 : 0);
    EXPECT_EQ(result.warnings, std::vector<std::string>{"Missing source path: " + (home_.home() / "gone").string()});
    // A folder always comes before what it holds.
    EXPECT_EQ(result.entries.front().relativePath, "Photos");
}

TEST_F(EngineScan, RulesLeaveItemsOutAndCountEachPrunedItemOnce) {
    const fs::path src = root("src");
    test::writeFile(src / "keep.txt", "k");
    test::writeFile(src / ".hidden", "h");
    test::writeFile(src / "node_modules/pkg/index.js", "x");
    test::writeFile(src / "notes.tmp", "t");
    test::writeFile(src / "proj/.vaelbackupignore", "build/\n# comment\n!keep\n");
    test::writeFile(src / "proj/build/out.o", "o");
    test::writeFile(src / "proj/build/deeper/x.o", "o");
    test::writeFile(src / "proj/main.c", "c");
    test::writeFile(src / "excluded/.vaelbackupignore", "main.c");  // inside an excluded folder: never read
    test::writeFile(src / "tagged/inner.txt", "i");
    MacOSMetadataHelper::setTimeMachineExcludeTag(src / "tagged");
    // The link is recorded as a link and not followed; otherwise the content of proj would appear
    // a second time below it.
    fs::create_symlink(src / "proj", src / "link-to-proj");
    ::mkfifo((src / "fifo").c_str(), 0600);

    BackupPlan plan = test::planFor({src.string()});
    plan.customExcludePatterns = {"node_modules", "*.tmp", "excluded"};
    plan.respectTimeMachineExclusions = true;
    const auto result = scan(plan);
    // The fifo is missing from this set and from the five counted below as well: it is skipped
    // without being counted as excluded.
    EXPECT_EQ(pathsOf(result), (std::set<std::string>{"src", "src/keep.txt", "src/.hidden", "src/proj",
                                                      "src/proj/.vaelbackupignore", "src/proj/main.c",
                                                      "src/link-to-proj"}));
    // node_modules, notes.tmp, excluded, tagged and proj/build: one each, nothing below them.
    EXPECT_EQ(result.excludedCount, 5);
    const auto link = std::find_if(result.entries.begin(), result.entries.end(),
                                   [](const ScannedEntry& e) { return e.relativePath == "src/link-to-proj"; });
    EXPECT_EQ(link->kind, BackupEntryKind::symlink);

    // The custom patterns stay in force; only the tag and the ignore file lose their effect, so
    // both folders come back with what they hold.
    plan.respectTimeMachineExclusions = false;
    plan.respectIgnoreFiles = false;
    const auto all = pathsOf(scan(plan));
    EXPECT_TRUE(all.contains("src/tagged/inner.txt"));
    EXPECT_TRUE(all.contains("src/proj/build/deeper/x.o"));
}

// Folders are listed ahead of the walk, several at a time, yet the result is the depth-first
// walk's: every folder before its contents, the items of a folder in the order it lists them (a
// name that is not UTF-8 shown readably), and the patterns of an ignore file applying to
// everything the walk meets after it, within its folder or not: "b/build" also matches c/b/build when b comes first,
// "c/build" b/c/build when c does, so one of them is left out whatever order the folders list in.
TEST_F(EngineScan, FoldersListedInParallelGiveTheDepthFirstWalk) {
    const fs::path src = root("src");
    // Twenty-four sibling folders, each with two more levels, give the parallel listing enough
    // work to finish out of order if results were joined carelessly.
    for (int i = 0; i < 24; ++i) {
        const std::string folder = "many/d" + std::to_string(i);
        test::writeFile(src / folder / "f.txt", "f");
        test::writeFile(src / folder / "inner" / std::to_string(i) / "g.txt", "g");
    }
    // The dash after \xff and \xfe also ends the escape: a hex digit there would be read as part
    // of it.
    const std::pair<const char*, const char*> files[] = {
        {"a/sub/y/z.txt", "z"},       {"a/sub/\xff-a", "not UTF-8"}, {"b/.vaelbackupignore", "build\n"},
        {"b/build/out.o", "o"},       {"b/keep.c", "c"},              {"c/.vaelbackupignore", "build\n"},
        {"c/b/build/deep.o", "o"},    {"b/c/build/deep.o", "o"},      {"c/\xfe-c", "not UTF-8"},
    };
    for (const auto& [path, content] : files) test::writeFile(src / path, content);

    // The walk as the rules describe it, one folder at a time in the order the folder lists.
    std::vector<std::string> expected{"src"};
    std::set<std::string> ignoreFilesMet;
    std::int64_t excluded = 0;
    // A std::function, because the lambda has to call itself. It spells the exclusions out by path
    // instead of asking the matcher, so a matcher mistake cannot hide in the expectation.
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& folder, const std::string& rel) {
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = text::withInvalidBytesShown(item.path().filename().string());
            const std::string path = rel + "/" + name;
            // b/build goes in either order. Of the other two, c/b/build goes if b was met first
            // and b/c/build if c was. c/build itself does not exist, so its test never fires.
            if (path == "src/b/build" || path == "src/c/build" ||
                (path == "src/c/b/build" && ignoreFilesMet.contains("src/b")) ||
                (path == "src/b/c/build" && ignoreFilesMet.contains("src/c"))) {
                ++excluded;
                continue;
            }
            expected.push_back(path);
            // Noted before going into the folder, because an ignore file applies to the whole
            // folder wherever the listing happens to place it.
            if (path == "src/b" || path == "src/c") ignoreFilesMet.insert(path);
            if (item.is_directory() && !item.is_symlink()) walk(item.path(), path);
        }
    };
    walk(src, "src");

    const auto result = scan(test::planFor({src.string()}));
    std::vector<std::string> paths;
    for (const auto& entry : result.entries) paths.push_back(entry.relativePath);
    // Compares the exact sequence, not a set. This relies on an unchanged folder listing its items
    // in the same order both times.
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), "src/c/\\xFE-c") != paths.end());
    EXPECT_EQ(result.warnings, std::vector<std::string>{});
    EXPECT_EQ(result.excludedCount, excluded);
    // Two in either order: b/build plus one of the crossed folders. This guards against a walk and
    // a scan that agree only because neither left anything out.
    EXPECT_EQ(excluded, 2);
}

// A source tree where build folders' names also name sources: the default presets leave out
// only the build folders, and the scan names every item it left out with the rule that took it
// and its size, a folder's being all that lies below it.
TEST_F(EngineScan, PresetsLeaveSourcesThatShareABuildFoldersNameAndNameWhatTheyLeftOut) {
    const fs::path src = root("work");
    test::writeFile(src / "llvm/lib/Target/X86/X86.cpp", "int x86;\n");
    // A plain file named target stays, because the rule target/ takes folders only.
    test::writeFile(src / "data/target", "a file called target\n");
    test::writeFile(src / "go/vendor/lib/lib.go", "package lib\n");
    test::writeFile(src / "js/dist/app.js", "app();\n");
    test::writeFile(src / "rust/src/main.rs", "fn main() {}\n");
    test::writeFile(src / "rust/target/debug/app", std::string(1000, 'b'));
    test::writeFile(src / "rust/target/debug/deps/app.d", std::string(24, 'd'));
    test::writeFile(src / "web/node_modules/pkg/index.js", std::string(300, 'n'));
    test::writeFile(src / "photos/.DS_Store", std::string(6, 's'));
    BackupPlan plan = test::planFor({src.string()});
    plan.exclusionPresets = {SmartExclusionPreset::developerBuildArtifacts, SmartExclusionPreset::macOSSystemNoise};
    // Matches app.js although the case differs. It would match web's index.js too, but
    // node_modules is pruned above it, so that file is never reported on its own.
    plan.customExcludePatterns = {"*.JS"};
    const auto result = scan(plan);
    const auto kept = pathsOf(result);
    for (const char* path : {"work/llvm/lib/Target/X86/X86.cpp", "work/data/target", "work/go/vendor/lib/lib.go",
                             "work/rust/src/main.rs"})
        EXPECT_TRUE(kept.contains(path)) << path;
    for (const char* path : {"work/rust/target", "work/web/node_modules", "work/photos/.DS_Store", "work/js/dist/app.js"})
        EXPECT_FALSE(kept.contains(path)) << path;

    // Keyed by path so that the checks do not depend on the order in which items were left out.
    std::map<std::string, ExcludedItem> byPath;
    for (const auto& item : result.exclusions.items) byPath[item.relativePath] = item;
    ASSERT_EQ(byPath.size(), 4u);
    // A pruned folder is reported once with the sum of everything below it: 1000 + 24 = 1024
    // bytes.
    EXPECT_EQ(byPath.at("work/rust/target"),
              (ExcludedItem{"work/rust/target", "target/", "Developer Artifacts preset", true, 1024}));
    EXPECT_EQ(byPath.at("work/web/node_modules"),
              (ExcludedItem{"work/web/node_modules", "node_modules/", "Developer Artifacts preset", true, 300}));
    EXPECT_EQ(byPath.at("work/photos/.DS_Store"),
              (ExcludedItem{"work/photos/.DS_Store", ".DS_Store", "File-Manager Leftovers preset", false, 6}));
    // The dist folder was walked, since its file is named singly with the plan's own pattern; its
    // size is the 7 bytes of the text.
    EXPECT_EQ(byPath.at("work/js/dist/app.js"),
              (ExcludedItem{"work/js/dist/app.js", "*.JS", "plan's own pattern", false, 7}));
    // 1024 + 300 + 6 + 7 = 1337.
    EXPECT_EQ(result.exclusions.byteCount(), 1337);
    EXPECT_EQ(result.excludedCount, 4);

    // The dry run reports the same items.
    const auto estimate = engine_.estimateDryRun(plan, nullptr, std::nullopt);
    EXPECT_EQ(estimate.exclusions, result.exclusions);
}

TEST_F(EngineScan, ALocalVaultInsideASourceIsLeftOutAndCountedOnce) {
    const fs::path src = root("src");
    test::writeFile(src / "a.txt", "a");
    test::writeFile(src / "vault/config.json", "{}");
    test::writeFile(src / "vault/chunks/ab/x", "x");
    const BackupPlan plan = test::planFor({src.string()});
    // Leaving the vault out keeps a backup from reading the files it is itself writing.
    const auto result = scan(plan, src / "vault");
    EXPECT_EQ(pathsOf(result), (std::set<std::string>{"src", "src/a.txt"}));
    EXPECT_EQ(result.excludedCount, 1);
    // Without a destination the same folder is ordinary data and is walked in full.
    EXPECT_EQ(scan(plan).excludedCount, 0);
}

// The local snapshots the run takes sit at the top of the subvolume, which is often a source
// itself (a home folder on its own subvolume): each holds a copy of every source.
TEST_F(EngineScan, OurLocalSnapshotFolderIsNeverWalked) {
    const fs::path src = root("home");
    test::writeFile(src / "a.txt", "a");
    test::writeFile(src / ".vaelbackup-snapshots/com.zantheron.vaelbackup.2026-03-01-100000/a.txt", "a");
    // The snapshot folder is left out at any depth, not just at the top of the source.
    test::writeFile(src / "deeper/.vaelbackup-snapshots/x.txt", "x");
    // Begins with the same name but goes on, so a prefix comparison would wrongly drop it.
    test::writeFile(src / "a-file-named/.vaelbackup-snapshots-not", "kept");
    const BackupPlan plan = test::planFor({src.string()});
    const auto result = scan(plan);
    EXPECT_EQ(pathsOf(result), (std::set<std::string>{"home", "home/a.txt", "home/deeper", "home/a-file-named",
                                                      "home/a-file-named/.vaelbackup-snapshots-not"}));
    EXPECT_EQ(result.excludedCount, 2);

    // The dry run scans the same way.
    const auto estimate = engine_.estimateDryRun(plan, nullptr, std::nullopt);
    // Counts the two files that are kept; folders are not included.
    EXPECT_EQ(estimate.changedOrNewFiles, 2);
}

TEST_F(EngineScan, SideFilesOfALiveDatabaseAreHeldAndOthersKept) {
    const fs::path src = root("src");
    // The content has no SQLite header, so holding a side file back during the scan goes by names
    // alone.
    test::writeFile(src / "app.sqlite", "db");
    test::writeFile(src / "app.sqlite-wal", "wal");
    test::writeFile(src / "orphan.db-wal", "no database beside it");
    BackupPlan plan = test::planFor({src.string()});
    auto result = scan(plan);
    EXPECT_EQ(pathsOf(result), (std::set<std::string>{"src", "src/app.sqlite", "src/orphan.db-wal"}));
    // A held side file counts as excluded for the time being; orphan.db-wal is kept because no
    // orphan.db lies beside it.
    EXPECT_EQ(result.excludedCount, 1);
    EXPECT_TRUE(result.sidecars.isHolding(src / "app.sqlite"));
    // With hot backup off nothing would put the log's content into a copy, so the -wal is an
    // ordinary entry again.
    plan.sqliteHotBackupEnabled = false;
    EXPECT_EQ(scan(plan).excludedCount, 0);
}

TEST_F(EngineScan, CancellingTheScanThrowsAndReturnsNothing) {
    test::writeFile(root("src/a"), "a");
    std::stop_source stop;
    // Requested before the scan starts, so the outcome does not depend on timing.
    stop.request_stop();
    const BackupPlan plan = test::planFor({root("src").string()});
    EXPECT_THROW(engine_.scanAllSources(plan, BackupExclusionMatcher(), std::nullopt, stop.get_token()),
                 OperationCancelled);
}

// ---- dry run --------------------------------------------------------------------------------

void setModifiedTime(const fs::path& file, Date when) {
    const auto since = when.time_since_epoch();
    const timespec times[2] = {{0, UTIME_OMIT},
                               {std::chrono::duration_cast<std::chrono::seconds>(since).count(),
                                long(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(EngineScan, TheDryRunCountsWhatARunWouldReadAgain) {
    const fs::path src = root("src");
    const Date base = *IsoDate::parseSeconds("2026-01-01T00:00:00Z");
    for (const char* name : {"same", "touched", "touchedLate", "grown"}) {
        test::writeFile(src / name, "content");
        setModifiedTime(src / name, base);
    }
    BackupPlan plan = test::planFor({src.string()}, true);
    LocalRepositoryBackend vault(root("vault"));
    // This run leaves behind the state that the estimate compares the files with.
    engine_.runBackup(plan, vault, "pw", 0);

    // Half a second off still counts as unchanged, a whole second does not, though the content is
    // the same in both files.
    setModifiedTime(src / "touched", base + 500ms);
    setModifiedTime(src / "touchedLate", base + 1s);
    test::writeFile(src / "grown", "content, grown");
    test::writeFile(src / "new", "new");
    const auto estimate = engine_.estimateDryRun(plan, &vault, "pw");
    EXPECT_EQ(estimate.planID, plan.id);
    EXPECT_EQ(estimate.scannedFiles, 5);
    // same and touched. The other three are touchedLate, grown and new, with 7 + 14 + 3 = 24 bytes
    // to read out of 38 in total.
    EXPECT_EQ(estimate.unchangedCachedFiles, 2);
    EXPECT_EQ(estimate.changedOrNewFiles, 3);
    EXPECT_EQ(estimate.estimatedNewReadBytes, 7 + 14 + 3);
    EXPECT_EQ(estimate.totalLogicalBytes, 7 + 7 + 7 + 14 + 3);

    // Without the passphrase or a vault everything counts as new, with no warning about the vault.
    for (auto* backend : {static_cast<BackupRepositoryBackend*>(&vault), static_cast<BackupRepositoryBackend*>(nullptr)}) {
        const auto blind = engine_.estimateDryRun(plan, backend, std::nullopt);
        EXPECT_EQ(blind.changedOrNewFiles, 5);
        EXPECT_TRUE(blind.warnings.empty());
    }
    // A source that is gone only warns and leaves the estimate empty, while a plan with no sources
    // at all is refused.
    plan.sourcePaths = {root("missing").string()};
    const auto missing = engine_.estimateDryRun(plan, nullptr, std::nullopt);
    EXPECT_EQ(missing.scannedFiles, 0);
    EXPECT_EQ(missing.warnings, std::vector<std::string>{"Missing source path: " + root("missing").string()});
    plan.sourcePaths.clear();
    EXPECT_EQ(test::backupErrorCase([&] { engine_.estimateDryRun(plan, nullptr, std::nullopt); }),
              BackupError::Case::noSourcesConfigured);
}

TEST_F(EngineScan, LoadingSnapshotsNeedsThePassphraseAndSortsByCreationTime) {
    test::writeFile(root("src/a"), "a");
    // Declared before the engine, which reaches it through a plain pointer and so must not outlive
    // it.
    ManualClock clock;
    BackupEngineServices services;
    services.clock = &clock;
    const BackupEngine engine(services);
    const BackupPlan plan = test::planFor({root("src").string()}, true);
    LocalRepositoryBackend vault(root("vault"));
    const auto first = engine.runBackup(plan, vault, "pw", 0).manifest;
    // Sets the two creation times apart; without it they would be equal and the order checked
    // below would prove nothing.
    clock.advance(3s);
    const auto second = engine.runBackup(plan, vault, "pw", 0).manifest;
    const auto loaded = engine.loadSnapshots(vault, "pw");
    ASSERT_EQ(loaded.snapshots.size(), 2u);
    // The newest snapshot comes first.
    EXPECT_EQ(loaded.snapshots[0].id, second.id);
    EXPECT_EQ(loaded.snapshots[1].id, first.id);
    // An empty passphrase and a wrong one are told apart, so a caller can ask for one or report
    // the other.
    EXPECT_EQ(test::backupErrorCase([&] { engine.loadSnapshots(vault, ""); }), BackupError::Case::passphraseRequired);
    EXPECT_EQ(test::backupErrorCase([&] { engine.loadSnapshots(vault, "wrong"); }),
              BackupError::Case::invalidPassphraseOrCorruptKey);
}

// ---- backend resolution ---------------------------------------------------------------------

DiskVolumeInfo volume(std::string name, std::optional<std::string> mountPoint, std::optional<std::string> uuid,
                      bool readOnly = false) {
    DiskVolumeInfo v;
    v.name = std::move(name);
    v.mountPoint = std::move(mountPoint);
    v.uuid = std::move(uuid);
    v.isMounted = true;
    v.isReadOnly = readOnly;
    return v;
}

TEST_F(EngineScan, ResolvesLocalAndRemoteDestinations) {
    BackupDestinationConfig destination;
    destination.localPath = "~/Backups";
    auto backend = engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, std::nullopt);
    EXPECT_EQ(backend->localRootFolder(), home_.home() / "Backups");
    // An empty path is refused; taken as a path it would mean the current folder.
    destination.localPath = "";
    // Caught by hand because the whole error is compared, message included, where backupErrorCase
    // gives the case alone. ADD_FAILURE reports a call that does not throw.
    try {
        engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, std::nullopt);
        ADD_FAILURE();
    } catch (const BackupError& e) {
        EXPECT_EQ(e, BackupError::destinationUnavailable("No local destination folder configured"));
    }
    destination.kind = BackupDestinationKind::awsS3;
    EXPECT_EQ(test::backupErrorCase([&] { engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, {}); }),
              BackupError::Case::remoteNotConfigured);
}

TEST_F(EngineScan, FindsAnExternalDriveOnlyWhereItIsMounted) {
    // The drive is a folder of the test standing in for a mount point listed by the disk scan.
    const fs::path mount = root("media/Drive");
    fs::create_directories(mount);
    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::externalDrive;
    // Lower case here and upper case in the volume list: the UUIDs are compared without regard to
    // case.
    destination.volumeUUID = "abcd-1234";
    destination.volumeName = "Drive";
    // The outer slashes have to go before joining, because appending an absolute path to an
    // fs::path replaces what came before it and the mount point would be lost.
    destination.volumeSubpath = "/Vaults/Main/";
    // The wanted drive is second, so taking the first volume listed would fail.
    const std::vector<DiskVolumeInfo> volumes{volume("Other", "/other", "FFFF"), volume("Drive", mount.string(), "ABCD-1234")};
    auto backend = engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, volumes);
    EXPECT_EQ(backend->localRootFolder(), mount / "Vaults/Main");

    // The folder itself can be written to, so the refusal comes from the volume's read-only flag.
    const std::vector<DiskVolumeInfo> readOnly{volume("Drive", mount.string(), "ABCD-1234", true)};
    try {
        engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, readOnly);
        ADD_FAILURE();
    } catch (const BackupError& e) {
        EXPECT_EQ(e, BackupError::destinationReadOnly(mount.string()));
    }

    // Unmounted: the empty folder left behind on the internal disk is never taken for the drive.
    destination.localPath = mount.string();
    try {
        // An empty list says that no volume is mounted. The folder at localPath still exists, yet
        // the error names the drive and no backend is returned.
        engine_.resolveBackend(destination, Uuid::random(), "p", std::nullopt, std::vector<DiskVolumeInfo>{});
        ADD_FAILURE();
    } catch (const BackupError& e) {
        EXPECT_EQ(e, BackupError::destinationUnavailable("Drive"));
    }
}

TEST_F(EngineScan, ADriveFoundOnlyByItsNameOpensAVaultButNeverCreatesOne) {
    const fs::path mount = root("media/Drive");
    test::writeFile(root("src/a"), "a");
    BackupDestinationConfig destination;
    destination.kind = BackupDestinationKind::externalDrive;
    destination.volumeUUID = "gone-uuid";
    destination.volumeName = "Drive";
    destination.volumeSubpath = "Vault";
    fs::create_directories(mount);
    // Same name but another UUID, so only the name can lead to this drive.
    const std::vector<DiskVolumeInfo> volumes{volume("Drive", mount.string(), "SOME-OTHER-UUID")};
    BackupPlan plan = test::planFor({root("src").string()});
    plan.destination = destination;

    // Resolving succeeds, since a vault may already be there. The refusal comes from the run, when
    // it would have to create one.
    auto byName = engine_.resolveBackend(plan, std::nullopt, volumes);
    EXPECT_EQ(test::backupErrorCase([&] { engine_.runBackup(plan, *byName, std::nullopt, 0); }),
              BackupError::Case::destinationUnavailable);
    // The refusal has to come before anything is written, or the next run would find a vault and
    // go ahead.
    EXPECT_FALSE(fs::exists(mount / "Vault/config.json"));

    // The vault made on the drive the plan is bound to is found by name later on.
    LocalRepositoryBackend bound(mount / "Vault");
    engine_.runBackup(plan, bound, std::nullopt, 0);
    auto again = engine_.resolveBackend(plan, std::nullopt, volumes);
    // A parent snapshot shows that the run opened the existing vault and found the earlier backup
    // in it.
    EXPECT_EQ(engine_.runBackup(plan, *again, std::nullopt, 0).manifest.parentSnapshotID.has_value(), true);
}

// The drive the plan names by its UUID is gone; what sits at its old mount point (a mount point
// of another file system) is found there but, like a drive found by name, never given a vault.
// A plan that names no UUID is bound to the place itself. Both programs open through this opener.
TEST_F(EngineScan, WhatIsMountedWhereTheDriveUsedToBeOpensAVaultButNeverCreatesOne) {
    const fs::path mountPoint = "/dev/shm";
    struct stat self {}, parent {};
    // A folder whose device differs from its parent's is a mount point. Where that does not hold,
    // the case cannot be set up and the test is skipped.
    if (::stat(mountPoint.c_str(), &self) != 0 || ::stat("/dev", &parent) != 0 || self.st_dev == parent.st_dev)
        GTEST_SKIP() << "no file system mounted at " << mountPoint;
    test::writeFile(root("src/a"), "a");
    BackupPlan plan = test::planFor({root("src").string()});
    plan.destination.kind = BackupDestinationKind::externalDrive;
    plan.destination.localPath = mountPoint.string();
    plan.destination.volumeUUID = "GONE-0000";
    plan.destination.volumeName = "Gone";
    // The file system is shared with the rest of the machine, so a random name keeps runs from
    // meeting each other's folders.
    plan.destination.volumeSubpath = "vael-test-" + Uuid::random().string();
    const fs::path vaultFolder = mountPoint / plan.destination.volumeSubpath;
    BackupEngineServices services;
    services.mountedVolumes = [] { return std::vector<DiskVolumeInfo>{}; };  // the disk scan finds no drive
    const MountedVolumesRepositoryOpener opener(std::nullopt, services);

    // The opened backend is a temporary that lives until the full expression ends, which covers
    // the whole run.
    const auto runThroughOpener = [&](const BackupPlan& p) {
        return engine_.runBackup(p, *opener.open(p, std::nullopt), std::nullopt, 0);
    };
    EXPECT_EQ(test::backupErrorCase([&] { runThroughOpener(plan); }), BackupError::Case::destinationUnavailable);
    EXPECT_FALSE(fs::exists(vaultFolder));

    BackupPlan unbound = plan;
    // Only the UUID is removed. With the same place and subfolder this run may create the vault,
    // so the UUID alone made the difference.
    unbound.destination.volumeUUID.reset();
    runThroughOpener(unbound);
    EXPECT_TRUE(fs::exists(vaultFolder / "config.json"));
    const auto again = runThroughOpener(plan);
    // The plan with the UUID may now run too, and its parent is the snapshot of the unbound run.
    EXPECT_TRUE(again.manifest.parentSnapshotID.has_value());
    // Lies outside the fixture's temporary folder, so it has to be removed here.
    fs::remove_all(vaultFolder);
}

}  // namespace
}  // namespace vael

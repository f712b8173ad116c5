/*
 * Checks how two snapshot manifests are compared file by file, on small manifests built in memory.
 * The helpers make records that differ only in what a test passes or sets afterwards, and
 * SnapshotDiffSummary::compute takes the older manifest by pointer, where null means there is
 * nothing to compare with. The tests then look at the resulting items, their order, their ids and
 * the counts per kind.
 */
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using K = SnapshotDiffKind;

// The hash defaults to one shared value, so two records made without one differ in content only
// through their size. Permissions and time keep the record's defaults, which lets a test change
// one field and know what caused the reported item.
BackupFileRecord file(std::string path, std::int64_t size, std::string sha = "h") {
    return BackupFileRecord{.relativePath = std::move(path), .kind = BackupEntryKind::file, .sizeBytes = size,
                            .sha256 = std::move(sha)};
}

BackupFileRecord folder(std::string path) {
    return BackupFileRecord{.relativePath = std::move(path), .kind = BackupEntryKind::directory};
}

BackupSnapshotManifest snapshot(std::string id, std::vector<BackupFileRecord> files) {
    BackupSnapshotManifest m;
    m.id = std::move(id);
    m.files = std::move(files);
    return m;
}

// Each path is named after what happens to it between the two manifests, and eight of the eleven
// paths give an item. The other three are same, folder-only and new-folder: a folder gives no item
// of its own.
TEST(SnapshotDiff, ClassifiesChangesByContentThenPermissionsAndTime) {
    const auto base = snapshot("old", {
                                          file("Docs/same", 10, "a"),
                                          file("Docs/chmodded", 10, "a"),
                                          file("Docs/touched", 10, "a"),
                                          file("Docs/rehashed", 10, "a"),
                                          file("Docs/resized", 10, "a"),
                                          file("Docs/gone", 7),
                                          file("Docs/became-folder", 3),
                                          folder("Docs/became-file"),
                                          folder("Docs/folder-only"),
                                      });
    // Neither the inode nor how the content is cut into chunks is a change the user made.
    auto same = file("Docs/same", 10, "a");
    same.inode = 99;
    same.chunks = {{"other", 10, 10}};
    auto chmodded = file("Docs/chmodded", 10, "a");
    chmodded.posixPermissions = 0600;
    auto touched = file("Docs/touched", 10, "a");
    touched.modifiedAt = Date(std::chrono::seconds(1'800'000'000));
    // The size stays 10 while the hash goes from a to b, so only the hash can mark this file as
    // modified. resized is the opposite: hash a on both sides, 10 bytes against 11.
    auto rehashedAndOpened = file("Docs/rehashed", 10, "b");
    rehashedAndOpened.posixPermissions = 0666;
    rehashedAndOpened.modifiedAt = touched.modifiedAt;
    const auto target = snapshot("new", {
                                            same,
                                            chmodded,
                                            touched,
                                            rehashedAndOpened,
                                            file("Docs/resized", 11, "a"),
                                            folder("Docs/became-folder"),
                                            file("Docs/became-file", 4),
                                            file("Docs/new", 5),
                                            folder("Docs/new-folder"),
                                        });
    const auto diff = SnapshotDiffSummary::compute(&base, target);
    // The base record of touched sets no time, so the old time expected for it is the record's
    // default.
    const Date then = BackupFileRecord{}.modifiedAt;
    // Values run path, kind, old and new size, old and new permissions, old and new time; those
    // left out keep their defaults. A change between file and folder tells only the file's side:
    // became-folder is a deletion of 3 bytes, became-file an addition of 4.
    const std::vector<SnapshotDiffItem> expected = {
        {"Docs/became-file", K::added, std::nullopt, 4},
        {"Docs/became-folder", K::deleted, 3, std::nullopt},
        {"Docs/chmodded", K::attributes, 10, 10, 0644, 0600},
        {"Docs/gone", K::deleted, 7, std::nullopt},
        {"Docs/new", K::added, std::nullopt, 5},
        // A new content brings a new time with it: only its permissions are told beside it.
        {"Docs/rehashed", K::modified, 10, 10, 0644, 0666},
        {"Docs/resized", K::modified, 10, 11},
        {"Docs/touched", K::attributes, 10, 10, std::nullopt, std::nullopt, then, touched.modifiedAt},
    };
    EXPECT_EQ(diff.items, expected);
    EXPECT_EQ(diff.baseSnapshotID, "old");
    EXPECT_EQ(diff.targetSnapshotID, "new");
    EXPECT_EQ(diff.addedCount(), 2);
    EXPECT_EQ(diff.modifiedCount(), 2);
    EXPECT_EQ(diff.deletedCount(), 2);
    EXPECT_EQ(diff.attributesCount(), 2);
    // Index 5 is rehashed in the path order above. An id is the kind's raw value, a colon and the
    // path.
    EXPECT_EQ(diff.items[5].id(), "modified:Docs/rehashed");
    EXPECT_EQ(snapshotDiffKindFromRawValue("attributes"), K::attributes);
}

// Digits compare as numbers and case is set aside, so 2 comes before 10 and a before B. Plain byte
// order would give B.txt, a10.txt, a2.txt.
TEST(SnapshotDiff, WithoutBaseEverythingIsAddedInNaturalOrder) {
    const auto target = snapshot("t", {file("B.txt", 1), file("a10.txt", 2), folder("dir"), file("a2.txt", 3)});
    const auto diff = SnapshotDiffSummary::compute(nullptr, target);
    EXPECT_FALSE(diff.baseSnapshotID);
    // Must stop the test on a wrong count, since the lines below index the items unchecked.
    ASSERT_EQ(diff.items.size(), 3u);
    EXPECT_EQ(diff.items[0].relativePath, "a2.txt");
    EXPECT_EQ(diff.items[1].relativePath, "a10.txt");
    EXPECT_EQ(diff.items[2].relativePath, "B.txt");
    EXPECT_EQ(diff.addedCount(), 3);
}

TEST(SnapshotDiff, IdenticalEmptiedAndCaseDifferingSnapshots) {
    const auto full = snapshot("a", {file("x", 1), file("y", 2), file("z", 3), folder("d")});
    const auto same = SnapshotDiffSummary::compute(&full, full);
    EXPECT_TRUE(same.items.empty());
    EXPECT_EQ(same.baseSnapshotID, "a");
    EXPECT_EQ(same.targetSnapshotID, "a");
    EXPECT_EQ(same.addedCount() + same.modifiedCount() + same.deletedCount(), 0);

    const auto emptied = SnapshotDiffSummary::compute(&full, snapshot("b", {folder("d")}));
    EXPECT_EQ(emptied.deletedCount(), 3);

    // Order follows the paths, not the kinds.
    const auto upper = snapshot("c", {file("Docs/x", 1)});
    // The deletion comes first because its path does; a list that put additions first would turn
    // the two round.
    const auto mixed = SnapshotDiffSummary::compute(&upper, snapshot("d", {file("docs/y", 1)}));
    ASSERT_EQ(mixed.items.size(), 2u);
    EXPECT_EQ(mixed.items[0].id(), "deleted:Docs/x");
    EXPECT_EQ(mixed.items[1].id(), "added:docs/y");
}

TEST(SnapshotDiff, RepeatedPathsDoNotCrash) {
    // Taking the first p of the base instead would set 1 byte with hash x against 2 bytes with
    // hash y and report a modification.
    const auto base = snapshot("a", {file("p", 1, "x"), file("p", 2, "y")});
    const auto target = snapshot("b", {file("p", 2, "y"), file("p", 2, "y")});
    const auto diff = SnapshotDiffSummary::compute(&base, target);
    EXPECT_TRUE(diff.items.empty());  // the last record of a repeated path stands for it
}

}  // namespace
}  // namespace vael

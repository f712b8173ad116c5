/*
 * Checks the space report that VaultSpaceAnalyzer::analyze computes from a set of snapshot
 * manifests. Totals run over all snapshots and count a chunk once, while the folder and extension
 * buckets come from the newest snapshot alone and count a chunk for each reference. Several tests
 * run the same manifests through feedOf as well, and the report must come out equal by either
 * route. The key functions that sort paths into buckets are also tested on their own.
 */
#include "HistoryFixtures.hpp"

#include "VaelBackupCore/History/VaultSpaceAnalyzer.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using namespace historytest;
namespace Analyzer = VaultSpaceAnalyzer;

// Gives an id of 64 equal characters, so hex('a') and hex('A') differ in letter case only.
std::string hex(char c) { return std::string(64, c); }

// Sets the logical total apart from the file sizes, which shows that the report sums this field:
// the first snapshot below has one file of 100 bytes but counts as 1000.
BackupSnapshotManifest withLogical(BackupSnapshotManifest m, std::int64_t logical) {
    m.totalLogicalBytes = logical;
    return m;
}

TEST(VaultAnalytics, EmptyVault) {
    const auto report = Analyzer::analyze(std::vector<BackupSnapshotManifest>{});
    EXPECT_EQ(report, VaultAnalyticsReport{});
    // With no logical bytes there is nothing to divide by, and the ratio is 0.
    EXPECT_EQ(report.overallDedupRatio(), 0);
}

TEST(VaultAnalytics, TotalsCountEachChunkOnceWithItsFirstSize) {
    const std::vector<BackupSnapshotManifest> manifests = {
        withLogical(snapshot("s1", 1, {file("R/a", 100, "a", {{hex('a'), 100, 60}, {hex('b'), 100, 70}})}), 1000),
        // Same chunks, one of them written in upper case and with another stored size: still one chunk,
        // and the first size met in input order counts.
        withLogical(snapshot("s2", 2, {file("R/a", 100, "a", {{hex('A'), 100, 999}}), folder("R"),
                                       file("R/b", 50, "b", {{"not-a-digest", 50, 5}, {"NOT-A-DIGEST", 50, 6}})}),
                    500),
    };
    const auto report = Analyzer::analyze(manifests);
    EXPECT_EQ(report.totalSnapshots, 2);
    EXPECT_EQ(report.totalLogicalAcrossAllSnapshots, 1500);
    EXPECT_EQ(report.totalUniqueChunks, 3);
    // 60 and 70 come from the first snapshot. The upper-case id matches the first chunk, so its
    // 999 is ignored. The id that is no digest is folded by case too, so it adds 5 once and the 6
    // is dropped. That makes 135 stored of 1500 logical, a saving of 91 percent.
    EXPECT_EQ(report.totalPhysicalStoredBytes, 60 + 70 + 5);
    EXPECT_DOUBLE_EQ(report.overallDedupRatio(), (1500.0 - 135.0) / 1500.0 * 100.0);
    EXPECT_EQ(Analyzer::analyze(feedOf(manifests)), report);

    // More stored than logical would work out as -100 percent here; the ratio stops at 0 instead.
    VaultAnalyticsReport grown;
    grown.totalLogicalAcrossAllSnapshots = 10;
    grown.totalPhysicalStoredBytes = 20;
    EXPECT_EQ(grown.overallDedupRatio(), 0);
}

TEST(VaultAnalytics, BucketKeys) {
    struct Case {
        std::string path;
        std::string folder;
        std::string extension;
    };
    // A folder key holds at most the first two directories, skips empty path parts and falls back
    // to "(Root)" when there is no directory. The extension is taken from the last dot of the file
    // name and put in lower case. A dot at the very end, or one in a directory name, gives no
    // extension.
    const std::vector<Case> cases = {
        {"Root/Sub/deep/file.TXT", "Root/Sub", ".txt"},
        {"Root/Sub/file.txt", "Root/Sub", ".txt"},
        {"Root/file.tar.gz", "Root", ".gz"},
        {"single.pdf", "(Root)", ".pdf"},
        {"Root//Sub//x", "Root/Sub", "(no ext)"},
        {"Root/Makefile", "Root", "(no ext)"},
        {"Root/trailing.", "Root", "(no ext)"},
        {"Root/dir.d/file", "Root/dir.d", "(no ext)"},
        {"", "(Root)", "(no ext)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Analyzer::folderKey(c.path), c.folder) << c.path;
        EXPECT_EQ(Analyzer::extensionKey(c.path), c.extension) << c.path;
    }
}

TEST(VaultAnalytics, BucketsComeFromTheNewestSnapshotsFilesOnly) {
    const std::vector<BackupSnapshotManifest> manifests = {
        snapshot("new", 5,
                 {file("Home/Docs/a.TXT", 100, "1", {{hex('1'), 100, 40}}),
                  // A chunk repeated within one file counts for each reference.
                  file("Home/docs/b.txt", 50, "2", {{hex('2'), 25, 30}, {hex('2'), 25, 30}}),
                  file("Home/readme", 10, "3", {{hex('3'), 10, 10}}),
                  file("notes.md", 0, "4"),
                  folder("Home/Docs"),
                  BackupFileRecord{.relativePath = "Home/link.txt", .kind = BackupEntryKind::symlink, .sizeBytes = 99}}),
        snapshot("old", 1, {file("Home/Old/huge.bin", 1000000, "5", {{hex('5'), 1000000, 1000000}})}),
    };
    const auto report = Analyzer::analyze(manifests);
    // Buckets are ordered by logical bytes, largest first. Folder names keep their case, so Docs
    // and docs stay apart, while .TXT and .txt merge into 2 files with 150 logical and 100 stored
    // bytes. The symlink's 99 bytes appear nowhere, and the million bytes of the old snapshot
    // would lead both lists if it were counted.
    const std::vector<VaultStorageBucket> folders = {
        {"Home/Docs", 1, 100, 40},
        {"Home/docs", 1, 50, 60},
        {"Home", 1, 10, 10},
        {"(Root)", 1, 0, 0},
    };
    const std::vector<VaultStorageBucket> extensions = {
        {".txt", 2, 150, 100},
        {"(no ext)", 1, 10, 10},
        {".md", 1, 0, 0},
    };
    EXPECT_EQ(report.topFolders, folders);
    EXPECT_EQ(report.topExtensions, extensions);
    EXPECT_DOUBLE_EQ(report.topFolders[0].savingsPercent(), 60.0);
    EXPECT_EQ(report.topFolders[1].savingsPercent(), 0);  // stored exceeds logical
    EXPECT_EQ(report.topFolders[3].savingsPercent(), 0);  // nothing logical
    EXPECT_EQ(report.topFolders[0].id(), "Home/Docs");
    EXPECT_EQ(Analyzer::analyze(feedOf(manifests)), report);
}

TEST(VaultAnalytics, OnlyTheTenLargestBucketsAreKept) {
    std::vector<BackupFileRecord> files;
    // Each file gets a folder and an extension of its own, with sizes from 100 to 111. The two
    // smallest, f0 and f1, must fall out, which leaves f2 as the last folder.
    for (int i = 0; i < 12; ++i) files.push_back(file("R/f" + std::to_string(i) + "/x.e" + std::to_string(i), 100 + i));
    const auto report = Analyzer::analyze(std::vector{snapshot("s", 1, files)});
    // The size is asserted first because front and back are undefined on an empty vector.
    ASSERT_EQ(report.topFolders.size(), 10u);
    ASSERT_EQ(report.topExtensions.size(), 10u);
    EXPECT_EQ(report.topFolders.front().name, "R/f11");
    EXPECT_EQ(report.topFolders.back().name, "R/f2");
    EXPECT_EQ(report.topExtensions.front().name, ".e11");
}

TEST(VaultAnalytics, EqualDatesTakeTheFirstInInputOrderAsNewest) {
    const std::vector<BackupSnapshotManifest> tied = {
        snapshot("first", 3, {file("A/x/1", 5)}),
        snapshot("second", 3, {file("B/y/2", 7)}),
    };
    // Only the first snapshot's folder appears, though the second has the larger file. Its stored
    // size is 0 because the file lists no chunks.
    EXPECT_EQ(Analyzer::analyze(tied).topFolders, (std::vector<VaultStorageBucket>{{"A/x", 1, 5, 0}}));
    EXPECT_EQ(Analyzer::analyze(feedOf(tied)), Analyzer::analyze(tied));
}

}  // namespace
}  // namespace vael

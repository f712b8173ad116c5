/*
 * Checks how one file's history is drawn from a set of snapshots and how two texts are compared
 * line by line. The timeline puts snapshots in date order, keeps those where the content changed,
 * and returns them newest first with the size difference to the revision before. The line diff
 * splits both texts, limits their length, sets aside the lines shared at both ends, and then
 * either fills a table for the middle or, when that would be too large, reports it as two blocks.
 * The helpers at the top build small manifests and reduce results to comparable values.
 */
#include "VaelBackupCore/History/FileVersionTimelineEngine.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vael {
namespace {

using K = TextDiffLineKind;
using std::nullopt;
namespace FVT = FileVersionTimelineEngine;

// Day 0 is the default Date, so a larger number is a later snapshot.
Date day(int n) { return Date{} + std::chrono::hours(24 * n); }

BackupFileRecord file(std::string path, std::int64_t size, std::string sha) {
    return BackupFileRecord{.relativePath = std::move(path), .kind = BackupEntryKind::file, .sizeBytes = size,
                            .sha256 = std::move(sha)};
}

BackupSnapshotManifest snapshot(std::string id, int dayNumber, std::vector<BackupFileRecord> files, bool pinned = false) {
    BackupSnapshotManifest m;
    m.id = std::move(id);
    m.createdAt = day(dayNumber);
    m.isPinned = pinned;
    m.files = std::move(files);
    return m;
}

struct Brief {
    std::string snapshotID;
    std::string sha;
    // Empty for the oldest revision, which has nothing before it to be measured against.
    std::optional<std::int64_t> delta;
    bool operator==(const Brief&) const = default;
};

std::vector<Brief> brief(const std::vector<FileVersionEntry>& entries) {
    std::vector<Brief> out;
    for (const auto& e : entries) out.push_back({e.snapshotID, e.record.sha256, e.sizeDeltaBytes});
    return out;
}

TEST(VersionTimeline, RevisionsAreContentChangesBetweenConsecutiveHolders) {
    const std::string p = "Docs/a.txt";
    struct Case {
        const char* name;
        std::vector<BackupSnapshotManifest> manifests;
        std::vector<Brief> expected;
    };
    // A run of equal content is represented by its oldest snapshot, so three copies of A give just
    // s1. Content that comes back is a new revision: sizes 5, 9, 5 give deltas of 4 and then -4.
    // Snapshots without the file are passed over, so after a gap the comparison is with the last
    // holder: 12 - 5 = 7. With equal dates, the one later in the input counts as newer.
    const std::vector<Case> cases = {
        {"absent path", {snapshot("s1", 1, {file("Docs/b.txt", 1, "x")})}, {}},
        {"never changes",
         {snapshot("s2", 2, {file(p, 5, "A")}), snapshot("s1", 1, {file(p, 5, "A")}), snapshot("s3", 3, {file(p, 5, "A")})},
         {{"s1", "A", nullopt}}},
        {"A then B then A",
         {snapshot("s1", 1, {file(p, 5, "A")}), snapshot("s2", 2, {file(p, 9, "B")}), snapshot("s3", 3, {file(p, 5, "A")})},
         {{"s3", "A", -4}, {"s2", "B", 4}, {"s1", "A", nullopt}}},
        {"gap, same content",
         {snapshot("s1", 1, {file(p, 5, "A")}), snapshot("s2", 2, {}), snapshot("s3", 3, {file(p, 5, "A")})},
         {{"s1", "A", nullopt}}},
        {"gap, other content",
         {snapshot("s1", 1, {file(p, 5, "A")}), snapshot("s2", 2, {}), snapshot("s3", 3, {file(p, 12, "C")})},
         {{"s3", "C", 7}, {"s1", "A", nullopt}}},
        {"folders and links never count; first file record wins",
         {snapshot("s1", 1, {BackupFileRecord{.relativePath = p, .kind = BackupEntryKind::directory}}),
          snapshot("s2", 2,
                   {BackupFileRecord{.relativePath = p, .kind = BackupEntryKind::symlink, .sha256 = "L"},
                    file(p, 3, "F1"), file(p, 4, "F2")})},
         {{"s2", "F1", nullopt}}},
        {"case-sensitive path", {snapshot("s1", 1, {file("docs/A.TXT", 1, "x")})}, {}},
        {"equal dates keep input order",
         {snapshot("later-in-input", 1, {file(p, 2, "B")}), snapshot("first", 0, {file(p, 1, "A")}),
          snapshot("tie", 1, {file(p, 3, "C")})},
         {{"tie", "C", 1}, {"later-in-input", "B", 1}, {"first", "A", nullopt}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brief(FVT::versions(p, c.manifests)), c.expected) << c.name;
        // The feed form opens each manifest once on several threads and must agree.
        SnapshotManifestFeed feed;
        for (const auto& m : c.manifests) feed.snapshotIDs.push_back(m.id);
        // Captures the case by reference and only reads it, which matters because the feed may
        // call this from several threads at once.
        feed.load = [&](const std::string& id) -> std::optional<BackupSnapshotManifest> {
            for (const auto& m : c.manifests)
                if (m.id == id) return m;
            return nullopt;
        };
        feed.parallelism = 3;
        EXPECT_EQ(FVT::versions(p, feed), FVT::versions(p, c.manifests)) << c.name;
    }
}

TEST(VersionTimeline, EntryCarriesSnapshotFactsAndIdentity) {
    const auto entries = FVT::versions("r/x", std::vector{snapshot("s9", 4, {file("r/x", 7, "abc")}, true)});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].snapshotDate, day(4));
    EXPECT_TRUE(entries[0].snapshotIsPinned);
    EXPECT_EQ(entries[0].record, file("r/x", 7, "abc"));
    // The identity joins the snapshot ID and the content hash.
    EXPECT_EQ(entries[0].id(), "s9:abc");
}

// A diff line without its id, which is checked on its own while converting.
struct L {
    K kind;
    std::optional<std::int64_t> oldLine;
    std::optional<std::int64_t> newLine;
    std::string text;
    bool operator==(const L&) const = default;
};

std::ostream& operator<<(std::ostream& os, const L& l) {
    // Line numbers start at 1, so a printed 0 stands for a side on which the line does not exist.
    return os << rawValue(l.kind) << " " << l.oldLine.value_or(0) << "/" << l.newLine.value_or(0) << " '" << l.text << "'";
}

std::vector<L> lines(const std::vector<TextDiffLine>& diff) {
    std::vector<L> out;
    for (std::size_t i = 0; i < diff.size(); ++i) {
        // The ids must run from 0 without gaps, in the order the lines are shown.
        EXPECT_EQ(diff[i].id, static_cast<std::int64_t>(i));
        out.push_back({diff[i].kind, diff[i].oldLineNumber, diff[i].newLineNumber, diff[i].text});
    }
    return out;
}

TEST(LineDiff, SplittingTiesAndNumbering) {
    struct Case {
        const char* name;
        // Some literals in the cases are split because a hex escape takes in every hex digit that
        // follows: "\x85" joined to "e" would be read as one longer escape.
        std::string older;
        std::string newer;
        std::vector<L> expected;
    };
    // A break separates lines, so "a\n" is two lines, the second empty, and an empty text is one
    // empty line. CR and LF each end a line, which puts an empty one between them. For the swapped
    // lines, keeping x or keeping y is equally long; the tie is settled by removing from the older
    // text first, so y stays. In the last case the shared start uses up both older lines, and the
    // shared end must not claim them again.
    const std::vector<Case> cases = {
        {"identical", "x\ny", "x\ny", {{K::unchanged, 1, 1, "x"}, {K::unchanged, 2, 2, "y"}}},
        {"line added before final break",
         "a\n",
         "a\nb\n",
         {{K::unchanged, 1, 1, "a"}, {K::added, nullopt, 2, "b"}, {K::unchanged, 2, 3, ""}}},
        {"empty older text", "", "hello", {{K::removed, 1, nullopt, ""}, {K::added, nullopt, 1, "hello"}}},
        {"swapped lines",
         "x\ny",
         "y\nx",
         {{K::removed, 1, nullopt, "x"}, {K::unchanged, 2, 1, "y"}, {K::added, nullopt, 2, "x"}}},
        {"replaced line shows removed before added",
         "a\nold\nz",
         "a\nnew\nz",
         {{K::unchanged, 1, 1, "a"}, {K::removed, 2, nullopt, "old"}, {K::added, nullopt, 2, "new"}, {K::unchanged, 3, 3, "z"}}},
        {"CR LF leaves an empty line between",
         "a\r\nb",
         "a\nb",
         {{K::unchanged, 1, 1, "a"}, {K::removed, 2, nullopt, ""}, {K::unchanged, 3, 2, "b"}}},
        {"every newline-set character ends a line",
         "a\vb\fc\rd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g",
         "a\nb\nc\nd\ne\nf\ng",
         {{K::unchanged, 1, 1, "a"}, {K::unchanged, 2, 2, "b"}, {K::unchanged, 3, 3, "c"}, {K::unchanged, 4, 4, "d"},
          {K::unchanged, 5, 5, "e"}, {K::unchanged, 6, 6, "f"}, {K::unchanged, 7, 7, "g"}}},
        {"canonically equivalent lines are equal; the older copy is shown",
         "caf\x65\xCC\x81\nend",
         "caf\xC3\xA9\nend",
         {{K::unchanged, 1, 1, "caf\x65\xCC\x81"}, {K::unchanged, 2, 2, "end"}}},
        {"prefix and suffix never overlap",
         "a\na",
         "a\na\na",
         {{K::unchanged, 1, 1, "a"}, {K::unchanged, 2, 2, "a"}, {K::added, nullopt, 3, "a"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(FVT::computeLineDiff(c.older, c.newer)), c.expected) << c.name;
}

std::string numbered(const std::string& prefix, int count) {
    std::string out;
    // No break follows the last line, since that would add an empty line to the count; a count of
    // 3 gives "o0\no1\no2".
    for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + (i + 1 < count ? "\n" : "");
    return out;
}

TEST(LineDiff, MiddleAboveTheCellLimitBecomesTwoBlocks) {
    // The shared first and last lines are cut off before the table size is judged.
    const auto atLimit = FVT::computeLineDiff("top\n" + numbered("o", 500) + "\nend", "top\n" + numbered("n", 500) + "\nend");
    // One more older line makes the middle 501 x 500 = 250500 cells, against 250000 at the limit.
    // The sizes expected below are the two middles plus the shared first and last lines: 500 + 500
    // + 2 and 501 + 500 + 2.
    const auto overLimit = FVT::computeLineDiff("top\n" + numbered("o", 501) + "\nend", "top\n" + numbered("n", 500) + "\nend");
    ASSERT_EQ(atLimit.size(), 1002u);
    ASSERT_EQ(overLimit.size(), 1003u);
    // With nothing in common both come out as removed then added; the fallback's shape is checked
    // exactly, and the table is told apart below by a line common to both middles.
    for (std::size_t i = 0; i < 501; ++i) {
        EXPECT_EQ(overLimit[1 + i].kind, K::removed);
        EXPECT_EQ(overLimit[1 + i].oldLineNumber, static_cast<std::int64_t>(i + 2));
    }
    for (std::size_t k = 0; k < 500; ++k) {
        // The added block starts after the shared line and 501 removed ones, at index 502.
        EXPECT_EQ(overLimit[502 + k].kind, K::added);
        EXPECT_EQ(overLimit[502 + k].newLineNumber, static_cast<std::int64_t>(k + 2));
    }
    EXPECT_EQ(overLimit.back().kind, K::unchanged);
    EXPECT_EQ(overLimit.back().oldLineNumber, 503);

    // A line common to both middles is found by the table at 500 x 500 and missed past the limit.
    const auto tableDiff = FVT::computeLineDiff(numbered("o", 250) + "\nshared\n" + numbered("p", 249),
                                                numbered("n", 250) + "\nshared\n" + numbered("q", 249));
    // Nothing is shared at either end here, so the middles are the whole texts: 250 + 1 + 249 =
    // 500 lines each.
    EXPECT_EQ(std::count_if(tableDiff.begin(), tableDiff.end(), [](const TextDiffLine& l) { return l.kind == K::unchanged; }), 1);
    const auto blockDiff = FVT::computeLineDiff(numbered("o", 251) + "\nshared\n" + numbered("p", 249),
                                                numbered("n", 250) + "\nshared\n" + numbered("q", 249));
    // With 501 older lines the shared line is no longer recognised and shows up in both blocks,
    // once removed and once added.
    EXPECT_EQ(std::count_if(blockDiff.begin(), blockDiff.end(), [](const TextDiffLine& l) { return l.kind == K::unchanged; }), 0);
}

TEST(LineDiff, ComparesOnlyTheFirst1500Lines) {
    const auto diff = FVT::computeLineDiff(numbered("l", 1600), numbered("l", 1499) + "\nchanged\n" + numbered("m", 100));
    std::int64_t largest = 0;
    // A missing number counts as 0 and so cannot affect the maximum.
    for (const auto& l : diff) largest = std::max({largest, l.oldLineNumber.value_or(0), l.newLineNumber.value_or(0)});
    EXPECT_EQ(largest, 1500);
    ASSERT_EQ(diff.size(), 1501u);
    EXPECT_EQ(diff[1499].kind, K::removed);
    EXPECT_EQ(diff[1499].text, "l1499");
    EXPECT_EQ(diff[1500].kind, K::added);
    EXPECT_EQ(diff[1500].text, "changed");
}

TEST(LineDiff, KindRawValues) {
    for (auto kind : {K::unchanged, K::added, K::removed}) EXPECT_EQ(textDiffLineKindFromRawValue(rawValue(kind)), kind);
    // Raw names are matched with their case, and an unknown one gives nullopt.
    EXPECT_EQ(textDiffLineKindFromRawValue("Added"), nullopt);
}

}  // namespace
}  // namespace vael

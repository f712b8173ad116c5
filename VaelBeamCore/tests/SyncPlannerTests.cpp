/*
 * Feeds the sync planner hand-made listings of two panes and checks which action, byte count and
 * reason each path gets, and in what order the items come. Flat plans take the entries of one
 * folder, recursive plans take nodes that carry a relative path. The builders share one default
 * date, so a case differs just in what it spells out, and the flattening helpers turn a plan into
 * strings that one comparison can check whole. The paths under /pane are made up and no file is
 * created for them.
 */
#include "VaelBeamCore/Transfer/DualPaneSyncPlanner.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace vael;
using std::chrono::milliseconds;

namespace {

constexpr auto L2R = SyncDirectionMode::mirrorLeftToRight;
constexpr auto R2L = SyncDirectionMode::mirrorRightToLeft;
constexpr auto TWO = SyncDirectionMode::twoWayUpdate;

// An instant `ms` after a fixed base, so that cases can sit on both sides of the two-second limit
// exactly: at(1999) still counts as the time of at(0), at(2000) does not.
Date at(std::int64_t ms) { return Date(milliseconds(1'700'000'000'000 + ms)); }

// Two entries made without a date are equally old, because both get at(0). Pass std::nullopt for a
// side that knows no date.
BeamFileEntry file(std::string name, std::int64_t size, std::optional<Date> modified = at(0)) {
    return {name, "/pane/" + name, false, size, modified, std::nullopt, std::nullopt};
}

// The entry's name is the whole relative path here: node("docs/z.txt") holds an entry named
// "docs/z.txt", not "z.txt".
RelativeFileNode node(const std::string& path, std::int64_t size = 1, std::optional<Date> modified = at(0)) {
    return {path, file(path, size, modified)};
}

std::vector<std::string> names(const std::vector<SyncPlanItem>& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan) out.push_back(item.relativeName());
    return out;
}

// An id is the action's raw value, a colon and the relative name, as in "identicalSkip:a.txt", so
// comparing ids checks action, path and order at once.
std::vector<std::string> ids(const std::vector<SyncPlanItem>& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan) out.push_back(item.id());
    return out;
}

}  // namespace

// Each row puts at most one file on each side and must give exactly one item; a file that needs
// nothing still appears, as identicalSkip.
TEST(SyncPlanner, DecisionTableForEveryModeAndSituation) {
    const std::optional<BeamFileEntry> none;
    // The left file that most rows measure against: 10 bytes, dated at(0).
    const auto L = file("a.txt", 10, at(0));
    const struct {
        const char* what;
        std::optional<BeamFileEntry> left, right;
        SyncDirectionMode mode;
        bool deleteOrphans;
        SyncActionKind action;
        // The size of the side that is copied from, and 0 for deletions and skips. With 10 bytes
        // left and 12 right, mirroring left moves 10 and mirroring right moves 12.
        std::int64_t bytes;
        const char* reason;
    } cases[] = {
        {"left only, mirror left", L, none, L2R, true, SyncActionKind::copyLeftToRight, 10, "Missing on Right"},
        {"left only, mirror right, deleting", L, none, R2L, true, SyncActionKind::deleteOnLeft, 0, "Orphan on Left"},
        {"left only, mirror right, keeping", L, none, R2L, false, SyncActionKind::identicalSkip, 0, "Kept on Left"},
        {"left only, two-way never deletes", L, none, TWO, true, SyncActionKind::copyLeftToRight, 10, "Missing on Right"},
        {"right only, mirror left, deleting", none, file("a.txt", 7), L2R, true, SyncActionKind::deleteOnRight, 0,
         "Orphan on Right"},
        {"right only, mirror left, keeping", none, file("a.txt", 7), L2R, false, SyncActionKind::identicalSkip, 0,
         "Kept on Right"},
        {"right only, mirror right", none, file("a.txt", 7), R2L, true, SyncActionKind::copyRightToLeft, 7,
         "Missing on Left"},
        {"right only, two-way", none, file("a.txt", 7), TWO, true, SyncActionKind::copyRightToLeft, 7, "Missing on Left"},
        {"1.5 s apart is identical", L, file("a.txt", 10, at(1500)), L2R, true, SyncActionKind::identicalSkip, 0,
         "Identical"},
        {"just under 2 s is identical", L, file("a.txt", 10, at(1999)), TWO, true, SyncActionKind::identicalSkip, 0,
         "Identical"},
        {"2 s apart: the mirrored side wins though older", L, file("a.txt", 10, at(2000)), L2R, false,
         SyncActionKind::copyLeftToRight, 10, "Newer on Left"},
        {"2 s apart, two-way: the newer right wins", L, file("a.txt", 10, at(2000)), TWO, false,
         SyncActionKind::copyRightToLeft, 10, "Newer on Right"},
        {"mirror right, dates differ", L, file("a.txt", 10, at(-5000)), R2L, false, SyncActionKind::copyRightToLeft, 10,
         "Newer on Right"},
        {"sizes differ, mirror left", L, file("a.txt", 12), L2R, false, SyncActionKind::copyLeftToRight, 10,
         "Size changed"},
        {"sizes differ, mirror right", L, file("a.txt", 12), R2L, false, SyncActionKind::copyRightToLeft, 12,
         "Size changed"},
        {"sizes differ at one time, two-way: left wins the tie", L, file("a.txt", 12), TWO, false,
         SyncActionKind::copyLeftToRight, 10, "Newer on Left"},
        {"no dates on either side, same size", file("a.txt", 4, std::nullopt), file("a.txt", 4, std::nullopt), L2R,
         false, SyncActionKind::identicalSkip, 0, "Identical"},
        {"a missing date is the distant past", file("a.txt", 4, std::nullopt), file("a.txt", 4), TWO, false,
         SyncActionKind::copyRightToLeft, 4, "Newer on Right"},
        {"only the right lacks a date", file("a.txt", 4), file("a.txt", 4, std::nullopt), TWO, false,
         SyncActionKind::copyLeftToRight, 4, "Newer on Left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BeamFileEntry> left, right;
        if (c.left) left.push_back(*c.left);
        if (c.right) right.push_back(*c.right);
        // The empty pattern list keeps exclusion out of these cases.
        const auto plan = DualPaneSyncPlanner::plan(left, right, c.mode, c.deleteOrphans, {});
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].action(), c.action);
        EXPECT_EQ(plan[0].bytesToTransfer(), c.bytes);
        EXPECT_EQ(plan[0].reason(), c.reason);
        // The item carries both entries unchanged, and an orphan's missing side stays empty.
        EXPECT_EQ(plan[0].leftEntry(), c.left);
        EXPECT_EQ(plan[0].rightEntry(), c.right);
        EXPECT_EQ(plan[0].id(), std::string(rawValue(c.action)) + ":a.txt");
    }
}

// Both inputs are unsorted, and the merged plan must be sorted ignoring case with digits compared
// as numbers: "file2.txt" comes before "file10.txt", though plain text order would put it after.
TEST(SyncPlanner, PathsComeInTheFileManagersOrderWithCodePointTies) {
    const auto plan = DualPaneSyncPlanner::planRecursive(
        {node("file10.txt"), node("B.txt"), node("docs/z.txt"), node("a.txt")},
        {node("file2.txt"), node("A.txt"), node("docs/Y.txt")}, TWO, false);
    // "A.txt" and "a.txt" are two paths that order equal ignoring case: code points decide.
    EXPECT_EQ(names(plan), (std::vector<std::string>{"A.txt", "a.txt", "B.txt", "docs/Y.txt", "docs/z.txt", "file2.txt",
                                                     "file10.txt"}));
    // Two empty listings give an empty plan even with deletion on.
    EXPECT_TRUE(DualPaneSyncPlanner::planRecursive({}, {}, L2R, true).empty());
}

// The same visible name in two byte spellings must pair up. Taken as two paths, a deleting mirror
// would copy the left file and treat the right one as an orphan.
TEST(SyncPlanner, CanonicallyEquivalentSpellingsAreOnePath) {
    const std::string composed = "caf\xC3\xA9.txt";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81.txt";  // e + combining acute
    // Equal sizes and dates 500 ms apart, within the tolerance, so the pair has nothing to copy.
    const auto plan =
        DualPaneSyncPlanner::planRecursive({node(composed, 5)}, {node(decomposed, 5, at(500))}, L2R, true);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].action(), SyncActionKind::identicalSkip);
    // The item is named after the left spelling, while the right entry keeps its own path, which
    // is the one that exists on that side.
    EXPECT_EQ(plan[0].relativeName(), composed);
    EXPECT_EQ(plan[0].rightEntry()->path, "/pane/" + decomposed);
}

TEST(SyncPlanner, TwoSpellingsOnOneSideAreBothKeptAndNeverDeleted) {
    const std::string composed = "caf\xC3\xA9.txt";
    const std::string decomposed = "cafe\xCC\x81.txt";
    // The right holds both spellings as distinct files; the left only the composed one.
    const std::vector<RelativeFileNode> left{node(composed, 5)};
    // The sizes tell the two apart: 9 bytes for the decomposed spelling, 5 for the composed one
    // that matches the left.
    const std::vector<RelativeFileNode> right{node(decomposed, 9), node(composed, 5)};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        auto r = right;
        if (reversed) std::reverse(r.begin(), r.end());
        // Deletion is on, yet the spelling without an exact partner is kept: it is canonically the
        // same name as a file the left does have, so it is no orphan.
        const auto mirror = DualPaneSyncPlanner::planRecursive(left, r, L2R, true);
        // Deterministic whatever the input order: code points decide between the spellings.
        EXPECT_EQ(ids(mirror), (std::vector<std::string>{"identicalSkip:" + decomposed, "identicalSkip:" + composed}));
        EXPECT_EQ(mirror[0].reason(), "Kept on Right");
        EXPECT_EQ(mirror[0].rightEntry()->sizeBytes, 9);
        EXPECT_EQ(mirror[1].reason(), "Identical");
    }
    // Mirroring the other way, the extra spelling is on the source side and is copied like a
    // missing file.
    const auto back = DualPaneSyncPlanner::planRecursive(left, right, R2L, true);
    EXPECT_EQ(ids(back), (std::vector<std::string>{"copyRightToLeft:" + decomposed, "identicalSkip:" + composed}));
}

TEST(SyncPlanner, FlatPlansLeaveOutFoldersAndExcludedNames) {
    auto folder = file("only-left-folder", 0);
    // A flat plan drops this entry because of the flag, whatever its name.
    folder.isDirectory = true;
    const std::vector<BeamFileEntry> left{folder, file(".ds_store", 1), file("x.TMP", 1), file("keep.txt", 1),
                                          file("a.tar.gz", 1), file("a.gz", 1)};
    // Matching ignores case, the blank pattern excludes nothing, and "*.tar.gz" takes "a.tar.gz"
    // but leaves "a.gz".
    const auto plan = DualPaneSyncPlanner::plan(left, {}, L2R, false, {".DS_Store", "   ", "*.tmp", "*.tar.gz"});
    EXPECT_EQ(names(plan), (std::vector<std::string>{"a.gz", "keep.txt"}));
    // Without patterns five of the six entries remain: just the folder is left out.
    EXPECT_EQ(names(DualPaneSyncPlanner::plan(left, {}, L2R, false, {})).size(), 5u);
}

// A pattern is trimmed and compared ignoring case. A star counts as a wildcard in the leading
// "*.ext" form, where it may stand for nothing, so "*.tmp" takes ".tmp". Elsewhere or alone it is
// a plain character: "node_*" takes just a file of that very name. A pattern without a wildcard
// must equal the whole name given, so ".git" does not take "docs/.git".
TEST(SyncPlanner, ExclusionPatterns) {
    const struct {
        const char* name;
        std::vector<std::string> patterns;
        bool excluded;
    } cases[] = {
        {".DS_Store", {".ds_store"}, true},
        {"NODE_MODULES", {" node_modules\n"}, true},
        {"x.TMP", {"*.tmp"}, true},
        {".tmp", {"*.tmp"}, true},
        {"xtmp", {"*.tmp"}, false},
        {"a.tar.gz", {"*.tar.gz"}, true},
        {"a.gz", {"*.tar.gz"}, false},
        {"node_modules2", {"node_*"}, false},
        {"node_*", {"node_*"}, true},
        {"anything", {"*"}, false},
        {"*", {"*"}, true},
        {"anything", {"", "  \t"}, false},
        {"docs/.git", {".git"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DualPaneSyncPlanner::shouldExclude(c.name, c.patterns), c.excluded) << c.name;
}

/*
 * Checks the search over the files of many snapshots: which paths a query matches, how hits are
 * ordered and cut, and what each hit says about its newest revision. The table test runs every
 * query twice, over manifests in memory and over a feed made from them, and the two must give
 * equal hits. Whether a path counts as deleted is judged against the newest snapshot alone.
 */
#include "HistoryFixtures.hpp"

#include "VaelBackupCore/History/GlobalVaultSearchEngine.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using namespace historytest;
namespace Search = GlobalVaultSearchEngine;

// The part of a hit the tables compare; the remaining fields are checked in a test of their own.
struct Brief {
    std::string path;
    std::string latestSnapshotID;
    bool exists;
    std::int64_t revisions;
    bool operator==(const Brief&) const = default;
};

// Lets a failed comparison print readable hits.
std::ostream& operator<<(std::ostream& os, const Brief& b) {
    return os << b.path << "@" << b.latestSnapshotID << (b.exists ? " present " : " deleted ") << b.revisions;
}

std::vector<Brief> brief(const std::vector<GlobalVaultSearchHit>& hits) {
    std::vector<Brief> out;
    for (const auto& h : hits) out.push_back({h.relativePath, h.latestSnapshotID, h.existsInLatestSnapshot, h.revisionCount});
    return out;
}

// Newest is s3. Gone.tmp left after s2, old/notes.txt after s1; a.txt changes A, B, A.
const std::vector<BackupSnapshotManifest> vault = {
    snapshot("s2", 2, {file("Home/a.txt", 2, "B"), file("Home/Gone.tmp", 4, "G"), folder("Home/Docs"), file("Home/Docs/x.TMP", 1, "X")}),
    snapshot("s3", 3, {file("Home/a.txt", 1, "A"), folder("Home/Docs"), file("Home/Docs/x.TMP", 1, "X")}),
    snapshot("s1", 1, {file("Home/a.txt", 1, "A"), file("Home/old/notes.txt", 3, "N"), file("Home/Gone.tmp", 4, "G0")}),
};

TEST(VaultSearch, MatchingOrderingAndLimits) {
    struct Case {
        const char* name;
        std::string query;
        bool deletedOnly;
        std::size_t limit;
        std::vector<Brief> expected;
    };
    // The manifests are listed as s2, s3, s1, so the order of results has to come from their
    // dates. In the first case the two deleted paths lead, s2 before s1; the two from s3 tie and
    // fall back to the path, where "D" sorts before "a". a.txt went A, B, A yet counts 2
    // revisions: a content that returns is not counted again.
    const std::vector<Case> cases = {
        {"empty query lists every file, deleted first then newer, ties by path",
         "  \n",
         false,
         250,
         {{"Home/Gone.tmp", "s2", false, 2},
          {"Home/old/notes.txt", "s1", false, 1},
          {"Home/Docs/x.TMP", "s3", true, 1},
          {"Home/a.txt", "s3", true, 2}}},
        {"limit cuts after ordering", "", false, 2, {{"Home/Gone.tmp", "s2", false, 2}, {"Home/old/notes.txt", "s1", false, 1}}},
        {"limit 0", "", false, 0, {}},
        {"case is ignored", "GONE", false, 250, {{"Home/Gone.tmp", "s2", false, 2}}},
        {"substring matches folder names", "old/", false, 250, {{"Home/old/notes.txt", "s1", false, 1}}},
        {"folders are never hits", "docs", false, 250, {{"Home/Docs/x.TMP", "s3", true, 1}}},
        {"wildcard by name at any depth", "*.tmp", false, 250, {{"Home/Gone.tmp", "s2", false, 2}, {"Home/Docs/x.TMP", "s3", true, 1}}},
        {"wildcard with a slash matches the whole path from its start", "docs/*", false, 250, {}},
        {"whole-path wildcard", "home/*/x.tmp", false, 250, {{"Home/Docs/x.TMP", "s3", true, 1}}},
        {"question mark is a wildcard", "?.txt", false, 250, {{"Home/a.txt", "s3", true, 2}}},
        {"deleted only skips paths of the newest snapshot",
         "",
         true,
         250,
         {{"Home/Gone.tmp", "s2", false, 2}, {"Home/old/notes.txt", "s1", false, 1}}},
    };
    for (const auto& c : cases) {
        const auto hits = Search::search(c.query, vault, c.deletedOnly, c.limit);
        EXPECT_EQ(brief(hits), c.expected) << c.name;
        // Compares whole hits, so the feed form must also agree on the fields that brief leaves
        // out.
        EXPECT_EQ(Search::search(c.query, feedOf(vault), c.deletedOnly, c.limit), hits) << c.name;
    }
}

TEST(VaultSearch, HitDescribesTheNewestMatchingRevision) {
    const auto hits = Search::search("gone", vault, false, 250);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].fileName, "Gone.tmp");
    EXPECT_EQ(hits[0].latestSnapshotDate, day(2));
    EXPECT_EQ(hits[0].latestSizeBytes, 4);
    // Gone.tmp also exists in s1 with content G0; the record must come from s2, the newer holder.
    EXPECT_EQ(hits[0].record, file("Home/Gone.tmp", 4, "G"));
    EXPECT_EQ(hits[0].id(), "Home/Gone.tmp");
}

TEST(VaultSearch, NewestSnapshotWithoutFilesSkipsNothing) {
    auto withEmptyNewest = vault;
    // A folder is not a file, so s4 holds no files and all four paths of the older snapshots count
    // as deleted.
    withEmptyNewest.push_back(snapshot("s4", 4, {folder("Home")}));
    const auto hits = Search::search("", withEmptyNewest, true, 250);
    EXPECT_EQ(hits.size(), 4u);
    for (const auto& h : hits) EXPECT_FALSE(h.existsInLatestSnapshot) << h.relativePath;
    EXPECT_TRUE(Search::search("", std::vector<BackupSnapshotManifest>{}, false, 250).empty());
}

TEST(VaultSearch, EqualDatesKeepInputOrderForTheNewest) {
    // Both manifests are "newest"; the first in input order is taken as the newer one.
    const std::vector<BackupSnapshotManifest> tied = {
        snapshot("first", 5, {file("r/f", 1, "one")}),
        snapshot("second", 5, {file("r/f", 2, "two"), file("r/g", 1, "g")}),
    };
    const auto hits = Search::search("", tied, false, 250);
    ASSERT_EQ(hits.size(), 2u);
    // r/g is missing from "first", which is taken as the newest, so it counts as deleted and leads
    // the list despite the equal dates. r/f takes its details from "first" and has two contents.
    EXPECT_EQ(brief(hits), (std::vector<Brief>{{"r/g", "second", false, 1}, {"r/f", "first", true, 2}}));
    EXPECT_EQ(Search::search("", feedOf(tied), false, 250), hits);
}

}  // namespace
}  // namespace vael

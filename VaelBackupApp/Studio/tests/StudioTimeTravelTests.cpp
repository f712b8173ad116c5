// The Time-Travel tab's library work on a real local vault: the selected snapshot's manifest and
// the search across snapshots, each keeping only its newest request.

#include "StudioFixture.hpp"

#include <algorithm>
#include <thread>

using namespace vael;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Matches on the end of the relative path, so callers pass "/note-0.txt" with its slash: that pins
// the whole file name, where a bare "note-0.txt" would also accept a longer name ending the same
// way. A manifest without files gives false.
bool holds(const BackupSnapshotManifest& manifest, std::string_view suffix) {
    return std::any_of(manifest.files.begin(), manifest.files.end(),
                       [&](const BackupFileRecord& r) { return r.relativePath.ends_with(suffix); });
}

// Reads the published result without checking it, so a caller must first assert that
// snapshotSearch() is set. The order of the hits is kept, so comparing the names compares their
// order too.
std::vector<std::string> hitNames(const BackupStudioViewModel& vm) {
    std::vector<std::string> names;
    for (const GlobalVaultSearchHit& hit : vm.snapshotSearch()->hits) names.push_back(hit.fileName);
    return names;
}

// Two snapshots: the older holds note-0.txt, which the newer lacks; note-1.txt changed between.
struct TwoSnapshots {
    StudioFixture f;
    BackupPlan plan;
    // A constructor cannot use ASSERT_TRUE, which returns from its function, hence the EXPECT_TRUE
    // below. A fatal failure in backUp() likewise leaves only backUp(): the rest of the
    // constructor and the test still run.
    TwoSnapshots() {
        plan = f.addPlan("Docs");
        f.start();
        backUp();
        const std::filesystem::path docs = std::filesystem::path(plan.sourcePaths.front()) / "docs";
        std::filesystem::remove(docs / "note-0.txt");
        writeTextFile(docs / "note-1.txt", "changed\n");
        // Snapshot times are the wall clock's, kept to the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        backUp();
        // An idle program may still be loading the snapshot list or the manifest of the selected
        // one. Both must be in before a test reads them.
        EXPECT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots() && !f.vm->isLoadingSelectedManifest(); }));
    }
    void backUp() {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    }
    // The result is left in the view model; the return value only tells whether the search ended
    // while draining.
    bool search(const std::string& query, bool deletedOnly) {
        f.vm->searchAcrossSnapshots(query, deletedOnly);
        return f.drain([&] { return !f.vm->isSearchingSnapshots(); });
    }
};

}  // namespace

TEST(StudioTimeTravel, TheSelectedSnapshotsManifestFollowsTheSelection) {
    TwoSnapshots t;
    auto& vm = *t.f.vm;
    ASSERT_EQ(vm.snapshots().size(), 2u);
    ASSERT_TRUE(vm.selectedSnapshotManifest());

    // Nothing has been selected by hand yet: the newest snapshot, at the front of the list, is the
    // selection by default.
    EXPECT_EQ(vm.selectedSnapshotManifest()->id, vm.snapshots().front().id);
    EXPECT_FALSE(holds(*vm.selectedSnapshotManifest(), "/note-0.txt"));

    const std::string older = vm.snapshots().back().id;
    vm.selectSnapshot(older);
    // The newer manifest is not shown for the older snapshot while it loads.
    EXPECT_FALSE(vm.selectedSnapshotManifest());
    ASSERT_TRUE(t.f.drain([&] { return !vm.isLoadingSelectedManifest(); }));
    ASSERT_TRUE(vm.selectedSnapshotManifest());
    EXPECT_EQ(vm.selectedSnapshotManifest()->id, older);
    EXPECT_TRUE(holds(*vm.selectedSnapshotManifest(), "/note-0.txt"));
    EXPECT_FALSE(vm.selectedManifestError());

    // Choosing a diff base opens nothing again.
    const auto shown = vm.selectedSnapshotManifest();
    vm.setDiffBaseSnapshotID(vm.snapshots().front().id);
    // Checked without draining first, so a load started by the call above would still be under way
    // here.
    EXPECT_FALSE(vm.isLoadingSelectedManifest());
    EXPECT_EQ(vm.selectedSnapshotManifest(), shown);
}

TEST(StudioTimeTravel, ASelectionChangedTwiceShowsOnlyTheLastChoice) {
    TwoSnapshots t;
    auto& vm = *t.f.vm;
    const std::string newer = vm.snapshots().front().id;
    const std::string older = vm.snapshots().back().id;
    vm.selectSnapshot(older);
    // No drain between the two calls, so the older snapshot's load may still be outstanding when
    // this choice replaces it.
    vm.selectSnapshot(newer);
    ASSERT_TRUE(t.f.drain([&] { return !vm.isLoadingSelectedManifest(); }));
    // Gives a late answer for the older snapshot its chance to arrive; without this the test could
    // end before a wrong overwrite happens.
    t.f.executor->runPending();
    ASSERT_TRUE(vm.selectedSnapshotManifest());
    EXPECT_EQ(vm.selectedSnapshotManifest()->id, newer);
}

TEST(StudioTimeTravel, SearchFindsFilesAcrossSnapshotsAndDeletedOnes) {
    TwoSnapshots t;
    auto& vm = *t.f.vm;
    struct Case {
        std::string query;
        bool deletedOnly;
        std::vector<std::string> names;
    };
    // Matching ignores case, takes * as a wildcard and treats a blank query as an empty one.
    // "note-1" among deleted files finds nothing because note-1.txt and note-10.txt to note-19.txt
    // are all in the newest snapshot.
    const std::vector<Case> cases{
        {"note-0", false, {"note-0.txt"}},
        {"NOTE-1.TXT", false, {"note-1.txt"}},
        {"", true, {"note-0.txt"}},
        {"note-1", true, {}},
        {"*-19.txt", false, {"note-19.txt"}},
        {"   ", true, {"note-0.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(t.search(c.query, c.deletedOnly));
        ASSERT_TRUE(vm.snapshotSearch());
        // The query is published as it was typed: the three blanks come back as three blanks,
        // although they match like "".
        EXPECT_EQ(vm.snapshotSearch()->query, c.query);
        EXPECT_FALSE(vm.snapshotSearch()->error);
        EXPECT_EQ(hitNames(vm), c.names);
    }
    ASSERT_TRUE(t.search("note-1.txt", false));
    ASSERT_EQ(vm.snapshotSearch()->hits.size(), 1u);
    // One hit stands for the file in both snapshots, and its two contents count as two revisions.
    EXPECT_EQ(vm.snapshotSearch()->hits.front().revisionCount, 2);
    EXPECT_TRUE(vm.snapshotSearch()->hits.front().existsInLatestSnapshot);
    // Every file of the newest snapshot and the deleted one; the deleted one first.
    ASSERT_TRUE(t.search("", false));
    // 19 notes left in the newest snapshot and the one deleted make 20.
    EXPECT_EQ(vm.snapshotSearch()->hits.size(), 20u);
    EXPECT_EQ(vm.snapshotSearch()->hits.front().fileName, "note-0.txt");
}

TEST(StudioTimeTravel, ASearchCutAtItsLimitSaysMoreMatched) {
    StudioFixture f;
    const BackupPlan plan = f.addPlan("Docs");
    // 20 notes already, and enough more for every file to be one hit past the limit.
    const std::filesystem::path more = std::filesystem::path(plan.sourcePaths.front()) / "more";
    std::filesystem::create_directories(more);
    // defaultLimit - 19 new files and the 20 notes make defaultLimit + 1. The subtraction needs a
    // limit of at least 19, or the unsigned bound wraps to a huge count.
    for (std::size_t i = 0; i < GlobalVaultSearchEngine::defaultLimit - 19; ++i)
        writeTextFile(more / ("file-" + std::to_string(i) + ".txt"), std::to_string(i));
    f.start();
    f.vm->runBackup(plan);
    ASSERT_TRUE(f.drainUntilIdle());
    ASSERT_TRUE(f.drain([&] { return !f.vm->isLoadingSnapshots(); }));
    // Also false when no result was published, so the assertions after it can dereference
    // snapshotSearch().
    const auto search = [&](const std::string& query) {
        f.vm->searchAcrossSnapshots(query, false);
        return f.drain([&] { return !f.vm->isSearchingSnapshots(); }) && f.vm->snapshotSearch();
    };
    ASSERT_TRUE(search(""));
    EXPECT_EQ(f.vm->snapshotSearch()->hits.size(), GlobalVaultSearchEngine::defaultLimit);
    EXPECT_TRUE(f.vm->snapshotSearch()->truncated);
    // Leaves out the notes and names such as file-0.txt and file-2.txt, so the matches fit and the
    // mark of the previous search must be gone.
    ASSERT_TRUE(search("file-1"));
    EXPECT_FALSE(f.vm->snapshotSearch()->truncated);
    EXPECT_LT(f.vm->snapshotSearch()->hits.size(), GlobalVaultSearchEngine::defaultLimit);
}

TEST(StudioTimeTravel, OnlyTheNewestSearchIsPublished) {
    TwoSnapshots t;
    auto& vm = *t.f.vm;
    vm.searchAcrossSnapshots("note-0", false);
    vm.searchAcrossSnapshots("note-2", false);
    vm.searchAcrossSnapshots("note-19", false);
    ASSERT_TRUE(t.f.drain([&] { return !vm.isSearchingSnapshots(); }));
    // Whatever finishes later, the earlier searches never replace the newest one.
    t.f.executor->runPending();
    // An earlier search may still be working in the background after the first runPending(); the
    // pause lets it finish and the second call delivers what it posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.f.executor->runPending();
    ASSERT_TRUE(vm.snapshotSearch());
    EXPECT_EQ(vm.snapshotSearch()->query, "note-19");
    EXPECT_EQ(hitNames(vm), std::vector<std::string>{"note-19.txt"});
}

TEST(StudioTimeTravel, WithoutAVaultThereIsNoManifestAndTheSearchIsEmptyAtOnce) {
    StudioFixture f;
    f.addPlan("Empty");
    f.start();
    // The plan has never run, so there is no vault to list; the call must still report that it is
    // done.
    ASSERT_TRUE(f.drainCall([&](auto done) { f.vm->loadSnapshotsForPlan(*f.vm->selectedPlan(), done); }));
    EXPECT_FALSE(f.vm->selectedSnapshotManifest());
    EXPECT_FALSE(f.vm->isLoadingSelectedManifest());
    f.vm->searchAcrossSnapshots("x", true);
    // No drain before this: the empty answer has to be there when searchAcrossSnapshots() returns.
    EXPECT_FALSE(f.vm->isSearchingSnapshots());
    // A search that found nothing still publishes a result, which carries the request's
    // deletedOnly.
    ASSERT_TRUE(f.vm->snapshotSearch());
    EXPECT_TRUE(f.vm->snapshotSearch()->hits.empty());
    EXPECT_TRUE(f.vm->snapshotSearch()->deletedOnly);
}

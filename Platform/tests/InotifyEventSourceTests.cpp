/*
 * Runs the inotify source on a real folder tree in a temporary folder: a test calls watch, changes
 * files, then checks what readAvailable returns. The fixture's five folders (root, a, a/b, skip,
 * skip/deep) fix the watch counts that are expected. Reading drains the queue, so a later read in
 * the same test shows just what changed since the one before.
 */
#include "Platform/FileEvents/InotifyEventSource.hpp"
#include "testsupport/TestSupport.hpp"

#include <poll.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Compares whole strings, so a path must be spelled exactly as the source reports it.
bool holds(const std::vector<std::string>& paths, const fs::path& path) {
    return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
}

// The added slash limits the match to what lies inside the folder: for /r/a, /r/a/b counts, while
// /r/ab and /r/a itself do not.
bool anyBelow(const std::vector<std::string>& paths, const fs::path& folder) {
    return std::any_of(paths.begin(), paths.end(),
                       [&](const std::string& p) { return p.starts_with(folder.string() + "/"); });
}

// inotify queues an event while the changing call runs, so what the test did is readable at once.
class InotifySource : public ::testing::Test {
protected:
    void SetUp() override {
        // Symbolic links are resolved once here, so the watched root and the paths the tests
        // expect are built from the same string.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "a" / "b");
        fs::create_directories(root_ / "skip" / "deep");
    }

    test::TempDir dir_;
    fs::path root_;
};

}  // namespace

TEST_F(InotifySource, ReportsChangesAtAnyDepthAndSignalsItsDescriptor) {
    platform::InotifyEventSource source;
    EXPECT_TRUE(source.watch({root_.string()}, nullptr).empty());
    EXPECT_EQ(source.watchCount(), 5u);  // root, a, a/b, skip, skip/deep
    // Setting up the watches must not report the folders that were already there.
    EXPECT_TRUE(source.readAvailable().changedPaths.empty());

    test::writeTextFile(root_ / "a" / "b" / "file.txt", "x");
    // With a timeout of zero poll never waits; a result of 1 means the descriptor is already
    // readable.
    pollfd ready{source.readinessDescriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 1);
    const auto batch = source.readAvailable();
    EXPECT_TRUE(holds(batch.changedPaths, root_ / "a" / "b" / "file.txt"));
    EXPECT_FALSE(batch.overflowed);
    EXPECT_TRUE(source.readAvailable().changedPaths.empty());
}

TEST_F(InotifySource, NewFoldersAreWatchedAndTheirContentsReported) {
    platform::InotifyEventSource source;
    source.watch({root_.string()}, nullptr);
    // Everything below "new" exists before the source sees the folder's creation.
    fs::create_directories(root_ / "new" / "x" / "y");
    test::writeTextFile(root_ / "new" / "x" / "y" / "early.txt", "1");
    const auto batch = source.readAvailable();
    EXPECT_TRUE(holds(batch.changedPaths, root_ / "new"));
    EXPECT_TRUE(holds(batch.changedPaths, root_ / "new" / "x" / "y" / "early.txt"));

    // The early file had to be found by looking through the new folder, as inotify does not watch
    // subfolders by itself. This one shows that new/x/y has since received its own watch.
    test::writeTextFile(root_ / "new" / "x" / "y" / "late.txt", "2");
    EXPECT_TRUE(holds(source.readAvailable().changedPaths, root_ / "new" / "x" / "y" / "late.txt"));
}

TEST_F(InotifySource, MovedFoldersAreKnownByTheirNewPath) {
    platform::InotifyEventSource source;
    source.watch({root_.string()}, nullptr);
    fs::rename(root_ / "a", root_ / "renamed");
    // Lets the source handle the rename before the next write. An inotify watch stays with the
    // moved folder, so events from b keep arriving and the source has to put the new path on them.
    source.readAvailable();
    test::writeTextFile(root_ / "renamed" / "b" / "after.txt", "x");
    const auto batch = source.readAvailable();
    EXPECT_TRUE(holds(batch.changedPaths, root_ / "renamed" / "b" / "after.txt"));
    EXPECT_FALSE(anyBelow(batch.changedPaths, root_ / "a"));
}

TEST_F(InotifySource, SkippedFoldersGetNoWatch) {
    platform::InotifyEventSource source;
    // The filter matches skip alone, yet skip/deep goes unwatched too, because a skipped folder is
    // not entered. Of five folders, root, a and a/b remain.
    source.watch({root_.string()}, [&](std::string_view folder) { return folder == (root_ / "skip").string(); });
    EXPECT_EQ(source.watchCount(), 3u);
    test::writeTextFile(root_ / "skip" / "deep" / "ignored.txt", "x");
    test::writeTextFile(root_ / "a" / "seen.txt", "x");
    const auto batch = source.readAvailable();
    EXPECT_FALSE(anyBelow(batch.changedPaths, root_ / "skip"));
    EXPECT_TRUE(holds(batch.changedPaths, root_ / "a" / "seen.txt"));
}

TEST_F(InotifySource, RewatchingDropsChangesMadeBefore) {
    platform::InotifyEventSource source;
    source.watch({root_.string()}, nullptr);
    test::writeTextFile(root_ / "a" / "before.txt", "x");
    // The folder a stays watched, yet the event for before.txt is gone: a second watch call
    // replaces the first with its queue, and skip is now outside the watched tree.
    source.watch({(root_ / "a").string()}, nullptr);
    EXPECT_TRUE(source.readAvailable().changedPaths.empty());
    test::writeTextFile(root_ / "skip" / "outside.txt", "x");
    EXPECT_TRUE(source.readAvailable().changedPaths.empty());
}

TEST_F(InotifySource, RunningOutOfWatchesWarnsAndKeepsTheWatchedPart) {
    // The limit of two is less than the five folders, and the shortage gives one warning for the
    // call, not one per folder.
    platform::InotifyEventSource source(2);
    const auto warnings = source.watch({root_.string()}, nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Out of file-system watches: 2 folder(s)")) << warnings[0];
    EXPECT_EQ(source.watchCount(), 2u);

    // This file lies directly in the root, so the root must be among the folders that did get a
    // watch.
    test::writeTextFile(root_ / "top.txt", "x");
    EXPECT_TRUE(holds(source.readAvailable().changedPaths, root_ / "top.txt"));
    // A folder made later finds no watch left either, and says so.
    fs::create_directory(root_ / "later");
    EXPECT_EQ(source.readAvailable().warnings.size(), 1u);
}

TEST_F(InotifySource, AQueueOverflowIsReported) {
    platform::InotifyEventSource source;
    source.watch({root_.string()}, nullptr);
    // More distinct events than the kernel queues by default (16,384) before anything is read.
    for (int i = 0; i < 17000; ++i) std::ofstream(root_ / "a" / std::to_string(i));
    EXPECT_TRUE(source.readAvailable().overflowed);
    // The paths lost in an overflow cannot be read back, but the existing watches must go on
    // reporting once the queue has been drained.
    test::writeTextFile(root_ / "a" / "b" / "after.txt", "x");
    EXPECT_TRUE(holds(source.readAvailable().changedPaths, root_ / "a" / "b" / "after.txt"));
}

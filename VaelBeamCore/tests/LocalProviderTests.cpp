/*
 * Runs the local file provider against real files in temporary folders: listing, copying in both
 * directions, creating, renaming and deleting. A recurring rule is that a target changes
 * completely or not at all, so tests check the old content as well as what else lies in the folder
 * afterwards. Failures that are hard to provoke come from a file system that injects errors. Tests
 * that delete or replace folders use the home from test::trashHome() and look for the items in its
 * trash.
 */
#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/tests/BeamEntryNames.hpp"
#include "VaelBeamCore/tests/TrashHome.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::writeTextFile(p, text);
}

// Hidden names are included, so a temporary file left beside a target shows up here. Sorted
// because directory_iterator promises no order.
std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct ProgressLog {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    // The callback holds a pointer to this log, so the log must stay alive and in place for as
    // long as the provider may call it.
    BeamProgressCallback callback() {
        return [this](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
    }
};

class LocalProviderTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the test home is in place before the
    // provider is constructed and goes away after it.
    test::TestHome home_;
    test::TempDir dir_;
    LocalFileProvider provider_{"This Computer"};
};

}  // namespace

TEST_F(LocalProviderTest, ListsWithoutHiddenItems) {
    for (const char* file : {"a2", ".hidden"}) write(dir_ / file, "12345");
    for (const char* folder : {"alpha", ".git"}) fs::create_directory(dir_ / folder);

    // The extra slash at the end must not show up as a double slash in the paths of the entries.
    const auto entries = provider_.listDirectory(dir_.path().string() + "/");
    // Folders come before files: by name alone "a2" would precede "alpha".
    EXPECT_EQ(test::entryNames(entries), (std::vector<std::string>{"alpha", "a2"}));

    const auto& folder = entries[0];
    EXPECT_TRUE(folder.isDirectory);
    EXPECT_EQ(folder.sizeBytes, 0);
    EXPECT_EQ(folder.path, (dir_.path() / "alpha").string());
    const auto& file = entries[1];
    EXPECT_FALSE(file.isDirectory);
    EXPECT_EQ(file.sizeBytes, 5);
    EXPECT_EQ(file.path, (dir_.path() / "a2").string());
    // Must hold before the next line dereferences the optional.
    ASSERT_TRUE(file.modifiedAt);
    EXPECT_LT(std::chrono::abs(*file.modifiedAt - std::chrono::system_clock::now()), std::chrono::minutes(5));
    EXPECT_FALSE(file.permissions);
    EXPECT_FALSE(file.eTag);
}

TEST_F(LocalProviderTest, ListingAFileFails) {
    write(dir_ / "plain.txt", "x");
    EXPECT_THROW(provider_.listDirectory((dir_ / "plain.txt").string()), fs::filesystem_error);
}

TEST_F(LocalProviderTest, UploadReplacesTheFileKeepsItsModeAndIgnoresTheDigest) {
    write(dir_ / "local.sh", "#!/bin/sh\n");
    // Gives the source mode 0740, which the target must end up with.
    fs::permissions(dir_ / "local.sh", fs::perms::owner_all | fs::perms::group_read);
    write(dir_ / "remote/run.sh", "old");

    ProgressLog progress;
    provider_.uploadFile(dir_ / "local.sh", (dir_ / "remote/run.sh").string(), std::string(64, '0'),
                         progress.callback());
    EXPECT_EQ(test::readTextFile(dir_ / "remote/run.sh"), "#!/bin/sh\n");
    // The mode comes from the uploaded file, not from the one it replaced.
    EXPECT_EQ(fs::status(dir_ / "remote/run.sh").permissions(), fs::perms::owner_all | fs::perms::group_read);
    // The script is 10 bytes long, and the copy reports once, at the end, with done equal to
    // total.
    EXPECT_EQ(progress.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{10, 10}}));
}

TEST_F(LocalProviderTest, ByteTransfersGoThroughPrivateFilesThatDoNotStay) {
    // Sends temporary files into a folder inside dir_, where the last check of this test can see
    // whether any stayed behind.
    const test::ScopedEnv tmpdir("TMPDIR", (dir_.path() / "tmp").string());
    fs::create_directories(dir_.path() / "tmp");
    // Calls go through the base class, as they do in code that does not know which kind of storage
    // it uses.
    const BeamStorageProvider& any = provider_;
    EXPECT_TRUE(any.replacesWholeOnUpload());
    // A path without a slash has "." as its parent, and a slash at the end is ignored, so
    // "/vault/" gives "/".
    EXPECT_EQ(any.parentPath("vault"), ".");
    EXPECT_EQ(any.parentPath("/vault/"), "/");
    EXPECT_EQ(any.parentPath("a/b/c"), "a/b");

    any.uploadBytes(toBytes("hello"), (dir_.path() / "out" / "hello.txt").string());
    EXPECT_EQ(test::readTextFile(dir_.path() / "out" / "hello.txt"), "hello");
    // The second argument is an inclusive limit. Five bytes fit a limit of 5; with a limit of 4
    // the result is empty rather than cut off, and a missing file throws instead.
    EXPECT_EQ(any.downloadBytes((dir_.path() / "out" / "hello.txt").string(), 5), toBytes("hello"));
    EXPECT_EQ(any.downloadBytes((dir_.path() / "out" / "hello.txt").string(), 4), std::nullopt);
    EXPECT_ANY_THROW(any.downloadBytes((dir_.path() / "out" / "missing.txt").string(), 5));
    // Holds after a successful, an oversized and a failed download alike.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

TEST_F(LocalProviderTest, CopiesLongNamesAndWholeFolders) {
    // Many file systems allow 255 bytes in a name. A temporary name formed by adding more than a
    // few characters to this one would be too long, and the copy would fail.
    const std::string longName(250, 'n');
    write(dir_ / "src" / longName, "long");
    provider_.uploadFile(dir_ / "src" / longName, (dir_ / "dst" / longName).string());
    EXPECT_EQ(test::readTextFile(dir_ / "dst" / longName), "long");

    write(dir_ / "tree/a.txt", "a");
    write(dir_ / "tree/sub/b.txt", "b");
    // A plain file sits where the folder is to go, and must give way to it.
    write(dir_ / "out/tree", "a file in the way");
    provider_.downloadFile((dir_ / "tree").string(), dir_ / "out/tree");
    EXPECT_EQ(test::readTextFile(dir_ / "out/tree/sub/b.txt"), "b");
    EXPECT_EQ(folderContents(dir_ / "out"), std::vector<std::string>{"tree"});
}

// A copy that fails anywhere on its way to disk (a full disk, an I/O error, a failed sync or
// rename) leaves the old file and nothing else, also for root.
TEST_F(LocalProviderTest, CopyFailingAtAnyStepKeepsTheOldFile) {
    using Call = test::FaultInjectingFileSystem::Call;
    write(dir_ / "src/new.txt", "new content");
    write(dir_ / "dest/data.txt", "old content");
    // The steps a copy passes through, from creating the new file to renaming it over the old one.
    // Each is paired with the error code that the caller must get back unchanged.
    const struct {
        Call call;
        int err;
    } cases[] = {{Call::createFile, ENOSPC}, {Call::write, ENOSPC}, {Call::write, EIO},
                 {Call::sync, EIO},         {Call::close, EIO},     {Call::rename, EIO}};
    for (const auto& c : cases) {
        // A new one for each case, so that neither call counts nor armed failures carry over from
        // the case before.
        test::FaultInjectingFileSystem faulty;
        const LocalFileProvider provider("This Computer", faulty);
        // The first call of this kind fails with the given error.
        faulty.failNth(c.call, 1, c.err);
        try {
            provider.uploadFile(dir_ / "src/new.txt", (dir_ / "dest/data.txt").string());
            ADD_FAILURE() << "the copy reported success";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.err);
        }
        EXPECT_EQ(test::readTextFile(dir_ / "dest/data.txt"), "old content");
        // The only name left is the old file's, so the unfinished copy has been removed too.
        EXPECT_EQ(folderContents(dir_ / "dest"), std::vector<std::string>{"data.txt"});
    }
    // The same copy without a fault. It shows that the failures above came from the injected
    // errors, and that the data is synced at least once on the way.
    test::FaultInjectingFileSystem working;
    LocalFileProvider("This Computer", working).uploadFile(dir_ / "src/new.txt", (dir_ / "dest/data.txt").string());
    EXPECT_EQ(test::readTextFile(dir_ / "dest/data.txt"), "new content");
    EXPECT_GE(working.calls(Call::sync), 1);
}

TEST_F(LocalProviderTest, TargetFolderMovedAwayMidCopyFailsAndKeepsTheOldFile) {
    // A FIFO as the source holds the copy open until the test has moved the target folder.
    const fs::path fifo = dir_ / "slow-source";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write(dir_ / "dest/data.bin", "old content");

    // Written by the copier thread and read only after join, so it needs no lock. An exception
    // that left the thread function would end the process, which is why it is carried over this
    // way.
    std::exception_ptr failure;
    std::thread copier([&] {
        try {
            provider_.downloadFile(fifo.string(), dir_ / "dest/data.bin");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    {
        std::ofstream writer(fifo);  // opens once the copier reads
        writer << "new content, first half";
        writer.flush();
        // The writer still has the FIFO open, so the copier has not yet seen the end of its source
        // and cannot have finished.
        fs::rename(dir_ / "dest", dir_ / "moved");
        writer << " and second half";
    }
    // The writer was closed at the end of the block above. Without that the copier would keep
    // waiting for more data and this join would never return.
    copier.join();

    // Rethrowing a null exception_ptr is undefined, so the test stops here if the copy succeeded.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), fs::filesystem_error);
    EXPECT_EQ(test::readTextFile(dir_ / "moved/data.bin"), "old content");
    EXPECT_EQ(folderContents(dir_ / "moved"), std::vector<std::string>{"data.bin"});
    // The copy must not bring the folder back under its old path.
    EXPECT_FALSE(fs::exists(dir_ / "dest"));
}

TEST_F(LocalProviderTest, CreateDirectoryMakesParentsAndAcceptsAnExistingFolder) {
    provider_.createDirectory((dir_ / "a/b/c").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    EXPECT_NO_THROW(provider_.createDirectory((dir_ / "a/b/c").string()));
    write(dir_ / "file", "x");
    // A folder that already exists is fine, but a file of that name is an error, and so is a file
    // in the place of a parent.
    EXPECT_THROW(provider_.createDirectory((dir_ / "file").string()), fs::filesystem_error);
    EXPECT_THROW(provider_.createDirectory((dir_ / "file/sub").string()), fs::filesystem_error);
}

TEST_F(LocalProviderTest, RenameNeverReplacesAnExistingItem) {
    write(dir_ / "one.txt", "1");
    write(dir_ / "two.txt", "2");
    // Caught by hand because kind and message matter as well as the type. what() puts a general
    // text in front of message().
    try {
        provider_.renameItem((dir_ / "one.txt").string(), (dir_ / "two.txt").string(), false);
        ADD_FAILURE() << "rename over an existing file succeeded";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::remoteCommandFailed);
        EXPECT_EQ(e.message(), "An item named 'two.txt' already exists.");
        EXPECT_STREQ(e.what(), "Remote operation failed: An item named 'two.txt' already exists.");
    }
    EXPECT_EQ(test::readTextFile(dir_ / "one.txt"), "1");
    EXPECT_EQ(test::readTextFile(dir_ / "two.txt"), "2");

    // The same path (a trailing slash aside) is left alone.
    EXPECT_NO_THROW(provider_.renameItem((dir_ / "one.txt").string(), (dir_ / "one.txt").string() + "/", false));
    EXPECT_EQ(test::readTextFile(dir_ / "one.txt"), "1");

    // A dangling symbolic link still occupies its name.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link");
    // A check that follows links would find nothing here and take the name for free.
    EXPECT_THROW(provider_.renameItem((dir_ / "one.txt").string(), (dir_ / "link").string(), false), BeamError);

    // A missing source surfaces as a file system error, not as the BeamError used for a name that
    // is taken.
    EXPECT_THROW(provider_.renameItem((dir_ / "ghost").string(), (dir_ / "other").string(), false),
                 fs::filesystem_error);
}

TEST_F(LocalProviderTest, RenameMovesFilesAndWholeFolders) {
    write(dir_ / "folder/inner/x.txt", "x");
    write(dir_ / "note.txt", "n");
    provider_.renameItem((dir_ / "folder").string(), (dir_ / "renamed").string(), true);
    // Moves the note into the folder under its new name, so the folder has to be renamed first.
    provider_.renameItem((dir_ / "note.txt").string(), (dir_ / "renamed/note.md").string(), false);
    EXPECT_EQ(test::readTextFile(dir_ / "renamed/inner/x.txt"), "x");
    EXPECT_EQ(test::readTextFile(dir_ / "renamed/note.md"), "n");
    EXPECT_EQ(folderContents(dir_.path()), std::vector<std::string>{"renamed"});
}

TEST_F(LocalProviderTest, TestConnectionAlwaysSucceeds) {
    EXPECT_NO_THROW(LocalFileProvider("").testConnection());
    EXPECT_EQ(provider_.displayName(), "This Computer");
}

TEST(LocalProviderTrash, MovesFilesAndWholeFoldersToTheTrash) {
    // Asked for before the provider is created, so that the deletions below go to the trash of the
    // test home and not to the user's own.
    const auto& home = test::trashHome();
    const fs::path area = home.home() / "work";
    write(area / "doomed.txt", "bye");
    write(area / "album/one.jpg", "1");
    write(area / "album/sub/two.jpg", "2");
    const LocalFileProvider provider("Local");

    provider.deleteItem((area / "doomed.txt").string(), false);
    provider.deleteItem((area / "album").string(), true);

    EXPECT_FALSE(fs::exists(area / "doomed.txt"));
    EXPECT_FALSE(fs::exists(area / "album"));
    const fs::path trash = home.dataHome() / "Trash";
    EXPECT_EQ(test::readTextFile(trash / "files/doomed.txt"), "bye");
    EXPECT_EQ(test::readTextFile(trash / "files/album/sub/two.jpg"), "2");
    // In the freedesktop trash layout, files holds the item itself and info a record named after
    // it, which is needed to restore it.
    EXPECT_TRUE(fs::exists(trash / "info/doomed.txt.trashinfo"));
}

TEST(LocalProviderTrash, AFolderWhereACopyLandsGoesToTheTrash) {
    const auto& home = test::trashHome();
    const fs::path area = home.home() / "landing";
    write(area / "src/file.txt", "new");
    write(area / "src/tree/x.txt", "x");
    // Each target has a name of its own, so the three replaced folders can be told apart in the
    // trash, where they lie side by side.
    write(area / "dst/landing-download/inner.txt", "kept by the download");
    write(area / "dst/landing-upload/inner.txt", "kept by the upload");
    write(area / "dst/landing-tree/old.txt", "kept by the folder copy");
    const LocalFileProvider provider("Local");

    // A file lands on a folder, by download and then by upload, and after that a folder lands on a
    // folder. In all three cases the old folder moves to the trash as a whole instead of being
    // deleted.
    provider.downloadFile((area / "src/file.txt").string(), area / "dst/landing-download");
    provider.uploadFile(area / "src/file.txt", (area / "dst/landing-upload").string());
    provider.downloadFile((area / "src/tree").string(), area / "dst/landing-tree");

    EXPECT_EQ(test::readTextFile(area / "dst/landing-download"), "new");
    EXPECT_EQ(test::readTextFile(area / "dst/landing-upload"), "new");
    // The new folder replaces the old one and is not merged with it: old.txt is no longer here.
    EXPECT_EQ(folderContents(area / "dst/landing-tree"), std::vector<std::string>{"x.txt"});
    const fs::path trashed = home.dataHome() / "Trash/files";
    EXPECT_EQ(test::readTextFile(trashed / "landing-download/inner.txt"), "kept by the download");
    EXPECT_EQ(test::readTextFile(trashed / "landing-upload/inner.txt"), "kept by the upload");
    EXPECT_EQ(test::readTextFile(trashed / "landing-tree/old.txt"), "kept by the folder copy");
    // Nothing else may stay next to the targets, such as a temporary copy or the old folder under
    // another name.
    EXPECT_EQ(folderContents(area / "dst"),
              (std::vector<std::string>{"landing-download", "landing-tree", "landing-upload"}));
}

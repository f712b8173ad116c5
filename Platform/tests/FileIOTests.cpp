/*
 * Exercises whole-file writes and reads, private folders, the lookup of the user's data and config
 * folders, and file locks, against the real file system in temporary folders. The write tests look
 * at the folder as well as the file, since a write that failed or finished must leave no second
 * entry there. The lock test needs two threads whose lock lifetimes overlap in a set order.
 */
#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "testsupport/TestSupport.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

TEST(PlatformFileIO, AtomicWriteReplacesWithPrivateModeAndLeavesNoTemporaries) {
    test::TempDir dir;
    const auto file = dir / "plans.json";
    auto& real = platform::FileSystem::real();
    platform::writeFileAtomically(real, file, std::string("first"));
    platform::writeFileAtomically(real, file, std::string("second"));
    EXPECT_EQ(platform::readFileText(real, file), "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PlatformFileIO, FailedWriteKeepsTheOldFile) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    auto& real = platform::FileSystem::real();
    platform::writeFileAtomically(real, file, std::string("old"));
    {
        // The new content has 20 bytes against a limit of 4, so the write cannot complete. The
        // block ends the limit before the old file is read back.
        test::FileSizeLimit tiny(4);
        EXPECT_THROW(platform::writeFileAtomically(real, file, std::string("a longer new content")), std::system_error);
    }
    EXPECT_EQ(platform::readFileText(real, file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PlatformFileIO, MissingFileReadsAsNothingAndFoldersArePrivate) {
    test::TempDir dir;
    EXPECT_FALSE(platform::readFileText(platform::FileSystem::real(), dir / "absent"));
    const auto nested = dir / "a" / "b";
    platform::createPrivateFolder(platform::FileSystem::real(), nested);
    struct stat st {};
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PlatformFolders, FollowTheEnvironmentAndIgnoreRelativeValues) {
    test::TestHome home;
    EXPECT_EQ(platform::applicationSupport(), home.dataHome());
    EXPECT_EQ(platform::configFolder(), home.configHome());
    // A relative value counts as unset, so the answer is the default below the home folder.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(platform::applicationSupport(), home.home() / ".local/share");
    test::ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(platform::configFolder(), home.home() / ".config");
}

TEST(PlatformFileLock, HoldersOfSeparateLocksOnOneFileExcludeEachOther) {
    vael::test::TempDir dir;
    const auto lockFile = dir / ".lock";
    std::atomic<bool> secondHolds{false};
    // Declared outside the block so that it is joined after first has been released; a join inside
    // would wait forever for a lock this thread still holds.
    std::thread second;
    {
        vael::platform::FileLock first(lockFile);
        struct stat st {};
        ASSERT_EQ(::stat(lockFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        second = std::thread([&] {
            vael::platform::FileLock lock(lockFile);
            secondHolds = true;
        });
        // Gives the second thread time to reach the lock. If it starts late, the check below still
        // holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(secondHolds.load());
    }
    second.join();
    EXPECT_TRUE(secondHolds.load());

    try {
        vael::platform::FileLock missing(dir / "no-such-folder" / ".lock");
        FAIL() << "no error for a lock file that cannot be created";
    } catch (const std::system_error& e) {
        // The error must carry both the system's code and the path, so that a log shows which lock
        // file failed.
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("no-such-folder/.lock"), std::string::npos) << e.what();
    }
}

// What the local backend adds to the shared contract: its folder handling, write safety,
// chunk durability, space check and the exclusive lock under concurrent acquirers.

#include "BackupErrorCapture.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <barrier>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;

std::string chunkID(const char* fan, int n) { return fan + fmt::format("{:062x}", n); }

using test::thrownBackupError;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool holdsPartFile(const fs::path& folder) {
    for (const auto& name : namesIn(folder)) {
        if (name.find(".part.") != std::string::npos) return true;
    }
    return false;
}

class RepositoryLocal : public ::testing::Test {
protected:
    test::TempDir dir_{"vael-repo-local"};
    fs::path root_ = dir_.path() / "vault";
};

TEST_F(RepositoryLocal, NewVaultAppearsOnlyWithItsFirstWriteOrLock) {
    LocalRepositoryBackend vault(dir_.path() / "a" / "." / "b" / ".." / "vault" / "");
    EXPECT_EQ(vault.displayDescription(), (dir_.path() / "a" / "vault").string());
    EXPECT_FALSE(vault.isInitialized());
    EXPECT_EQ(thrownBackupError([&] { vault.readConfig(); }),
              BackupError::repositoryNotInitialized(vault.displayDescription()));
    EXPECT_TRUE(vault.listAllChunkIDs().empty());
    EXPECT_TRUE(vault.listSnapshotIDs().empty());
    EXPECT_FALSE(vault.hasChunk(chunkID("ab", 1)));
    EXPECT_FALSE(fs::exists(dir_.path() / "a"));

    vault.acquireLock("run");
    EXPECT_EQ(namesIn(vault.rootURL()), (std::vector<std::string>{"chunks", "lock.json", "snapshots"}));
    vault.releaseLock();
    EXPECT_EQ(namesIn(vault.rootURL()), (std::vector<std::string>{"chunks", "snapshots"}));
}

TEST_F(RepositoryLocal, ChunksGetTheirNameOnlyOnceDurable) {
    const std::string a = chunkID("ab", 1), b = chunkID("cd", 2);
    {
        LocalRepositoryBackend vault(root_);
        ASSERT_TRUE(vault.writeConfig({}));
        vault.writeChunk(a, toBytes("first"));
        vault.writeChunk(b, toBytes("second"));
        // Until its batch is synced a chunk is this object's alone...
        EXPECT_TRUE(vault.hasChunk(a));
        EXPECT_EQ(vault.readChunk(a), toBytes("first"));
        EXPECT_FALSE(LocalRepositoryBackend(root_).hasChunk(a));
        EXPECT_FALSE(fs::exists(root_ / "chunks/ab" / (a + ".vbc")));

        // ...and a manifest is written only after every earlier chunk is durable and named.
        vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("manifest"));
        EXPECT_EQ(test::readTextFile(root_ / "chunks/ab" / (a + ".vbc")), "first");
        EXPECT_FALSE(holdsPartFile(root_ / "chunks/ab"));

        // An existing object is never rewritten, even with other bytes.
        vault.writeChunk(a, toBytes("other bytes"));
        vault.syncChunks();
        EXPECT_EQ(LocalRepositoryBackend(root_).readChunk(a), toBytes("first"));

        vault.writeChunk(chunkID("ef", 3), toBytes("written last"));
        vault.writeChunk(chunkID("ef", 4), toBytes("deleted before its batch"));
        vault.deleteChunk(chunkID("ef", 4));
    }
    // Giving up the object names what it still held, and nothing else is left behind.
    EXPECT_EQ(test::readTextFile(root_ / "chunks/ef" / (chunkID("ef", 3) + ".vbc")), "written last");
    EXPECT_EQ(namesIn(root_ / "chunks/ef"), (std::vector<std::string>{chunkID("ef", 3) + ".vbc"}));
    EXPECT_EQ(LocalRepositoryBackend(root_).listAllChunkIDs().size(), 3u);
}

// Read-ahead is only a hint: ids it cannot use never fail the caller, and it changes nothing a
// read returns, also for a chunk still waiting for its batch.
TEST_F(RepositoryLocal, ReadAheadPassesOverWhatItCannotUseAndChangesNoRead) {
    const std::string stored = chunkID("ab", 1), waiting = chunkID("ab", 2), absent = chunkID("ab", 3);
    LocalRepositoryBackend vault(root_);
    ASSERT_TRUE(vault.writeConfig({}));
    vault.writeChunk(stored, toBytes("stored"));
    vault.syncChunks();
    vault.writeChunk(waiting, toBytes("waiting"));
    vault.prefetchChunks({stored, waiting, absent, "not-a-chunk-id", "", stored});
    EXPECT_EQ(vault.readChunk(stored), toBytes("stored"));
    EXPECT_EQ(vault.readChunk(waiting), toBytes("waiting"));
    EXPECT_EQ(thrownBackupError([&] { vault.readChunk(absent); }), BackupError::chunkMissing(absent));
}

// A fan-out folder removed behind the object's back (another program tidying the vault) is made
// again for the next chunk that belongs in it.
TEST_F(RepositoryLocal, ChunkFolderRemovedMeanwhileIsMadeAgain) {
    LocalRepositoryBackend vault(root_);
    ASSERT_TRUE(vault.writeConfig({}));
    vault.writeChunk(chunkID("ab", 1), toBytes("one"));
    vault.syncChunks();
    fs::remove_all(root_ / "chunks/ab");
    const std::string later = chunkID("ab", 2);
    EXPECT_FALSE(vault.hasChunk(later));
    vault.writeChunk(later, toBytes("two"));
    vault.syncChunks();
    EXPECT_EQ(LocalRepositoryBackend(root_).readChunk(later), toBytes("two"));
}

TEST_F(RepositoryLocal, FailedWritesKeepTheOldItemAndLeaveNoPartFile) {
    LocalRepositoryBackend vault(root_);
    ASSERT_TRUE(vault.writeConfig({}));
    const struct {
        const char* what;
        std::string item;
        std::function<void()> write;
    } cases[] = {
        {"configuration", "config.json", [&] { vault.replaceConfig({}); }},
        {"manifest", "snapshots/20260301-100000-aaaaaa.vbm",
         [&] { vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m")); }},
    };
    for (const auto& c : cases) {
        // A folder in the item's place cannot be replaced by a file.
        fs::remove(root_ / c.item);
        fs::create_directories(root_ / c.item / "keep");
        const auto error = thrownBackupError(c.write);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->errorCase(), BackupError::Case::ioFailed) << c.what;
        EXPECT_TRUE(error->detail().starts_with("Failed writing " + fs::path(c.item).filename().string() + ": "))
            << error->detail();
        EXPECT_TRUE(fs::exists(root_ / c.item / "keep")) << c.what;
        EXPECT_FALSE(holdsPartFile((root_ / c.item).parent_path())) << c.what;
        fs::remove_all(root_ / c.item);
    }
}

TEST_F(RepositoryLocal, UnlistableSnapshotFolderIsAnError) {
    LocalRepositoryBackend vault(root_);
    ASSERT_TRUE(vault.writeConfig({}));
    fs::remove(root_ / "snapshots");
    test::writeTextFile(root_ / "snapshots", "not a folder");
    const auto error = thrownBackupError([&] { vault.listSnapshotIDs(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), BackupError::Case::ioFailed);
    fs::remove(root_ / "snapshots");
    fs::create_directories(root_ / "chunks" / "ab");
    fs::remove(root_ / "chunks" / "ab");
    test::writeTextFile(root_ / "chunks" / "ab", "a file where a fan-out folder belongs is skipped");
    EXPECT_TRUE(vault.listAllChunkIDs().empty());
}

TEST_F(RepositoryLocal, SpaceCheckMeasuresTheNearestExistingFolder) {
    LocalRepositoryBackend notYetThere(dir_.path() / "new" / "deeper" / "vault");
    notYetThere.checkAvailableSpace(1048576);
    EXPECT_FALSE(fs::exists(dir_.path() / "new"));

    const std::int64_t huge = std::int64_t(1) << 62;
    const auto error = thrownBackupError([&] { notYetThere.checkAvailableSpace(huge); });
    ASSERT_TRUE(error);
    ASSERT_EQ(error->errorCase(), BackupError::Case::insufficientDiskSpace);
    const auto space = std::get<BackupError::DiskSpace>(error->payload());
    EXPECT_GT(space.availableBytes, 0);
    EXPECT_LT(space.availableBytes, huge);
    EXPECT_EQ(space.requiredBytes, huge);
    notYetThere.checkAvailableSpace(0);

    if (::geteuid() != 0) {  // permission bits do not bind the superuser
        fs::create_directories(dir_.path() / "locked");
        fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        LocalRepositoryBackend readOnly(dir_.path() / "locked" / "vault");
        EXPECT_EQ(thrownBackupError([&] { readOnly.checkAvailableSpace(0); }),
                  BackupError::destinationPermissionDenied((dir_.path() / "locked").string()));
        // Below a folder that is not there either, as under a share that is not mounted: what is
        // missing is said, not a right.
        LocalRepositoryBackend unmounted(dir_.path() / "locked" / "nas" / "vault");
        EXPECT_EQ(thrownBackupError([&] { unmounted.checkAvailableSpace(0); }),
                  BackupError::destinationFolderMissing((dir_.path() / "locked" / "nas" / "vault").string(),
                                                        (dir_.path() / "locked").string()));
        fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
    }
}

// Part files are the unfinished writes of a lock holder. When the lock was free, or its holder's
// process has ended, no writer is left and every part file goes while the lock is held; when the
// lock was taken over from a holder that may still be at work (another machine's record that aged
// out), only those older than any lock can live go. The sweep has ended once the lock is let go.
TEST_F(RepositoryLocal, PartFilesGoAtOnceOnlyUnderALockTakenFromNoLiveHolder) {
    const fs::path fresh = root_ / "chunks" / "ab" / (std::string(64, 'a') + ".part.0123ABCD");
    const auto writeLock = [&](const std::string& host, std::int32_t pid, Date acquiredAt) {
        test::writeTextFile(root_ / "lock.json", RepositoryLockRecord{"VaelBackup:Other", pid, host, acquiredAt}.encode());
    };
    LocalRepositoryBackend vault(root_);
    test::writeTextFile(fresh, "half");

    writeLock("another-machine", 4242, std::chrono::system_clock::now() - std::chrono::hours(7));
    vault.acquireLock("test");
    EXPECT_FALSE(vault.lockHeldAloneSince());
    vault.releaseLock();
    EXPECT_TRUE(fs::exists(fresh));

    // A holder on this machine whose process is gone (a pid no process can have).
    writeLock(RepositoryLock::currentHostName(), 0x3FFFFFFF, std::chrono::system_clock::now());
    const Date before = std::chrono::system_clock::now();
    vault.acquireLock("test");
    ASSERT_TRUE(vault.lockHeldAloneSince());
    EXPECT_GE(*vault.lockHeldAloneSince(), before);
    vault.releaseLock();
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(vault.lockHeldAloneSince());

    test::writeTextFile(fresh, "half");
    vault.acquireLock("test");  // free
    EXPECT_TRUE(vault.lockHeldAloneSince());
    vault.releaseLock();
    EXPECT_FALSE(fs::exists(fresh));
}

// The stale part files go while the holder of a free lock is already writing: none of its own
// part files, of chunks, snapshots or the configuration, is taken for one of them.
TEST_F(RepositoryLocal, TheSweepOfStalePartFilesLeavesTheHoldersOwnWrites) {
    ASSERT_TRUE(LocalRepositoryBackend(root_).writeConfig({}));
    // Enough left behind in every chunk folder that the sweep is still at work while chunks are written.
    for (int fan = 0; fan < 256; ++fan) {
        const std::string folder = fmt::format("{:02x}", fan);
        fs::create_directories(root_ / "chunks" / folder);
        for (int n = 0; n < 16; ++n)
            test::writeTextFile(root_ / "chunks" / folder / fmt::format("{}.part.{:08X}", chunkID(folder.c_str(), n), n),
                                "left by a killed run");
    }
    test::writeTextFile(root_ / "snapshots" / "20260301-100000-aaaaaa.vbm.part.0000ABCD", "left");

    LocalRepositoryBackend vault(root_);
    ASSERT_TRUE(vault.writeChunksInBackground(4));
    vault.acquireLock("run");
    std::vector<std::string> written;
    for (int fan = 0; fan < 256; ++fan) {
        written.push_back(chunkID(fmt::format("{:02x}", fan).c_str(), 1000 + fan));
        vault.writeChunk(written.back(), toBytes(written.back()));
    }
    vault.finishChunksInBackground();
    vault.writeSnapshot("20260301-100000-bbbbbb", toBytes("manifest"));
    vault.replaceConfig({});
    vault.releaseLock();

    for (const auto& id : written) EXPECT_EQ(vault.readChunk(id), toBytes(id));
    EXPECT_EQ(vault.readSnapshot("20260301-100000-bbbbbb"), toBytes("manifest"));
    std::size_t partFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        partFiles += entry.path().filename().string().find(".part.") != std::string::npos;
    EXPECT_EQ(partFiles, 0u);
}

// A volume with no byte left reports 0 available, which is as short as a volume can be.
TEST_F(RepositoryLocal, AFullVolumeIsRefused) {
    const fs::path volume = dir_.path() / "volume";
    fs::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs the superuser: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{volume};

    LocalRepositoryBackend vault(volume / "vault");
    vault.checkAvailableSpace(4096);
    {
        std::FILE* filler = std::fopen((volume / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    const auto error = thrownBackupError([&] { vault.checkAvailableSpace(1); });
    ASSERT_TRUE(error) << "a full volume passed the free-space check";
    ASSERT_EQ(error->errorCase(), BackupError::Case::insufficientDiskSpace);
    EXPECT_EQ(std::get<BackupError::DiskSpace>(error->payload()).availableBytes, 0);
    vault.checkAvailableSpace(0);  // no minimum asked: no check
}

// Many acquirers at the same instant, each with its own backend object as separate operations
// would have: exactly one may win, for a free vault and for one with a stale record.
TEST_F(RepositoryLocal, ConcurrentAcquirersNeverBothWin) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string staleRecord =
        RepositoryLockRecord{"crashed run", ended, RepositoryLock::currentHostName(),
                             std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())}
            .encode();

    constexpr int contenders = 8;
    for (int round = 0; round < 12; ++round) {
        LocalRepositoryBackend(root_).acquireLock("setup");
        fs::remove(root_ / "lock.json");
        if (round % 2 == 1) test::writeTextFile(root_ / "lock.json", staleRecord);

        std::vector<std::unique_ptr<LocalRepositoryBackend>> vaults;
        for (int i = 0; i < contenders; ++i) vaults.push_back(std::make_unique<LocalRepositoryBackend>(root_));
        std::atomic<int> winners = 0, refused = 0;
        std::barrier start(contenders);
        std::vector<std::thread> threads;
        for (int i = 0; i < contenders; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    vaults[i]->acquireLock(fmt::format("contender {}", i));
                    ++winners;
                } catch (const BackupError& e) {
                    if (e.errorCase() == BackupError::Case::repositoryLocked) ++refused;
                }
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(winners.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), contenders - 1) << "round " << round;
        for (auto& v : vaults) v->releaseLock();
        EXPECT_FALSE(fs::exists(root_ / "lock.json")) << "round " << round;
    }
}

}  // namespace
}  // namespace vael

// The local backend under failing writes, a full disk, power cuts and racing programs, through
// the fault-injecting file system.

#include "BackupErrorCapture.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using Call = test::FaultInjectingFileSystem::Call;

using test::thrownBackupError;

std::vector<std::string> namesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

bool holdsPartFile(const fs::path& folder) {
    const auto names = namesUnder(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find(".part.") != n.npos; });
}

// Chunk content whose id is its digest, so a reader can tell a whole chunk from a damaged one.
struct TestChunk {
    std::string id;
    Bytes data;
};

TestChunk chunkNumber(int n) {
    Bytes data = toBytes(fmt::format("chunk {} ", n));
    data.resize(data.size() + std::size_t(n) * 97, std::uint8_t(n));
    return {Sha256Hasher::hex(data), data};
}

RepositoryConfig configNamed(const std::string& salt) {
    RepositoryConfig c;
    c.repositoryID = Uuid::random();
    c.kdfSaltBase64 = salt;
    return c;
}

class RepositoryLocalFaults : public ::testing::Test {
protected:
    test::TempDir dir_{"vael-repo-faults"};
    fs::path root_ = dir_.path() / "vault";
    test::FaultInjectingFileSystem faulty_;
};

// A power cut at every call of a short vault life: whatever the cut hits, every chunk under its
// name is whole, the configuration and each manifest are one complete version or absent, and no
// manifest names a chunk that is not there.
TEST_F(RepositoryLocalFaults, PowerCutAnywhereLeavesOnlyWholeItems) {
    const RepositoryConfig first = configNamed("Zmlyc3Q="), rekeyed = configNamed("c2Vjb25k");
    std::vector<TestChunk> chunks;
    for (int i = 0; i < 7; ++i) chunks.push_back(chunkNumber(i));
    const auto manifestOf = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += chunks[std::size_t(i)].id + "\n";
        return toBytes(text);
    };
    const std::string older = "20260301-100000-aaaaaa", newer = "20260302-100000-bbbbbb";

    const auto life = [&](LocalRepositoryBackend& vault) {
        vault.acquireLock("life");
        if (!vault.writeConfig(first)) throw std::runtime_error("already initialised");
        for (int i = 0; i < 3; ++i) vault.writeChunk(chunks[std::size_t(i)].id, chunks[std::size_t(i)].data);
        vault.writeSnapshot(older, manifestOf(3));
        for (int i = 3; i < 5; ++i) vault.writeChunk(chunks[std::size_t(i)].id, chunks[std::size_t(i)].data);
        vault.writeSnapshot(newer, manifestOf(5));
        vault.replaceConfig(rekeyed);
        vault.writeChunk(chunks[5].id, chunks[5].data);
        vault.writeSnapshot(older, manifestOf(6));  // a pin change rewrites a manifest
        vault.writeChunk(chunks[6].id, chunks[6].data);
        vault.syncChunks();
        vault.releaseLock();
    };

    {
        LocalRepositoryBackend vault(root_, faulty_);
        life(vault);
    }
    const int calls = faulty_.calls(Call::any);
    ASSERT_GT(calls, 30);
    fs::remove_all(root_);

    const std::map<std::string, std::set<Bytes>> manifestVersions = {
        {older, {manifestOf(3), manifestOf(6)}}, {newer, {manifestOf(5)}}};
    using Names = test::FaultInjectingFileSystem::UnsyncedNames;
    for (int attempt = 0; attempt < 2 * (calls + 1); ++attempt) {
        const int cut = attempt / 2 + 1;
        const Names names = attempt % 2 == 0 ? Names::lost : Names::kept;
        SCOPED_TRACE(fmt::format("power cut at call {} of {}, unsynced names {}", cut, calls,
                                 names == Names::lost ? "lost" : "kept"));
        test::FaultInjectingFileSystem faulty(platform::FileSystem::real(),
                                              test::FaultInjectingFileSystem::Syncs::recorded);
        {
            LocalRepositoryBackend vault(root_, faulty);
            faulty.failNth(Call::any, cut, EIO, true);
            try {
                life(vault);
            } catch (const std::exception&) {
            }
            faulty.simulateCrash(names);
            // Nothing the dying object still tries reaches the disk.
            faulty.failNth(Call::any, 1, EIO, true);
        }

        LocalRepositoryBackend reopened(root_);
        if (reopened.isInitialized()) {
            const RepositoryConfig config = reopened.readConfig();
            EXPECT_TRUE(config == first || config == rekeyed);
        }
        std::set<std::string> stored;
        for (const auto& info : reopened.listAllChunkIDs()) {
            EXPECT_EQ(Sha256Hasher::hex(reopened.readChunk(info.sha256)), info.sha256);
            stored.insert(info.sha256);
        }
        for (const auto& id : reopened.listSnapshotIDs()) {
            const Bytes manifest = reopened.readSnapshot(id);
            ASSERT_TRUE(manifestVersions.contains(id)) << id;
            EXPECT_TRUE(manifestVersions.at(id).contains(manifest)) << id << " is not a whole version";
            EXPECT_TRUE(reopened.isInitialized()) << "a manifest without a configuration";
            std::istringstream lines(toString(manifest));
            for (std::string chunk; std::getline(lines, chunk);) EXPECT_TRUE(stored.contains(chunk)) << chunk;
        }
        fs::remove_all(root_);
    }
}

// A batch whose n-th rename fails: that chunk, and only that chunk, is named in the error and
// keeps waiting; no manifest can be written until it is durable.
TEST_F(RepositoryLocalFaults, FailedRenameInABatchBelongsToItsChunk) {
    for (const int nth : {1, 3, 5}) {
        SCOPED_TRACE(nth);
        fs::remove_all(root_);
        test::FaultInjectingFileSystem faulty;
        LocalRepositoryBackend vault(root_, faulty);
        ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
        std::vector<TestChunk> chunks;
        for (int i = 0; i < 5; ++i) {
            chunks.push_back(chunkNumber(i));
            vault.writeChunk(chunks.back().id, chunks.back().data);
        }

        faulty.failNth(Call::rename, nth, EIO, false, ".vbc");
        const auto error = thrownBackupError([&] { vault.syncChunks(); });
        ASSERT_TRUE(error);
        ASSERT_EQ(faulty.failedPaths().size(), 1u);
        const std::string failedName = faulty.failedPaths()[0].filename().string();
        const std::string failedID = failedName.substr(0, 64);
        EXPECT_EQ(error->errorCase(), BackupError::Case::ioFailed);
        EXPECT_TRUE(error->detail().starts_with("Failed writing " + failedName + ": ")) << error->detail();

        // The other four are named; the failed one still waits, readable, under its part file.
        for (const auto& c : chunks) {
            EXPECT_EQ(fs::exists(root_ / "chunks" / c.id.substr(0, 2) / (c.id + ".vbc")), c.id != failedID);
            EXPECT_TRUE(vault.hasChunk(c.id));
            EXPECT_EQ(vault.readChunk(c.id), c.data);
        }

        // The same rename failing again refuses the manifest, then the retry names the chunk.
        faulty.failNth(Call::rename, 1, EIO, false, ".vbc");
        const auto refused = thrownBackupError([&] { vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m")); });
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->detail().find(failedID) != std::string::npos) << refused->detail();
        EXPECT_FALSE(fs::exists(root_ / "snapshots" / "20260301-100000-aaaaaa.vbm"));
        faulty.clearFaults();
        vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m"));
        for (const auto& c : chunks) EXPECT_EQ(LocalRepositoryBackend(root_).readChunk(c.id), c.data);
        EXPECT_FALSE(holdsPartFile(root_));
    }
}

// A full disk or quota anywhere in a chunk's way is insufficientDiskSpace, which ends a run,
// never a per-file failure.
TEST_F(RepositoryLocalFaults, FullDiskDuringChunkWritesAndFlushesIsInsufficientSpace) {
    const TestChunk chunk = chunkNumber(3);
    const struct {
        const char* what;
        Call call;
        int err;
        bool duringFlush;
    } cases[] = {
        {"create the part file", Call::createFile, ENOSPC, false},
        {"write the part file", Call::write, ENOSPC, false},
        {"write over quota", Call::write, EDQUOT, false},
        {"close the part file", Call::close, ENOSPC, false},
        {"create the fan-out folder", Call::createFolders, ENOSPC, false},
        {"sync the batch", Call::syncFileSystem, ENOSPC, true},
        {"sync the batch over quota", Call::syncFileSystem, EDQUOT, true},
        {"name the chunk", Call::rename, ENOSPC, true},
        {"name the chunk over quota", Call::rename, EDQUOT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        test::FaultInjectingFileSystem faulty;
        LocalRepositoryBackend vault(root_, faulty);
        ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
        if (c.duringFlush) vault.writeChunk(chunk.id, chunk.data);
        faulty.failNth(c.call, 1, c.err);
        const auto error = thrownBackupError([&] {
            if (c.duringFlush) vault.syncChunks();
            else vault.writeChunk(chunk.id, chunk.data);
        });
        ASSERT_TRUE(error);
        ASSERT_EQ(error->errorCase(), BackupError::Case::insufficientDiskSpace) << error->what();
        EXPECT_EQ(std::get<BackupError::DiskSpace>(error->payload()).availableBytes, 0);
        if (c.duringFlush && c.call == Call::rename) {
            // The data is durable: the rename is tried again and then succeeds.
            EXPECT_TRUE(vault.hasChunk(chunk.id)) << "a chunk reported written was dropped";
            vault.syncChunks();
            EXPECT_EQ(LocalRepositoryBackend(root_).readChunk(chunk.id), chunk.data);
        } else if (c.duringFlush) {
            // A failed sync may have dropped the data already: a later sync that succeeds proves
            // nothing, so this object never names the chunk nor lets a manifest through.
            EXPECT_EQ(thrownBackupError([&] { vault.syncChunks(); }), error);
            EXPECT_EQ(thrownBackupError([&] { vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m")); }), error);
            EXPECT_FALSE(fs::exists(root_ / "snapshots" / "20260301-100000-aaaaaa.vbm"));
            EXPECT_FALSE(LocalRepositoryBackend(root_).hasChunk(chunk.id));
        } else {
            EXPECT_EQ(std::get<BackupError::DiskSpace>(error->payload()).requiredBytes,
                      std::int64_t(chunk.data.size()));
            EXPECT_FALSE(vault.hasChunk(chunk.id));
            EXPECT_FALSE(holdsPartFile(root_));
        }
    }
}

// With batches synced in the background, part files are written by several threads at once:
// every chunk is readable as soon as its call returns and named by the next sync; a write that
// fails fails at its own call and leaves nothing behind, and the others go on.
TEST_F(RepositoryLocalFaults, ParallelChunkWritesFailEachAtItsOwnCall) {
    std::vector<TestChunk> chunks;
    for (int i = 0; i < 40; ++i) chunks.push_back(chunkNumber(i));
    // Four threads, each writing every fourth chunk; what each call threw, by chunk.
    const auto writeFromThreads = [&](LocalRepositoryBackend& vault) {
        std::vector<std::optional<BackupError>> thrown(chunks.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < chunks.size(); i += 4) {
                    thrown[i] = thrownBackupError([&] { vault.writeChunk(chunks[i].id, chunks[i].data); });
                    if (!thrown[i] && vault.readChunk(chunks[i].id) != chunks[i].data) ADD_FAILURE() << i;
                }
            });
        for (auto& thread : threads) thread.join();
        return thrown;
    };
    {
        LocalRepositoryBackend vault(root_);
        ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
        ASSERT_TRUE(vault.writeChunksInBackground(3));
        for (const auto& thrown : writeFromThreads(vault)) EXPECT_FALSE(thrown);
        vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m"));
        for (const auto& c : chunks) EXPECT_EQ(LocalRepositoryBackend(root_).readChunk(c.id), c.data);
        EXPECT_FALSE(holdsPartFile(root_));
    }

    fs::remove_all(root_);
    test::FaultInjectingFileSystem faulty;
    {
        LocalRepositoryBackend vault(root_, faulty);
        ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
        ASSERT_TRUE(vault.writeChunksInBackground(3));
        faulty.failNth(Call::write, 1, ENOSPC);
        const auto thrown = writeFromThreads(vault);
        ASSERT_EQ(faulty.failedPaths().size(), 1u);
        const std::string failedID = faulty.failedPaths()[0].filename().string().substr(0, 64);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            SCOPED_TRACE(i);
            if (chunks[i].id != failedID) {
                EXPECT_FALSE(thrown[i]);
                continue;
            }
            ASSERT_TRUE(thrown[i]);
            EXPECT_EQ(thrown[i]->errorCase(), BackupError::Case::insufficientDiskSpace) << thrown[i]->what();
        }
        vault.syncChunks();
        EXPECT_FALSE(vault.hasChunk(failedID));
    }
    LocalRepositoryBackend reopened(root_);
    EXPECT_EQ(reopened.listAllChunkIDs().size(), chunks.size() - 1);
    EXPECT_FALSE(holdsPartFile(root_));
}

// A power cut while batches are synced and named in the background, with part files still being
// written: every chunk under its name is whole.
TEST_F(RepositoryLocalFaults, PowerCutDuringParallelBatchesLeavesOnlyWholeChunks) {
    std::vector<TestChunk> chunks;
    for (std::size_t i = 0; i < LocalRepositoryBackend::batchCount + 300; ++i) {
        const Bytes data = toBytes(fmt::format("small chunk {}", i));
        chunks.push_back({Sha256Hasher::hex(data), data});
    }
    for (const auto names : {test::FaultInjectingFileSystem::UnsyncedNames::lost,
                             test::FaultInjectingFileSystem::UnsyncedNames::kept}) {
        fs::remove_all(root_);
        test::FaultInjectingFileSystem faulty(platform::FileSystem::real(),
                                              test::FaultInjectingFileSystem::Syncs::recorded);
        {
            LocalRepositoryBackend vault(root_, faulty);
            ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
            vault.writeChunksInBackground(3);
            for (const auto& c : chunks) vault.writeChunk(c.id, c.data);
            faulty.failNth(Call::any, 1, EIO, true);
            faulty.simulateCrash(names);
        }
        LocalRepositoryBackend reopened(root_);
        for (const auto& info : reopened.listAllChunkIDs())
            EXPECT_EQ(Sha256Hasher::hex(reopened.readChunk(info.sha256)), info.sha256);
    }
}

// Two programs opening one new vault folder at the same moment, over and over: one vault comes
// out, and both programs use it.
TEST_F(RepositoryLocalFaults, TwoProgramsInitialisingOneNewVaultAgree) {
    const auto race = [&](bool underLock, int round) {
        const fs::path root = dir_.path() / fmt::format("vault-{}-{}", underLock, round);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (int k = 0; k < 2; ++k) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char byte;
                (void)::read(go[0], &byte, 1);  // both start when the parent closes its end
                std::string outcome;
                try {
                    LocalRepositoryBackend vault(root);
                    const RepositoryConfig mine = configNamed(fmt::format("a2V5{}", k));
                    const auto initialise = [&] {
                        const bool created = vault.writeConfig(mine);
                        const RepositoryConfig used = vault.readConfig();
                        if (created != (used == mine)) throw std::runtime_error("created but not used");
                        return std::string(created ? "created " : "opened ") + used.repositoryID.string();
                    };
                    outcome = underLock ? vault.withLock("init", initialise) : initialise();
                } catch (const BackupError& e) {
                    outcome = e.errorCase() == BackupError::Case::repositoryLocked ? "locked" : e.what();
                } catch (const std::exception& e) {
                    outcome = e.what();
                }
                test::writeTextFile(dir_.path() / fmt::format("outcome-{}-{}-{}", underLock, round, k), outcome);
                ::_exit(0);
            }
            children.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);

        const RepositoryConfig stored = LocalRepositoryBackend(root).readConfig();
        int created = 0;
        for (int k = 0; k < 2; ++k) {
            const std::string outcome =
                test::readTextFile(dir_.path() / fmt::format("outcome-{}-{}-{}", underLock, round, k));
            if (outcome == "locked" && underLock) continue;
            ASSERT_TRUE(outcome.ends_with(stored.repositoryID.string())) << outcome;
            created += outcome.starts_with("created ");
        }
        EXPECT_EQ(created, 1);
        EXPECT_FALSE(holdsPartFile(root));
    };
    for (int round = 0; round < 25; ++round) {
        race(false, round);
        race(true, round);
    }
}

// The lock holder clears part files a crash left behind. Under a lock taken over from another
// machine, whose holder may still be writing, only those older than any lock can live go; under
// a lock that was free, all of them. Other names always stay.
TEST_F(RepositoryLocalFaults, LockHolderClearsStalePartFiles) {
    ManualClock clock(*IsoDate::parseSeconds("2026-06-01T12:00:00Z"));
    {
        LocalRepositoryBackend vault(root_);
        ASSERT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
    }
    const std::string id = chunkNumber(1).id;
    const auto plantAged = [&](const fs::path& file, std::chrono::seconds age) {
        fs::create_directories(file.parent_path());
        test::writeTextFile(file, "left by a crash");
        const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((clock.now() - age).time_since_epoch());
        const struct timespec times[2] = {{time_t(when.count() / 1'000'000'000), long(when.count() % 1'000'000'000)},
                                          {time_t(when.count() / 1'000'000'000), long(when.count() % 1'000'000'000)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const auto old = std::chrono::seconds(21600 + 60), young = std::chrono::seconds(3600);
    const std::vector<fs::path> stale = {root_ / "config.json.part.0123ABCD",
                                         root_ / "chunks" / id.substr(0, 2) / (id + ".vbc.part.89ABCDEF"),
                                         root_ / "snapshots" / "20260301-100000-aaaaaa.vbm.part.FEDC0123"};
    const std::vector<fs::path> kept = {root_ / "lock.json.part.0000AAAA" /* young */,
                                        root_ / "chunks" / id.substr(0, 2) / (id + ".vbc.part.1111BBBB") /* young */,
                                        root_ / "notes.part.txt", root_ / "snapshots" / "x.vbm.part.lowercase"};
    for (const auto& f : stale) plantAged(f, old);
    plantAged(kept[0], young);
    plantAged(kept[1], young);
    plantAged(kept[2], old);
    plantAged(kept[3], old);

    test::writeTextFile(root_ / "lock.json",
                        RepositoryLockRecord{"VaelBackup:Other", 4242, "another-machine",
                                             clock.now() - std::chrono::hours(7)}
                            .encode());
    // The sweep runs beside the holder's work and has ended once the lock is let go.
    LocalRepositoryBackend vault(root_, platform::FileSystem::real(), clock);
    vault.acquireLock("prune");
    vault.releaseLock();
    for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;

    vault.acquireLock("prune");
    vault.releaseLock();
    EXPECT_FALSE(fs::exists(kept[0]));
    EXPECT_FALSE(fs::exists(kept[1]));
    EXPECT_TRUE(fs::exists(kept[2]));
    EXPECT_TRUE(fs::exists(kept[3]));
}

// The configuration holds the wrapped master key: like every item of the vault it is the
// owner's alone, whatever the umask of the program that wrote it.
TEST_F(RepositoryLocalFaults, VaultItemsArePrivateWhateverTheUmask) {
    const auto modeOf = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    for (const mode_t mask : {mode_t(0), mode_t(022)}) {
        SCOPED_TRACE(mask);
        fs::remove_all(root_);
        const mode_t saved = ::umask(mask);
        {
            LocalRepositoryBackend vault(root_);
            vault.acquireLock("run");
            EXPECT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
            const TestChunk chunk = chunkNumber(2);
            vault.writeChunk(chunk.id, chunk.data);
            vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m"));
            EXPECT_EQ(modeOf(root_ / "lock.json"), 0600u);
            vault.replaceConfig(configNamed("bmV3"));
            vault.releaseLock();
        }
        ::umask(saved);
        for (const auto& name : namesUnder(root_)) {
            const bool folder = fs::is_directory(root_ / name);
            EXPECT_EQ(modeOf(root_ / name), folder ? 0700u : 0600u) << name;
        }
        EXPECT_EQ(modeOf(root_), 0700u);
        EXPECT_EQ(modeOf(root_ / "config.json"), 0600u);
    }
}

// Chunk part files take their mode from their creation where the umask allows it; under a umask
// that would narrow it, on the caller's thread and on background writers alike, every chunk
// still ends up the owner's to read and write, and no one else's.
TEST_F(RepositoryLocalFaults, ChunksAreExactlyPrivateUnderANarrowingUmask) {
    const auto modeOf = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    for (const bool background : {false, true}) {
        for (const mode_t mask : {mode_t(077), mode_t(0277), mode_t(0477)}) {
            SCOPED_TRACE(testing::Message() << std::oct << mask << " background " << background);
            fs::remove_all(root_);
            const mode_t saved = ::umask(mask);
            std::vector<TestChunk> chunks;
            {
                LocalRepositoryBackend vault(root_);
                vault.acquireLock("run");
                EXPECT_TRUE(vault.writeConfig(configNamed("c2FsdA==")));
                if (background) {
                    EXPECT_TRUE(vault.writeChunksInBackground(3));
                }
                for (int i = 0; i < 20; ++i) {
                    chunks.push_back(chunkNumber(100 + i));
                    vault.writeChunk(chunks.back().id, chunks.back().data);
                }
                vault.writeSnapshot("20260301-100000-aaaaaa", toBytes("m"));
                vault.releaseLock();
            }
            ::umask(saved);
            LocalRepositoryBackend reopened(root_);
            for (const auto& chunk : chunks) {
                EXPECT_EQ(modeOf(root_ / "chunks" / chunk.id.substr(0, 2) / (chunk.id + ".vbc")), 0600u) << chunk.id;
                EXPECT_EQ(reopened.readChunk(chunk.id), chunk.data);
            }
        }
    }
}

// A file under a chunk or manifest name is refused from its size before anything is loaded.
TEST_F(RepositoryLocalFaults, OversizedObjectsAreCorruptedWithoutBeingLoaded) {
    RepositoryConfig config = configNamed("c2FsdA==");
    config.chunkerMaxBytes = 65536;
    LocalRepositoryBackend vault(root_);
    const TestChunk fits = chunkNumber(4), tooLarge = chunkNumber(5), huge = chunkNumber(6);
    const auto plantSized = [&](const std::string& id, std::uintmax_t size) {
        const fs::path file = root_ / "chunks" / id.substr(0, 2) / (id + ".vbc");
        fs::create_directories(file.parent_path());
        test::writeTextFile(file, "");
        fs::resize_file(file, size);  // sparse: nothing of it takes memory or disk
    };
    const std::int64_t ceiling = BackupVaultCrypto::sealedSizeCeiling(65536);

    // Without a configuration the largest chunk any vault allows is the bound.
    const auto anyVaultCeiling = BackupVaultCrypto::sealedSizeCeiling(FastCDCChunker::maximumAllowedSize);
    plantSized(tooLarge.id, std::uintmax_t(anyVaultCeiling) + 1);
    EXPECT_EQ(thrownBackupError([&] { vault.readChunk(tooLarge.id); }), BackupError::chunkCorrupted(tooLarge.id));
    fs::remove_all(root_);

    ASSERT_TRUE(vault.writeConfig(config));
    LocalRepositoryBackend configured(root_);
    plantSized(fits.id, std::uintmax_t(ceiling));
    EXPECT_EQ(configured.readChunk(fits.id).size(), std::size_t(ceiling));
    plantSized(tooLarge.id, std::uintmax_t(ceiling) + 1);
    EXPECT_EQ(thrownBackupError([&] { configured.readChunk(tooLarge.id); }), BackupError::chunkCorrupted(tooLarge.id));
    plantSized(huge.id, std::uintmax_t(4) << 30);
    EXPECT_EQ(thrownBackupError([&] { configured.readChunk(huge.id); }), BackupError::chunkCorrupted(huge.id));

    const fs::path manifest = root_ / "snapshots" / "20260301-100000-aaaaaa.vbm";
    test::writeTextFile(manifest, "");
    fs::resize_file(manifest, std::uintmax_t(LocalRepositoryBackend::manifestCeiling) + 1);
    EXPECT_EQ(thrownBackupError([&] { configured.readSnapshot("20260301-100000-aaaaaa"); }),
              BackupError::chunkCorrupted("20260301-100000-aaaaaa"));
}

// The lock reads the time from the injected clock: a living holder's record counts until six
// hours after it was taken, as that clock tells it.
TEST_F(RepositoryLocalFaults, LockAgeIsMeasuredOnTheInjectedClock) {
    ManualClock clock(*IsoDate::parseSeconds("2026-06-01T12:00:00Z"));
    LocalRepositoryBackend holder(root_, platform::FileSystem::real(), clock);
    holder.acquireLock("backup");
    const auto record = RepositoryLockRecord::decode(test::readTextFile(root_ / "lock.json"));
    EXPECT_EQ(record.acquiredAt, clock.now());

    LocalRepositoryBackend rival(root_, platform::FileSystem::real(), clock);
    clock.advance(std::chrono::seconds(21599));
    EXPECT_EQ(thrownBackupError([&] { rival.acquireLock("prune"); }),
              BackupError::repositoryLocked(record.holderText()));
    clock.advance(std::chrono::seconds(1));
    rival.acquireLock("prune");
    rival.releaseLock();
}

}  // namespace
}  // namespace vael

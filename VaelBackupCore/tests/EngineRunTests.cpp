#include "EngineRunSupport.hpp"

#include "Platform/ExtendedAttributes.hpp"
#include "Platform/Mounts.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/History/SnapshotSummary.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "testsupport/TestSupport.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HookedBackend;

// A source tree and a local vault beside it, with an engine on a manual clock.
class EngineRun : public ::testing::Test {
protected:
    static BackupEngineServices services(const Clock& clock) {
        BackupEngineServices services;
        services.clock = &clock;
        services.sealingWorkers = 3;
        return services;
    }

    EngineRun() : engine_(services(clock_)) {
        fs::create_directories(source());
        test::writeFile(source() / "docs/a.txt", "alpha alpha alpha");
        test::writeFile(source() / "docs/b.bin", test::noise(600'000, 1));
        test::writeFile(source() / "c.txt", "charlie");
        fs::create_symlink("docs/a.txt", source() / "link");
    }

    fs::path source() const { return dir_.path() / "src"; }
    fs::path vaultFolder() const { return dir_.path() / "vault"; }
    std::unique_ptr<LocalRepositoryBackend> vault() const { return std::make_unique<LocalRepositoryBackend>(vaultFolder()); }

    BackupExecutionResult run(const BackupPlan& plan, BackupRepositoryBackend& backend,
                              std::optional<std::string> passphrase = std::nullopt, BackupPauseGate* gate = nullptr,
                              const BackupProgressHandler& onProgress = {}, std::stop_token stop = {}) {
        return engine_.runBackup(plan, backend, passphrase, 0, gate, onProgress, std::move(stop));
    }
    BackupExecutionResult run(const BackupPlan& plan) {
        auto backend = vault();
        return run(plan, *backend);
    }

    std::vector<std::string> snapshotIDs() { return vault()->listSnapshotIDs(); }

    test::TestHome home_;
    test::TempDir dir_;
    // The files' times and the runs' times belong to one world: the runs start a while after the
    // source files were written, so an unchanged file is never one the parent read in the second
    // it was written (which the next run reads again).
    ManualClock clock_{std::chrono::system_clock::now() + 1min};
    BackupEngine engine_;
};

TEST_F(EngineRun, FirstRunStoresEverythingAndAnUnchangedRerunReusesEveryChunk) {
    const BackupPlan plan = test::planFor({source().string()}, true);
    auto backend = vault();
    const auto first = run(plan, *backend, "correct horse");
    EXPECT_TRUE(first.newlyInitialized);
    ASSERT_TRUE(first.recoveryKeyIfNewlyInitialized);
    EXPECT_TRUE(first.recoveryKeyIfNewlyInitialized->starts_with("VAEL-"));
    EXPECT_EQ(backend->readConfig().kdfIterations, 210000);

    const auto& m1 = first.manifest;
    EXPECT_EQ(m1.planID, plan.id);
    EXPECT_FALSE(m1.parentSnapshotID);
    EXPECT_TRUE(m1.encryptionEnabled);
    EXPECT_EQ(m1.totalFileCount, 3);
    EXPECT_EQ(m1.totalDirectoryCount, 2);
    EXPECT_EQ(m1.totalLogicalBytes, 17 + 600'000 + 7);
    EXPECT_GE(m1.newChunksCount, 3);
    EXPECT_EQ(m1.sourceRootNames, std::vector<std::string>{"src"});
    std::vector<std::string> paths;
    for (const auto& r : m1.files) paths.push_back(r.relativePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"src", "src/c.txt", "src/docs", "src/docs/a.txt", "src/docs/b.bin",
                                               "src/link"}));
    EXPECT_EQ(test::findRecord(m1, "src/link")->symlinkTarget, "docs/a.txt");

    // What the run returned is what a reader finds in the vault.
    const auto loaded = engine_.loadSnapshots(*backend, "correct horse");
    ASSERT_EQ(loaded.snapshots.size(), 1u);
    EXPECT_EQ(loaded.snapshots[0].files.size(), m1.files.size());
    EXPECT_EQ(loaded.snapshots[0].files[4].chunks, m1.files[4].chunks);
    EXPECT_EQ(test::restoredContent(*backend, *test::findRecord(m1, "src/docs/b.bin"), loaded.session.get()),
              test::readFile(source() / "docs/b.bin"));

    clock_.advance(5s);
    auto again = vault();
    const auto second = run(plan, *again, "correct horse");
    EXPECT_FALSE(second.newlyInitialized);
    EXPECT_FALSE(second.recoveryKeyIfNewlyInitialized);
    EXPECT_EQ(second.manifest.parentSnapshotID, m1.id);
    EXPECT_EQ(second.manifest.newChunksCount, 0);
    std::int64_t references = 0;
    for (const auto& r : m1.files) references += std::int64_t(r.chunks.size());
    EXPECT_EQ(second.manifest.reusedChunksCount, references);
    EXPECT_EQ(test::fileRecords(second.manifest), test::fileRecords(loaded.snapshots[0]));
    EXPECT_EQ(test::expectVaultWhole(engine_, *again, "correct horse"), 2);
}

// Runs within one second carry equal times and ids that sort by their random part: each run
// still takes the one before it as its parent, and the last run is the newest everywhere.
TEST_F(EngineRun, RunsInOneSecondChainAndTheLastIsNewest) {
    const BackupPlan plan = test::planFor({source().string()});
    std::vector<std::string> made;
    for (int i = 0; i < 6; ++i) {
        test::writeFile(source() / "c.txt", "charlie " + std::to_string(i));
        const auto result = run(plan);
        EXPECT_EQ(result.manifest.parentSnapshotID, made.empty() ? std::nullopt : std::optional(made.back())) << i;
        made.push_back(result.manifest.id);
    }
    auto backend = vault();
    const auto loaded = engine_.loadSnapshots(*backend, std::nullopt);
    std::vector<std::string> newestFirst;
    for (const auto& m : loaded.snapshots) newestFirst.push_back(m.id);
    EXPECT_EQ(newestFirst, std::vector<std::string>(made.rbegin(), made.rend()));
    const OpenedVault opened = VaultAccess::openVault(*backend, std::nullopt);
    std::vector<std::string> listed;
    for (const auto& s : loadSnapshotSummaries(*backend, opened)) listed.push_back(s.id);
    EXPECT_EQ(listed, newestFirst);
}

// A list that keeps one manifest decoded whole lists exactly what the plain list does, and keeps
// the manifest a fresh decode gives: by default the one whose id sorts last, else the one named.
TEST_F(EngineRun, AListThatKeepsAManifestWholeListsTheSameAndKeepsItIntact) {
    const BackupPlan plan = test::planFor({source().string()});
    std::vector<std::string> made;
    for (int i = 0; i < 3; ++i) {
        test::writeFile(source() / ("file" + std::to_string(i) + ".txt"), "delta " + std::to_string(i));
        made.push_back(run(plan).manifest.id);
    }
    auto backend = vault();
    const OpenedVault opened = VaultAccess::openVault(*backend, std::nullopt);
    const auto plain = loadSnapshotSummaries(*backend, opened);
    const std::string last = *std::max_element(made.begin(), made.end());
    for (const auto& [wanted, expected] : {std::pair{std::optional<std::string>(), last},
                                           std::pair{std::optional<std::string>(made.front()), made.front()},
                                           std::pair{std::optional<std::string>("no-such-snapshot"), std::string()}}) {
        WholeManifest whole{.wanted = wanted, .loaded = std::nullopt};
        EXPECT_EQ(loadSnapshotSummaries(*backend, opened, nullptr, whole), plain) << expected;
        if (expected.empty()) {
            EXPECT_FALSE(whole.loaded);
            continue;
        }
        ASSERT_TRUE(whole.loaded) << expected;
        EXPECT_EQ(whole.loaded->first, expected);
        const BackupSnapshotManifest fresh = VaultAccess::openManifest(*backend, expected, opened.key());
        EXPECT_EQ(whole.loaded->second.id, fresh.id);
        EXPECT_EQ(whole.loaded->second.totalFileCount, fresh.totalFileCount);
        EXPECT_EQ(test::fileRecords(whole.loaded->second), test::fileRecords(fresh));
    }
}

TEST_F(EngineRun, AChangedFileIsStoredAgainAndADeletedFileLeavesTheSnapshot) {
    const BackupPlan plan = test::planFor({source().string()});
    const auto first = run(plan);
    test::writeFile(source() / "c.txt", "charlie, changed and longer");
    fs::remove(source() / "docs/a.txt");
    test::writeFile(source() / "docs/new.txt", "new file");

    const auto second = run(plan).manifest;
    EXPECT_EQ(second.parentSnapshotID, first.manifest.id);
    EXPECT_EQ(test::findRecord(second, "src/docs/a.txt"), nullptr);
    EXPECT_EQ(second.newChunksCount, 2);  // the changed and the new file
    const auto* changed = test::findRecord(second, "src/c.txt");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->sizeBytes, 27);
    auto backend = vault();
    EXPECT_EQ(test::restoredContent(*backend, *changed, nullptr), "charlie, changed and longer");
    const auto stored = test::storedManifest(engine_, *backend, first.manifest.id);
    EXPECT_EQ(*test::findRecord(second, "src/docs/b.bin"), *test::findRecord(stored, "src/docs/b.bin"));
    EXPECT_EQ(test::expectVaultWhole(engine_, *backend, std::nullopt), 2);
}

TEST_F(EngineRun, ASourceFileThatCannotBeReadIsSkippedWithAWarning) {
    // Reading this process's memory file from its start fails with EIO, whoever the user is.
    const BackupPlan plan = test::planFor({source().string(), "/proc/self/mem"});
    const auto m = run(plan).manifest;
    EXPECT_EQ(m.totalFileCount, 4);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_TRUE(m.warnings[0].starts_with("mem: Storage I/O error: ")) << m.warnings[0];
    EXPECT_EQ(test::findRecord(m, "mem"), nullptr);
    EXPECT_NE(test::findRecord(m, "src/docs/b.bin"), nullptr);
}

// Linux names are bytes; a manifest's names are UTF-8 text. A name or link target that is not
// UTF-8 is shown readably in the record's text and kept to the byte beside it: the snapshot reads
// back whole, the next run finds those files unchanged, and a restore writes the same bytes.
TEST_F(EngineRun, NamesThatAreNotUtf8AreKeptToTheByte) {
    test::writeFile(source() / "caf\xE9.txt", "latin-1 name");
    test::writeFile(source() / "old\xFF" / "inside.txt", "in a folder with a bad name");
    fs::create_symlink("target\xC3", source() / "badlink");
    const BackupPlan plan = test::planFor({source().string()});
    auto backend = vault();
    const auto m = run(plan, *backend).manifest;
    EXPECT_EQ(m.warnings, std::vector<std::string>{});
    EXPECT_EQ(m.totalFileCount, 5);

    const struct {
        const char* shown;
        std::optional<std::string> bytes;
    } paths[] = {
        {"src/caf\\xE9.txt", "src/caf\xE9.txt"},
        {"src/old\\xFF", "src/old\xFF"},
        {"src/old\\xFF/inside.txt", "src/old\xFF/inside.txt"},
        {"src/badlink", std::nullopt},
        {"src/docs/a.txt", std::nullopt},
    };
    const auto stored = test::storedManifest(engine_, *backend, m.id);
    for (const auto& path : paths) {
        SCOPED_TRACE(path.shown);
        const BackupFileRecord* record = test::findRecord(stored, path.shown);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->relativePathBytes, path.bytes);
        EXPECT_EQ(*record, *test::findRecord(m, path.shown));
    }
    const BackupFileRecord* link = test::findRecord(stored, "src/badlink");
    EXPECT_EQ(link->symlinkTarget, "target\\xC3");
    EXPECT_EQ(link->symlinkTargetBytes, "target\xC3");
    EXPECT_EQ(test::expectVaultWhole(engine_, *backend, std::nullopt), 1);

    // The next run reads this snapshot as its parent and reuses its files.
    const auto second = run(plan, *backend).manifest;
    EXPECT_EQ(second.parentSnapshotID, m.id);
    EXPECT_EQ(second.newChunksCount, 0);
    EXPECT_EQ(*test::findRecord(second, "src/caf\\xE9.txt"), *test::findRecord(stored, "src/caf\\xE9.txt"));

    const fs::path restored = dir_.path() / "restored";
    const auto report = RestoreEngine::restore(second, std::nullopt, restored, *backend, nullptr,
                                               RestoreConflictPolicy::overwrite);
    EXPECT_EQ(report.warnings, std::vector<std::string>{});
    EXPECT_EQ(test::readFile(restored / "src/caf\xE9.txt"), "latin-1 name");
    EXPECT_EQ(test::readFile(restored / "src/old\xFF/inside.txt"), "in a folder with a bad name");
    EXPECT_EQ(fs::read_symlink(restored / "src/badlink").native(), "target\xC3");
}

// A record holds the item's whole mode, with the owner and group a set-id bit runs as, and its
// time to the nanosecond. A parent written when records kept whole seconds (and no set-id bits)
// still lends its chunks to a file unchanged since, whose new record has both again.
TEST_F(EngineRun, RecordsKeepEveryModeBitAndTheTimeToTheNanosecond) {
    const struct timespec exact = {1'700'000'000, 123'456'789};
    const struct timespec times[2] = {exact, exact};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source() / "c.txt").c_str(), times, 0), 0);
    fs::permissions(source() / "c.txt", fs::perms(06750));
    fs::permissions(source() / "docs", fs::perms(01777));
    const Date exactDate = Date{std::chrono::seconds(exact.tv_sec) + std::chrono::nanoseconds(exact.tv_nsec)};
    const BackupPlan plan = test::planFor({source().string()});
    auto backend = vault();
    const auto first = run(plan, *backend).manifest;

    const auto expectExact = [&](const BackupSnapshotManifest& m) {
        const BackupFileRecord* file = test::findRecord(m, "src/c.txt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->modifiedAt, exactDate);
        EXPECT_EQ(file->posixPermissions, 06750);
        EXPECT_EQ(file->ownerID, ::getuid());
        EXPECT_EQ(file->groupID, ::getgid());
        const BackupFileRecord* folder = test::findRecord(m, "src/docs");
        EXPECT_EQ(folder->posixPermissions, 01777);
        EXPECT_EQ(folder->ownerID, std::nullopt);  // no set-id bit: no owner to keep
    };
    expectExact(test::storedManifest(engine_, *backend, first.id));

    BackupSnapshotManifest old = test::storedManifest(engine_, *backend, first.id);
    old.id = BackupEngine::makeSnapshotID(clock_.now() + 1s);
    for (BackupFileRecord& record : old.files) {
        record.modifiedAt = std::chrono::floor<std::chrono::seconds>(record.modifiedAt);
        record.posixPermissions &= 0777;
        record.ownerID.reset();
        record.groupID.reset();
    }
    const std::string text = json::encodeCompact(old.toJson());
    ASSERT_EQ(text.find("Nanoseconds"), std::string::npos);
    backend->writeSnapshot(old.id, BackupVaultCrypto::sealObject(
                                       ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                       BackupVaultCrypto::snapshotObjectID(old.id), BackupCompressionKind::lzfse, "",
                                       nullptr, false));
    clock_.advance(2s);
    const auto next = run(plan, *backend).manifest;
    EXPECT_EQ(next.parentSnapshotID, old.id);
    EXPECT_EQ(next.newChunksCount, 0);
    expectExact(test::storedManifest(engine_, *backend, next.id));
}

TEST_F(EngineRun, AFileThatVanishesAfterTheScanIsSkipped) {
    test::writeFile(source() / "large1.bin", test::noise(3'000'000, 5));
    test::writeFile(source() / "large2.bin", test::noise(3'000'000, 6));
    const BackupPlan plan = test::planFor({source().string()});
    HookedBackend backend(vault());
    // Files may be read well ahead of their turn, so the file goes between the scan and any read.
    backend.setHook([&](const std::string& op, int) {
        if (op == "writeChunksInBackground") fs::remove(source() / "large2.bin");
    });
    const auto m = engine_.runBackup(plan, backend, std::nullopt, 0).manifest;
    ASSERT_EQ(backend.calls("writeChunksInBackground"), 1);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_TRUE(m.warnings[0].starts_with("src/large2.bin: ")) << m.warnings[0];
    EXPECT_EQ(test::findRecord(m, "src/large2.bin"), nullptr);
    EXPECT_NE(test::findRecord(m, "src/large1.bin"), nullptr);
    EXPECT_EQ(m.totalFileCount, 5);
}

// A destination that fails part-way ends the run with its error: no snapshot, lock released,
// and the next run completes the vault. A vault the run creates holds no chunk it need look for,
// so a failing look-up needs a vault that exists already (here with another plan's snapshot).
TEST_F(EngineRun, ADestinationFailureEndsTheRunWithoutASnapshot) {
    const BackupPlan plan = test::planFor({source().string()});
    struct Case {
        std::string operation;
        int failingCall;
        BackupError error;
        std::size_t uploadsInFlight = 1;
        bool vaultExists = false;
    } cases[] = {
        {"writeChunk", 2, BackupError::ioFailed("connection lost")},
        {"writeChunk", 2, BackupError::ioFailed("connection lost"), 4},
        {"hasChunk", 3, BackupError::ioFailed("connection lost"), 1, true},
        {"writeChunk", 1, BackupError::insufficientDiskSpace(10, 20)},
        {"writeSnapshot", 1, BackupError::ioFailed("connection lost")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " with " + std::to_string(c.uploadsInFlight) + " uploads in flight");
        fs::remove_all(vaultFolder());
        std::size_t before = 0;
        if (c.vaultExists) {
            const fs::path other = dir_.path() / "other";
            fs::create_directories(other);
            HookedBackend first(vault());
            run(test::planFor({other.string()}), first);
            before = 1;
        }
        HookedBackend backend(vault());
        backend.setConcurrentTransfersHint(c.uploadsInFlight);
        backend.setHook([&](const std::string& op, int call) {
            if (op == c.operation && call == c.failingCall) throw c.error;
        });
        try {
            run(plan, backend);
            ADD_FAILURE() << "the run succeeded";
        } catch (const BackupError& e) {
            EXPECT_EQ(e, c.error);
        }
        EXPECT_EQ(snapshotIDs().size(), before);
        EXPECT_FALSE(fs::exists(vaultFolder() / "lock.json"));
        HookedBackend fresh(vault());
        fresh.setConcurrentTransfersHint(c.uploadsInFlight);
        const auto next = run(plan, fresh);
        EXPECT_TRUE(next.manifest.warnings.empty());
        EXPECT_EQ(test::expectVaultWhole(engine_, fresh, std::nullopt), before + 1);
    }
}

TEST_F(EngineRun, CancellationBetweenFilesAndWhileStoringEndsTheRunWithoutASnapshot) {
    const BackupPlan plan = test::planFor({source().string()});
    {
        std::stop_source stop;
        auto backend = vault();
        EXPECT_THROW(run(plan, *backend, std::nullopt, nullptr,
                         [&](const BackupProgressUpdate& u) {
                             if (u.phase == BackupPhase::chunkingAndStoring) stop.request_stop();
                         },
                         stop.get_token()),
                     OperationCancelled);
    }
    {
        std::stop_source stop;
        HookedBackend backend(vault(), [&](const std::string& op, int) {
            if (op == "writeChunk") stop.request_stop();
        });
        // Chunks are written on another thread, so the run may notice the stop while it stores a
        // file or at the next file; either way it ends in the one form of cancellation.
        EXPECT_THROW(run(plan, backend, std::nullopt, nullptr, {}, stop.get_token()), OperationCancelled);
    }
    EXPECT_TRUE(snapshotIDs().empty());
    EXPECT_FALSE(fs::exists(vaultFolder() / "lock.json"));
}

TEST_F(EngineRun, APausedRunWaitsAndGoesOnWhenResumedOrFailsWhenTheGateIsCancelled) {
    const BackupPlan plan = test::planFor({source().string()});
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "cancel");
        fs::remove_all(vaultFolder());
        BackupPauseGate gate;
        HookedBackend backend(vault(), [&](const std::string& op, int call) {
            if (op == "writeChunk" && call == 1) gate.pause();
        });
        auto outcome = std::async(std::launch::async, [&] { return run(plan, backend, std::nullopt, &gate); });
        while (gate.waiterCount() == 0) std::this_thread::yield();
        const int writesWhilePaused = backend.calls("writeChunk");
        EXPECT_EQ(writesWhilePaused, 1);
        if (resume) {
            gate.resume();
            const auto result = outcome.get();
            EXPECT_EQ(result.manifest.totalFileCount, 3);
            EXPECT_EQ(test::expectVaultWhole(engine_, backend, std::nullopt), 1);
        } else {
            gate.cancelAll();
            EXPECT_EQ(test::backupErrorCase([&] { outcome.get(); }), BackupError::Case::cancelled);
            EXPECT_TRUE(snapshotIDs().empty());
        }
    }
}

TEST_F(EngineRun, ProgressRecordsComeInOrderAndOnlyMoveForward) {
    for (int i = 0; i < 30; ++i) test::writeFile(source() / "many" / std::to_string(i), std::to_string(i));
    const BackupPlan plan = test::planFor({source().string()});
    std::vector<BackupProgressUpdate> updates;
    auto backend = vault();
    const auto result = run(plan, *backend, std::nullopt, nullptr, [&](const BackupProgressUpdate& u) {
        updates.push_back(u);
        clock_.advance(50ms);  // every third file is due again
    });
    ASSERT_GE(updates.size(), 5u);
    EXPECT_EQ(updates[0].phase, BackupPhase::preparing);
    EXPECT_EQ(updates[1].phase, BackupPhase::scanning);
    EXPECT_EQ(updates[updates.size() - 2].phase, BackupPhase::writingManifest);
    EXPECT_EQ(updates.back().phase, BackupPhase::completed);
    EXPECT_DOUBLE_EQ(updates.back().fractionCompleted, 1.0);
    // The files the snapshot counts: the link beside them is no file.
    const std::int64_t items = 33;
    EXPECT_EQ(result.manifest.totalFileCount, items);
    double fraction = 0;
    std::int64_t files = 0;
    std::size_t chunking = 0;
    for (std::size_t i = 2; i + 2 < updates.size(); ++i) {
        const auto& u = updates[i];
        ASSERT_EQ(u.phase, BackupPhase::chunkingAndStoring);
        EXPECT_EQ(u.totalFiles, items);
        EXPECT_LE(u.fractionCompleted, 0.96);
        EXPECT_GE(u.fractionCompleted, fraction);
        EXPECT_GE(u.filesProcessed, files);
        fraction = u.fractionCompleted;
        files = u.filesProcessed;
        ++chunking;
    }
    EXPECT_LT(chunking, 20u);  // throttled
    EXPECT_EQ(updates[updates.size() - 2].filesProcessed, items);
    for (const auto& u : updates) {
        EXPECT_EQ(u.planID, plan.id);
        EXPECT_EQ(u.planName, plan.name);
    }
}

// A file of many chunks sends records while it is stored, each with more of its bytes and under
// its name, before it counts as processed; here each record takes long enough for the next chunk
// to send one again.
TEST_F(EngineRun, ALargeFileSendsRecordsWhileItIsStored) {
    test::TempDir large;
    const std::string content = test::noise(6 * 1024 * 1024, 7);
    test::writeFile(large.path() / "big.bin", content);
    const BackupPlan plan = test::planFor({large.path().string()});
    std::vector<BackupProgressUpdate> updates;
    auto backend = vault();
    const auto result = run(plan, *backend, std::nullopt, nullptr, [&](const BackupProgressUpdate& u) {
        updates.push_back(u);
        clock_.advance(200ms);
    });
    const std::string name = large.path().filename().string() + "/big.bin";
    const auto size = std::int64_t(content.size());
    const std::size_t chunks = test::findRecord(result.manifest, name)->chunks.size();
    ASSERT_GE(chunks, 8u);

    std::vector<BackupProgressUpdate> during;
    for (const auto& u : updates)
        if (u.phase == BackupPhase::chunkingAndStoring && u.filesProcessed == 0) during.push_back(u);
    // One record for each chunk taken.
    ASSERT_EQ(during.size(), chunks);
    std::int64_t bytes = 0, written = 0;
    double fraction = 0;
    for (const auto& u : during) {
        EXPECT_EQ(u.currentFile, name);
        EXPECT_EQ(u.totalFiles, 1);
        EXPECT_EQ(u.totalBytes, size);
        EXPECT_GT(u.bytesProcessed, bytes);
        EXPECT_LE(u.bytesProcessed, size);
        EXPECT_GE(u.newlyWrittenBytes, written);
        EXPECT_GE(u.fractionCompleted, fraction);
        EXPECT_LE(u.fractionCompleted, 0.96);
        // Each record comes 200 ms after the one before, one chunk further on.
        EXPECT_GT(u.bytesPerSecond, 0);
        bytes = u.bytesProcessed;
        written = u.newlyWrittenBytes;
        fraction = u.fractionCompleted;
    }
    EXPECT_GT(during.back().fractionCompleted, 0.5);
    const auto after = std::find_if(updates.begin(), updates.end(), [](const BackupProgressUpdate& u) {
        return u.phase == BackupPhase::chunkingAndStoring && u.filesProcessed == 1;
    });
    ASSERT_NE(after, updates.end());
    EXPECT_EQ(after->bytesProcessed, size);
}

// The rate is that of the bytes read: a run that takes every file unchanged from its parent reads
// none and shows none, however many bytes it gets through; a run that stores shows the rate of
// its writes apart.
TEST_F(EngineRun, TheRatesCountBytesReadAndStoredNotFilesTakenUnchanged) {
    test::writeFile(source() / "data.bin", test::noise(2 * 1024 * 1024, 5));
    const BackupPlan plan = test::planFor({source().string()});
    auto backend = vault();
    const auto rates = [&] {
        double read = 0, stored = 0;
        run(plan, *backend, std::nullopt, nullptr, [&](const BackupProgressUpdate& u) {
            read = std::max(read, u.bytesPerSecond);
            stored = std::max(stored, u.storedBytesPerSecond);
            clock_.advance(200ms);
        });
        return std::pair(read, stored);
    };
    const auto [firstRead, firstStored] = rates();
    EXPECT_GT(firstRead, 0);
    EXPECT_GT(firstStored, 0);
    const auto [againRead, againStored] = rates();
    EXPECT_EQ(againRead, 0);
    EXPECT_EQ(againStored, 0);
}

TEST_F(EngineRun, TheParentIsTheNewestSnapshotOfTheSamePlan) {
    const BackupPlan planA = test::planFor({source().string()});
    test::TempDir other;
    test::writeFile(other.path() / "elsewhere.txt", "another plan's data");
    const BackupPlan planB = test::planFor({other.path().string()});

    const auto a1 = run(planA).manifest;
    clock_.advance(2s);
    const auto b1 = run(planB).manifest;
    clock_.advance(2s);
    auto backend = vault();
    HookedBackend counted(vault());
    const auto a2 = run(planA, counted).manifest;
    EXPECT_EQ(b1.parentSnapshotID, std::nullopt);
    EXPECT_EQ(a2.parentSnapshotID, a1.id);
    // Every file of plan A came from its own parent: nothing was read or looked up again.
    EXPECT_EQ(counted.calls("hasChunk"), 0);
    EXPECT_EQ(test::fileRecords(a2), test::fileRecords(test::storedManifest(engine_, *backend, a1.id)));
}

TEST_F(EngineRun, AReusedRecordTakesItsRootIndexFromTheCurrentPlan) {
    test::TempDir second;
    test::writeFile(second.path() / "x.txt", "x");
    BackupPlan plan = test::planFor({source().string(), second.path().string()});
    const auto first = run(plan).manifest;
    const std::string rootName = second.path().filename().string();
    EXPECT_EQ(test::findRecord(first, rootName + "/x.txt")->sourceRootIndex, 1);

    plan.sourcePaths = {second.path().string(), source().string()};
    clock_.advance(2s);
    const auto next = run(plan).manifest;
    EXPECT_EQ(next.newChunksCount, 0);
    EXPECT_EQ(test::findRecord(next, rootName + "/x.txt")->sourceRootIndex, 0);
    EXPECT_EQ(test::findRecord(next, "src/c.txt")->sourceRootIndex, 1);
}

TEST_F(EngineRun, APlanAskingForEncryptionNeverWritesIntoAnUnencryptedVault) {
    const BackupPlan clear = test::planFor({source().string()}, false);
    run(clear);
    BackupPlan encrypted = clear;
    encrypted.encryptionEnabled = true;
    auto backend = vault();
    EXPECT_EQ(test::backupErrorCase([&] { run(encrypted, *backend, "secret"); }), BackupError::Case::ioFailed);
    EXPECT_EQ(snapshotIDs().size(), 1u);

    // The other way round the vault decides: an encrypted vault stays encrypted.
    fs::remove_all(vaultFolder());
    auto fresh = vault();
    run(encrypted, *fresh, "secret");
    const auto result = run(clear, *fresh, "secret");
    EXPECT_TRUE(result.manifest.encryptionEnabled);
    EXPECT_EQ(test::backupErrorCase([&] { run(clear, *fresh, ""); }), BackupError::Case::passphraseRequired);
    EXPECT_FALSE(fs::exists(vaultFolder() / "lock.json"));
}

TEST_F(EngineRun, ANewVaultIsNeverCreatedOverExistingData) {
    const BackupPlan plan = test::planFor({source().string()});
    run(plan);
    fs::remove(vaultFolder() / "config.json");
    try {
        run(plan);
        ADD_FAILURE() << "the run succeeded";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ioFailed);
        EXPECT_NE(std::string(e.what()).find("already holds chunks or snapshots"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(vaultFolder() / "config.json"));
}

TEST_F(EngineRun, AVaultInsideASourceIsRefusedBeforeTheLock) {
    BackupPlan plan = test::planFor({dir_.path().string()});
    HookedBackend backend(vault());
    EXPECT_EQ(test::backupErrorCase([&] { run(plan, backend); }), BackupError::Case::destinationInsideSource);
    EXPECT_EQ(backend.calls("acquireLock"), 0);
    // A sibling whose name merely begins with the source's name is not inside it.
    plan.sourcePaths = {(dir_.path() / "vau").string()};
    test::writeFile(dir_.path() / "vau/f", "f");
    EXPECT_NO_THROW(run(plan, backend));
    EXPECT_EQ(test::backupErrorCase([&] { run(test::planFor({}), backend); }), BackupError::Case::noSourcesConfigured);
}

TEST_F(EngineRun, ALongRunRenewsTheVaultLock) {
    for (int i = 0; i < 4; ++i) test::writeFile(source() / "more" / std::to_string(i), std::to_string(i));
    const BackupPlan plan = test::planFor({source().string()});
    HookedBackend backend(vault());
    run(plan, backend, std::nullopt, nullptr, [&](const BackupProgressUpdate& u) {
        if (u.phase == BackupPhase::chunkingAndStoring) clock_.advance(61min);
    });
    EXPECT_GE(backend.calls("refreshLock"), 2);
    EXPECT_FALSE(fs::exists(vaultFolder() / "lock.json"));
}

TEST(LocalLockRefresh, RenewsOnlyTheRecordItHolds) {
    test::TempDir dir;
    LocalRepositoryBackend vault(dir.path());
    vault.refreshLock();  // no lock held: nothing written
    EXPECT_FALSE(fs::exists(dir.path() / "lock.json"));
    vault.acquireLock("VaelBackup:test");
    auto record = RepositoryLockRecord::decode(test::readFile(dir.path() / "lock.json"));
    record.acquiredAt -= 7h;
    test::writeFile(dir.path() / "lock.json", record.encode());
    EXPECT_NE(RepositoryLockRecord::decode(test::readFile(dir.path() / "lock.json")).acquiredAt,
              RepositoryLockRecord::current("x").acquiredAt);
    // A record changed by someone else is not ours any more and is left alone.
    vault.refreshLock();
    EXPECT_EQ(RepositoryLockRecord::decode(test::readFile(dir.path() / "lock.json")), record);
    vault.releaseLock();

    vault.acquireLock("VaelBackup:test");
    const auto before = RepositoryLockRecord::decode(test::readFile(dir.path() / "lock.json"));
    vault.refreshLock();
    const auto after = RepositoryLockRecord::decode(test::readFile(dir.path() / "lock.json"));
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_GE(after.acquiredAt, before.acquiredAt);
    vault.releaseLock();
    EXPECT_FALSE(fs::exists(dir.path() / "lock.json"));
}

TEST_F(EngineRun, DatabaseSideFilesAreStoredOnlyWhenTheConsistentCopyFailed) {
    // A live database: WAL mode with an open connection keeps its "-wal" file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((source() / "live.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (42);", nullptr, nullptr, nullptr);
    ASSERT_TRUE(fs::exists(source() / "live.db-wal"));
    // A damaged one: the header of a database, then garbage, with a journal beside it.
    test::writeFile(source() / "broken.db", std::string("SQLite format 3\0", 16) + test::noise(5000, 2));
    test::writeFile(source() / "broken.db-journal", "journal bytes");

    const auto m = run(test::planFor({source().string()})).manifest;
    sqlite3_close(db);
    EXPECT_NE(test::findRecord(m, "src/live.db"), nullptr);
    EXPECT_EQ(test::findRecord(m, "src/live.db-wal"), nullptr);
    EXPECT_EQ(test::findRecord(m, "src/live.db-shm"), nullptr);
    EXPECT_NE(test::findRecord(m, "src/broken.db"), nullptr);
    EXPECT_NE(test::findRecord(m, "src/broken.db-journal"), nullptr);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_TRUE(m.warnings[0].starts_with("SQLite hot-backup fallback to raw read for src/broken.db: ")) << m.warnings[0];
    // The copy holds the committed row even though it still sat in the write-ahead log.
    auto backend = vault();
    const std::string copy = test::restoredContent(*backend, *test::findRecord(m, "src/live.db"), nullptr);
    test::writeFile(dir_.path() / "restored.db", copy);
    sqlite3* restored = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "restored.db").c_str(), &restored), SQLITE_OK);
    int value = 0;
    sqlite3_exec(restored, "SELECT x FROM t", [](void* out, int, char** v, char**) {
        *static_cast<int*>(out) = std::atoi(v[0]);
        return 0;
    }, &value, nullptr);
    sqlite3_close(restored);
    EXPECT_EQ(value, 42);
}

TEST_F(EngineRun, ManifestRecordsAreInCanonicalScalarOrder) {
    fs::remove_all(source());
    // "é" spelt decomposed sorts as its composed form, after "z" and before "ğ".
    for (const char* name : {"z", "e\xCC\x81", "\xC4\x9F", "a"}) test::writeFile(source() / name, name);
    const auto m = run(test::planFor({source().string()})).manifest;
    std::vector<std::string> paths;
    for (const auto& r : m.files) paths.push_back(text::nfc(r.relativePath));
    EXPECT_EQ(paths, (std::vector<std::string>{"src", "src/a", "src/z", "src/\xC3\xA9", "src/\xC4\x9F"}));
}

TEST_F(EngineRun, TheGuardBlocksAMassDeletionAndStoresNothing) {
    fs::remove_all(source());
    for (int i = 0; i < 20; ++i) test::writeFile(source() / std::to_string(i), std::to_string(i));
    BackupPlan plan = test::planFor({source().string()});
    run(plan);
    for (int i = 0; i < 15; ++i) fs::remove(source() / std::to_string(i));
    EXPECT_EQ(test::backupErrorCase([&] { run(plan); }), BackupError::Case::ransomwareAnomalyBlocked);
    EXPECT_EQ(snapshotIDs().size(), 1u);
    plan.ransomwareGuardEnabled = false;
    EXPECT_EQ(run(plan).manifest.totalFileCount, 5);
}

// The words of the guard's hold, or a failure when the run was not held.
template <class F>
std::string heldBecause(F&& f) {
    try {
        f();
    } catch (const BackupError& e) {
        EXPECT_EQ(e.errorCase(), BackupError::Case::ransomwareAnomalyBlocked) << e.what();
        return e.detail();
    }
    ADD_FAILURE() << "the run was not held";
    return {};
}

TEST_F(EngineRun, TheGuardCountsRenamedAndMovedFilesAsThereAndHoldsOnlyForWhatIsGone) {
    fs::remove_all(source());
    for (int i = 0; i < 20; ++i) test::writeFile(source() / fmt::format("f{}.txt", i), fmt::format("file {}", i));
    const BackupPlan plan = test::planFor({source().string()});
    run(plan);
    // Five renamed in place (same inode), ten copied to a new folder and the originals removed (new
    // inodes, same content), and one new file: 75% of the paths are gone, none of the content.
    for (int i = 0; i < 5; ++i) fs::rename(source() / fmt::format("f{}.txt", i), source() / fmt::format("r{}.txt", i));
    fs::create_directories(source() / "moved");
    for (int i = 5; i < 15; ++i) {
        fs::copy_file(source() / fmt::format("f{}.txt", i), source() / "moved" / fmt::format("f{}.txt", i));
        fs::remove(source() / fmt::format("f{}.txt", i));
    }
    test::writeFile(source() / "moved/new.txt", "a new file");
    clock_.advance(5s);
    EXPECT_EQ(run(plan).manifest.totalFileCount, 21);

    // Now eight files are gone for good, 38% of 21, above the plan's 35%.
    for (int i = 0; i < 5; ++i) fs::remove(source() / fmt::format("r{}.txt", i));
    for (int i = 5; i < 8; ++i) fs::remove(source() / "moved" / fmt::format("f{}.txt", i));
    clock_.advance(5s);
    EXPECT_EQ(
        heldBecause([&] { run(plan); }),
        "Mass deletion detected: 8 of 21 files (38%) vanished since the previous snapshot. If these changes are "
        "yours, raise the deletion limit to 39% or more, or turn the guard off in the plan editor, then run again.");
    EXPECT_EQ(snapshotIDs().size(), 2u);
}

TEST_F(EngineRun, AMissingSourceFolderIsNamedWithItsDriveRatherThanAsAMassDeletion) {
    const fs::path photos = dir_.path() / "photos";
    for (int i = 0; i < 30; ++i) test::writeFile(photos / fmt::format("p{}.jpg", i), fmt::format("photo {}", i));
    const BackupPlan plan = test::planFor({source().string(), photos.string()});
    run(plan);
    fs::remove_all(photos);
    clock_.advance(5s);
    const platform::DriveOfPath drive = platform::driveOfPath(photos);
    ASSERT_TRUE(drive.mounted);  // a temporary folder is never where drives are mounted
    EXPECT_EQ(heldBecause([&] { run(plan); }),
              fmt::format("Source folder {} is missing, though the drive it is on is mounted at {}: it was moved, "
                          "renamed or deleted. 30 of the 33 files of the previous snapshot were in it. Put the folder "
                          "back, then run again; to back up without it, remove it from the plan's sources in the plan "
                          "editor.",
                          photos.string(), drive.mountPoint.string()));
}

TEST_F(EngineRun, AFirstRunIsNeverHeldBackButSaysWhatTheGuardSaw) {
    // Three text files that read as random, and one with a ransomware extension.
    for (int i = 0; i < 3; ++i) test::writeFile(source() / fmt::format("notes{}.txt", i), test::noise(4096, i + 7));
    test::writeFile(source() / "game.play", "saved game");
    BackupPlan plan = test::planFor({source().string()});
    const auto first = run(plan);
    EXPECT_EQ(first.manifest.totalFileCount, 7);
    const auto& warnings = first.manifest.warnings;
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Detected 1 file with known ransomware extensions, such as src/game.play.");
    EXPECT_TRUE(warnings[1].starts_with("Sudden high-entropy encryption spike detected in 3 text/code documents"));
    EXPECT_EQ(warnings[2], "The run went on: there is no earlier copy of these files to protect yet.");

    // What the snapshot holds as it is raises nothing again; a new file with such an extension
    // holds the next run back, and the hold says how to go on.
    clock_.advance(5s);
    EXPECT_TRUE(run(plan).manifest.warnings.empty());
    test::writeFile(source() / "report.pdf.locked", "?");
    clock_.advance(5s);
    EXPECT_EQ(heldBecause([&] { run(plan); }),
              "Detected 1 file with known ransomware extensions, such as src/report.pdf.locked. If these changes are "
              "yours, turn the guard off in the plan editor, then run again.");
}

}  // namespace
}  // namespace vael

// ---- files changed in the same second, and files swapped after the scan ----

namespace vael {
namespace {

void setModifiedTime(const fs::path& file, Date when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(since / 1'000'000'000), long(since % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

TEST(EngineUnchangedFile, TimesCompareAtStoredPrecisionAndARecordFromTheParentsOwnSecondIsNeverTrusted) {
    const Date second = *IsoDate::parseSeconds("2026-05-01T10:00:00Z");
    BackupFileRecord record;
    record.sizeBytes = 7;
    record.inode = 42;
    record.modifiedAt = second;  // as a manifest stores it: whole seconds
    const Date laterStart = second + 10s;

    struct Case {
        const char* name;
        std::chrono::nanoseconds entryOffset;
        std::int64_t size;
        std::uint64_t inode;
        Date parentStart;
        bool unchanged;
    } cases[] = {
        {"same instant", 0ns, 7, 42, laterStart, true},
        {"later in the same second", 999'999'999ns, 7, 42, laterStart, true},
        {"the next second", 1s, 7, 42, laterStart, false},
        {"an earlier second", -1ns, 7, 42, laterStart, false},
        {"another size", 0ns, 8, 42, laterStart, false},
        {"another inode", 0ns, 7, 43, laterStart, false},
        {"second ends as the parent starts", 0ns, 7, 42, second + 1s, true},
        {"parent started inside the second", 0ns, 7, 42, second + 999ms, false},
        {"parent started before it", 500ms, 7, 42, second - 5s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedEntry entry;
        entry.kind = BackupEntryKind::file;
        entry.sizeBytes = c.size;
        entry.inode = c.inode;
        entry.modifiedAt = second + std::chrono::duration_cast<Date::duration>(c.entryOffset);
        EXPECT_EQ(BackupEngine::isUnchanged(entry, record, c.parentStart), c.unchanged);
    }

    // The parent's start: its stored creation second, less its duration and a second to spare.
    BackupSnapshotManifest manifest;
    manifest.createdAt = second + 700ms;
    manifest.durationSeconds = 3.25;
    EXPECT_EQ(BackupEngine::runStartOf(manifest), second - 4250ms);
    for (const double damaged : {-5.0, std::nan("")}) {
        manifest.durationSeconds = damaged;
        EXPECT_EQ(BackupEngine::runStartOf(manifest), second - 1s);
    }
}

// The parent run reads a file in the same second it was written; the file is then rewritten in
// place, same size, still in that second. The next run must store the new bytes, and the run
// after it, with nothing changed, reads nothing.
TEST(EngineUnchangedFile, ARewriteInTheParentsSecondIsStoredAndTheRunAfterIsFastAgain) {
    test::TestHome home;
    test::TempDir dir;
    const Date second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 100s;
    ManualClock clock(second + 300ms);
    BackupEngineServices services;
    services.clock = &clock;
    const BackupEngine engine(services);
    const fs::path counter = dir.path() / "src/counter.txt";
    test::writeFile(counter, "count 0001");
    setModifiedTime(counter, second + 200ms);
    const BackupPlan plan = test::planFor({(dir.path() / "src").string()});
    LocalRepositoryBackend vault(dir.path() / "vault");

    engine.runBackup(plan, vault, std::nullopt, 0);
    {
        std::fstream rewrite(counter, std::ios::in | std::ios::out | std::ios::binary);
        rewrite << "count 0002";
    }
    setModifiedTime(counter, second + 700ms);
    clock.advance(5s);
    const auto second_run = engine.runBackup(plan, vault, std::nullopt, 0).manifest;
    const auto* stored = test::findRecord(second_run, "src/counter.txt");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(second_run.newChunksCount, 1);
    EXPECT_EQ(test::restoredContent(vault, *stored, nullptr), "count 0002");

    clock.advance(5s);
    const auto third = engine.runBackup(plan, vault, std::nullopt, 0).manifest;
    EXPECT_EQ(third.newChunksCount, 0);
    // Copied whole from its parent, not read again: the stored (whole-second) time is kept.
    EXPECT_EQ(*test::findRecord(third, "src/counter.txt"),
              *test::findRecord(test::storedManifest(engine, vault, second_run.id), "src/counter.txt"));
    // The estimate applies the same rule.
    EXPECT_EQ(engine.estimateDryRun(plan, &vault, std::nullopt).unchangedCachedFiles, 1);
}

// The status-change time decides whether a file whose content is unchanged may have a new mode
// or new attributes: only a change wholly before the parent run began leaves them as recorded.
TEST(EngineUnchangedFile, StatusChangesFromTheParentsFirstSecondOnAreReadAgain) {
    const Date parentStart = *IsoDate::parseSeconds("2026-05-01T10:00:00Z") + 400ms;
    const struct {
        const char* name;
        std::optional<Date> changed;
        bool readAgain;
    } cases[] = {
        {"long before", parentStart - 1h, false},
        {"the second before the start", parentStart - 1s, false},
        {"the start's own second", parentStart - 300ms, true},
        {"after the start", parentStart + 5s, true},
        {"unknown", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScannedEntry entry;
        entry.statusChangedAt = c.changed;
        EXPECT_EQ(BackupEngine::statusMayHaveChanged(entry, parentStart), c.readAgain);
    }
}

// A chmod or a changed attribute leaves size, inode and time alone: the next run still reuses the
// file's chunks, and records the mode and attributes it has now (the attributes only while the
// plan keeps them).
TEST(EngineUnchangedFile, AModeOrAttributeChangeIsRecordedWhileTheChunksAreReused) {
    test::TestHome home;
    test::TempDir dir;
    const fs::path source = dir.path() / "src";
    for (const char* name : {"secret.txt", "tagged.txt", "untagged.txt", "both.txt"})
        test::writeFile(source / name, std::string("content of ") + name);
    const auto& attributes = platform::ExtendedAttributes::system();
    const auto tag = [&](const char* name, std::string_view value) {
        return attributes.setValue(source / name, "colour",
                                   std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    };
    const bool withAttributes = tag("tagged.txt", "blue") && tag("untagged.txt", "grey");
    const Date second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 100s;
    for (const char* name : {"secret.txt", "tagged.txt", "untagged.txt", "both.txt"})
        setModifiedTime(source / name, second - 50s);
    ManualClock clock(second);
    BackupEngineServices services;
    services.clock = &clock;
    const BackupEngine engine(services);
    BackupPlan plan = test::planFor({source.string()});
    LocalRepositoryBackend vault(dir.path() / "vault");
    const auto first = engine.runBackup(plan, vault, std::nullopt, 0).manifest;
    using Map = std::map<std::string, std::string>;
    using Attributes = std::optional<Map>;
    // The first run read the files ahead, and their attributes with them.
    EXPECT_EQ(test::findRecord(first, "src/tagged.txt")->extendedAttributes,
              withAttributes ? Attributes(Map{{"colour", "Ymx1ZQ=="}}) : std::nullopt);
    EXPECT_EQ(test::findRecord(first, "src/secret.txt")->extendedAttributes, std::nullopt);

    fs::permissions(source / "secret.txt", fs::perms(0600));
    fs::permissions(source / "both.txt", fs::perms(0640));
    if (withAttributes) {
        ASSERT_TRUE(tag("tagged.txt", "green"));
        ASSERT_TRUE(tag("both.txt", "red"));
        ASSERT_EQ(::lremovexattr((source / "untagged.txt").c_str(), "user.colour"), 0);
    }
    clock.advance(5s);
    const auto second_run = engine.runBackup(plan, vault, std::nullopt, 0).manifest;
    EXPECT_EQ(second_run.newChunksCount, 0);
    const struct {
        const char* name;
        unsigned mode;
        Attributes attributes;
    } expected[] = {
        {"secret.txt", 0600, std::nullopt},
        {"tagged.txt", 0644, withAttributes ? Attributes(Map{{"colour", "Z3JlZW4="}}) : std::nullopt},
        {"untagged.txt", 0644, std::nullopt},
        {"both.txt", 0640, withAttributes ? Attributes(Map{{"colour", "cmVk"}}) : std::nullopt},
    };
    const BackupSnapshotManifest stored = test::storedManifest(engine, vault, second_run.id);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto* record = test::findRecord(stored, std::string("src/") + e.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->posixPermissions, e.mode);
        EXPECT_EQ(record->extendedAttributes, e.attributes);
        EXPECT_EQ(record->chunks, test::findRecord(first, std::string("src/") + e.name)->chunks);
    }

    // A plan that stops keeping attributes stops recording them, also for files it reuses.
    plan.preserveExtendedAttributes = false;
    clock.advance(5s);
    const auto third = test::storedManifest(engine, vault, engine.runBackup(plan, vault, std::nullopt, 0).manifest.id);
    EXPECT_EQ(test::findRecord(third, "src/tagged.txt")->extendedAttributes, std::nullopt);
    EXPECT_EQ(test::findRecord(third, "src/secret.txt")->posixPermissions, 0600);
}

// Between the scan and the read an item may be swapped for a link to a file the user cannot
// read, a FIFO nobody writes to, or another file. None is read: each is left out with a warning,
// and the run neither stores another file's bytes nor waits.
TEST(EngineSwappedSource, ItemsThatAreNoLongerTheScannedFileAreLeftOutWithAWarning) {
    test::TestHome home;
    test::TempDir dir;
    const fs::path src = dir.path() / "src";
    test::writeFile(src / "kept.txt", "kept");
    test::writeFile(src / "link.txt", "becomes a link");
    test::writeFile(src / "fifo.txt", "becomes a fifo");
    test::writeFile(src / "other.txt", "becomes another file");
    const fs::path secret = dir.path() / "secret.txt";
    test::writeFile(secret, "root's own secret");
    ::chmod(secret.c_str(), 0600);
    const BackupPlan plan = test::planFor({src.string()});
    HookedBackend backend(std::make_unique<LocalRepositoryBackend>(dir.path() / "vault"));
    backend.setHook([&](const std::string& op, int) {
        if (op != "writeChunksInBackground") return;  // after the scan, before any read
        fs::remove(src / "link.txt");
        fs::create_symlink(secret, src / "link.txt");
        fs::remove(src / "fifo.txt");
        ASSERT_EQ(::mkfifo((src / "fifo.txt").c_str(), 0644), 0);
        test::writeFile(dir.path() / "replacement", "same size, new file!");
        fs::rename(dir.path() / "replacement", src / "other.txt");
    });

    const auto m = BackupEngine().runBackup(plan, backend, std::nullopt, 0).manifest;
    ASSERT_EQ(backend.calls("writeChunksInBackground"), 1);
    std::vector<std::string> warnings = m.warnings;
    std::sort(warnings.begin(), warnings.end());
    ASSERT_EQ(warnings.size(), 3u) << ::testing::PrintToString(warnings);
    for (const auto& [warning, name] : {std::pair{warnings[0], "fifo.txt"}, {warnings[1], "link.txt"},
                                        {warnings[2], "other.txt"}}) {
        EXPECT_EQ(warning, "src/" + std::string(name) + ": Storage I/O error: " + name +
                               ": no longer the regular file the scan found");
        EXPECT_EQ(test::findRecord(m, "src/" + std::string(name)), nullptr);
    }
    EXPECT_NE(test::findRecord(m, "src/kept.txt"), nullptr);
    EXPECT_EQ(m.totalFileCount, 4);
    const std::string secretBytes = "root's own secret";
    EXPECT_FALSE(backend.hasChunk(Sha256Hasher::hex(ByteView(
        reinterpret_cast<const std::uint8_t*>(secretBytes.data()), secretBytes.size()))));
}

}  // namespace
}  // namespace vael

// One backup run: entry checks, the vault lock, opening or creating the vault, the parent
// snapshot, the scan and the guard, the files, and the manifest.
//
// The run decides on the caller's thread, file by file in scan order and chunk by chunk in file
// order, what is new; files are read ahead and chunks sealed on other threads, and new chunks
// reach the backend in the order they were cut (several uploads at once where the backend takes
// them). A snapshot names only chunks the backend has accepted before the manifest is written,
// and the backend makes them durable before it stores the manifest, so a run that dies at any
// point leaves at most unreferenced chunks behind.

#include "VaelBackupCore/Engine/BackupEngine.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelBackupCore/Engine/BackupPauseGate.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/Engine/MovedFileFinder.hpp"
#include "VaelBackupCore/Engine/RansomwareAnomalyGuard.hpp"
#include "VaelBackupCore/Engine/SQLiteHotBackupHelper.hpp"
#include "VaelBackupCore/Engine/SealingPipeline.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/SnapshotOrder.hpp"
#include "VaelBackupCore/Vault/ThroughputWindow.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Progress records go out at most this often, within a long file as between files.
constexpr auto progressInterval = 125ms;

// Threads a store that finishes chunks in the background (a local vault, which syncs and names
// them a batch at a time) is asked for: a few overlap without crowding the disk.
constexpr std::size_t backgroundChunkWriters = 3;

// A failure that ends the run whatever it is: anything the vault, the limiter or the sealing
// threw while a file was being stored. It travels through the chunker's callback unchanged and is
// unwrapped where the run decides between skipping a file and ending.
struct RunEndingFailure {
    std::exception_ptr error;
};

template <class F>
decltype(auto) runEndingOnFailure(F&& f) {
    try {
        return f();
    } catch (const OperationCancelled&) {
        throw;
    } catch (const BackupError& e) {
        if (e.errorCase() == BackupError::Case::cancelled) throw;
        throw RunEndingFailure{std::current_exception()};
    } catch (...) {
        throw RunEndingFailure{std::current_exception()};
    }
}

// Keeps several chunk uploads in flight on a backend that profits from it. Chunks are handed over
// in file order and are named by their content, so the order they complete in does not matter;
// the run drains the queue before it writes a manifest, and the first failed upload fails every
// later hand-over and the drain. A backend that writes several chunks at once from one call gets
// them several at a time, so one thread keeps several in flight and wakes once for all of them:
// a thread waking for each chunk cost more than the rest of the chunk's way to the server.
class ChunkUploadQueue {
public:
    // `transfers`: uploads the backend profits from at once.
    ChunkUploadQueue(BackupRepositoryBackend& backend, std::size_t transfers)
        : ChunkUploadQueue(backend, transfers, backend.writesChunksAtOnce() ? 8 : 1) {}

    // Each buffer goes back to `buffers` once its chunk is written.
    void submit(std::string sha256, Bytes sealedData, std::shared_ptr<SealedBufferPool> buffers) {
        batchBytes_ += sealedData.size();
        batch_.push_back(Sealed{std::move(sha256), std::move(sealedData)});
        buffers_ = std::move(buffers);
        if (batch_.size() >= batchChunks_ || batchBytes_ >= batchBytes) submitBatch();
    }

    void drain() {
        submitBatch();
        group_.wait();
    }

private:
    struct Sealed {
        std::string sha256;
        Bytes data;
    };
    static constexpr std::size_t batchBytes = 4 * 1024 * 1024;

    ChunkUploadQueue(BackupRepositoryBackend& backend, std::size_t transfers, std::size_t batchChunks)
        : backend_(backend), batchChunks_(batchChunks), group_(workers(transfers), 2 * workers(transfers)) {}

    // With batches, threads for twice `transfers`, so that while some wait for the last chunks of
    // their batches, the others keep the server busy.
    std::size_t workers(std::size_t transfers) const {
        return batchChunks_ > 1 ? std::max<std::size_t>(1, 2 * transfers / batchChunks_) : transfers;
    }

    void submitBatch() {
        if (batch_.empty()) return;
        const bool queued = group_.submit(
            [this, batch = std::exchange(batch_, {}), buffers = buffers_](std::stop_token) mutable {
                std::vector<BackupRepositoryBackend::ChunkToWrite> chunks;
                chunks.reserve(batch.size());
                for (const auto& chunk : batch) chunks.push_back({chunk.sha256, chunk.data});
                backend_.writeChunks(chunks);
                if (buffers)
                    for (auto& chunk : batch) buffers->put(std::move(chunk.data));
            });
        batchBytes_ = 0;
        // The group stops only when an upload failed; waiting rethrows that failure.
        if (!queued) group_.wait();
    }

    BackupRepositoryBackend& backend_;
    const std::size_t batchChunks_;
    std::vector<Sealed> batch_;  // handed over, not yet submitted
    std::size_t batchBytes_ = 0;
    std::shared_ptr<SealedBufferPool> buffers_;
    TaskGroup group_;  // last: its workers use the backend
};

std::string operatingSystemVersion() {
    struct utsname name {};
    if (::uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release;
}

std::string extensionOf(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

// The check made before any lock: a local vault inside one of its own sources would back itself up.
void refuseVaultInsideSources(const BackupPlan& plan, const fs::path& vaultRoot) {
    std::error_code ec;
    const std::string vault = fs::weakly_canonical(vaultRoot, ec).string();
    for (const auto& source : plan.sourcePaths) {
        std::error_code sourceError;
        std::string resolved = fs::weakly_canonical(fs::absolute(platform::expandTilde(source)), sourceError).string();
        while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
        const std::string prefix = resolved == "/" ? resolved : resolved + "/";
        if (vault == resolved || vault.starts_with(prefix)) throw BackupError::destinationInsideSource(resolved, vault);
    }
}

// The stored sizes of chunks by their names, the hex digests a manifest gives them, in either
// case. A parent's chunks are many and each is looked up at most a few times, so they are kept
// as sorted binary digests rather than as a hash table of strings, which would cost a string and a
// node for each. A name that is not a digest is kept as it is.
class StoredSizeTable {
public:
    void reserve(std::size_t chunks) { sorted_.reserve(chunks); }

    // Before seal(); of several sizes given for one chunk, the last counts.
    void add(std::string_view name, std::int64_t storedSize) {
        if (const auto digest = parse(name))
            sorted_.push_back({*digest, storedSize});
        else
            others_[text::asciiLowercased(name)] = storedSize;
    }

    void seal() {
        std::stable_sort(sorted_.begin(), sorted_.end(),
                         [](const Entry& a, const Entry& b) { return a.first < b.first; });
        // Keeps the last of equal digests, as the order of add() asks.
        std::vector<Entry> unique;
        unique.reserve(sorted_.size());
        for (auto& entry : sorted_) {
            if (!unique.empty() && unique.back().first == entry.first)
                unique.back() = entry;
            else
                unique.push_back(entry);
        }
        sorted_ = std::move(unique);
    }

    std::optional<std::int64_t> find(std::string_view name) const {
        if (const auto digest = parse(name)) {
            const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), *digest,
                                             [](const Entry& entry, const Digest& d) { return entry.first < d; });
            if (at != sorted_.end() && at->first == *digest) return at->second;
            return std::nullopt;
        }
        if (others_.empty()) return std::nullopt;
        const auto other = others_.find(text::asciiLowercased(name));
        return other == others_.end() ? std::nullopt : std::optional<std::int64_t>(other->second);
    }

private:
    using Digest = std::array<std::uint8_t, 32>;
    using Entry = std::pair<Digest, std::int64_t>;

    static std::optional<Digest> parse(std::string_view hex) {
        if (hex.size() != 64) return std::nullopt;
        Digest digest{};
        for (std::size_t i = 0; i < 32; ++i) {
            const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            digest[i] = std::uint8_t(high << 4 | low);
        }
        return digest;
    }

    static int nibble(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::vector<Entry> sorted_;
    std::unordered_map<std::string, std::int64_t> others_;
};

class BackupRun {
public:
    BackupRun(const BackupEngine& engine, const BackupEngineServices& services, const BackupPlan& plan,
              BackupRepositoryBackend& backend, const std::optional<std::string>& passphrase,
              BackupPauseGate* pauseGate, const BackupProgressHandler& onProgress, std::stop_token stop,
              const BackupEngine::RecoveryKeyHandler& onRecoveryKey,
              const BackupEngine::DamagedChunksLookup& damagedChunks)
        : engine_(engine),
          services_(services),
          clock_(*services.clock),
          plan_(plan),
          backend_(backend),
          passphrase_(passphrase),
          pauseGate_(pauseGate),
          onProgress_(onProgress),
          onRecoveryKey_(onRecoveryKey),
          damagedChunks_(damagedChunks),
          stop_(std::move(stop)),
          startTime_(clock_.steadyNow()),
          lastLockRefresh_(startTime_),
          limiter_(plan.maxBandwidthMBps, clock_),
          throughput_(startTime_),
          storedThroughput_(startTime_) {}

    void sendPreparing() { send(BackupPhase::preparing, "", 0, 0, 0); }

    BackupExecutionResult runLocked() {
        if (plan_.createAPFSLocalSnapshot) {
            // The sources are walked in the snapshot taken once the vault is known to open.
            openVault();
            takeLocalSnapshot();
            chooseParent();
            send(BackupPhase::scanning, "", 0, 0, 0);
            takeScan(scanAll(stop_));
        } else {
            openVaultWhileScanning();
        }
        matchParents();
        guardAgainstMassDeletion();
        chunker_.emplace(config_.chunkerMinBytes, config_.chunkerAverageBytes, config_.chunkerMaxBytes);
        records_.reserve(directoryEntries_.size() + workList_.size());
        for (const auto& directory : directoryEntries_) records_.push_back(directoryRecord(directory));
        // A store that finishes its chunks on threads of its own takes each from the sealer that
        // sealed it, and the manifest's write surfaces any that failed; any other gets several
        // uploads in flight where it profits from them.
        const bool writesInBackground = backend_.writeChunksInBackground(backgroundChunkWriters);
        if (!writesInBackground) {
            if (const int uploads = backend_.concurrentTransfersHint(); uploads > 1)
                uploads_.emplace(backend_, std::size_t(uploads));
        }
        startPipeline(writesInBackground);
        try {
            // Side files of a database may join the list while it is walked, so items are taken by
            // index. Each is used in place, not copied (a path's copy allocates for every
            // component): they are added only once their database's entry is no longer used.
            for (std::size_t i = 0; i < workList_.size(); ++i) {
                queueReadsAhead(i);
                processItem(i, workList_[i]);
            }
            // Every chunk a record names is handed to the destination before the manifest is written.
            pipeline_->finish();
            if (writesInBackground) backend_.finishChunksInBackground();
        } catch (...) {
            // Its writer must be gone before the lock is released.
            pipeline_.reset();
            throw;
        }
        if (uploads_) uploads_->drain();
        settleStoredSizes();
        BackupExecutionResult result = finish();
        // Still under the lock: uploads a killed run left behind go once no lock of theirs could
        // still be honoured, in the folders this run has listed anyway.
        backend_.removeUnfinishedUploads(std::chrono::seconds(std::int64_t(RepositoryLock::staleAfterSeconds)),
                                         BackupRepositoryBackend::ChunkFolders::alreadyListed);
        return result;
    }

private:
    // ---- vault set-up -------------------------------------------------------------------------

    void openVault() {
        if (!backend_.isInitialized()) {
            auto secrets = BackupVaultCrypto::initializeRepository(
                plan_.encryptionEnabled, passphrase_ ? std::optional<std::string_view>(*passphrase_) : std::nullopt,
                BackupVaultCrypto::defaultPBKDF2Iterations);
            // The backend refuses a configuration beside chunks or snapshots that have none, and
            // never replaces one: when another program initialised the vault first, this run opens
            // that vault instead.
            if (backend_.writeConfig(secrets.config)) {
                wasInitialized_ = false;
                config_ = secrets.config;
                sessionKey_ = secrets.sessionKey;
                if (!secrets.recoveryKeyDisplay.empty()) {
                    recoveryKeyText_ = secrets.recoveryKeyDisplay;
                    // The vault exists from here on and only this key recovers it: it goes out
                    // before the run can fail on anything it writes or reads.
                    if (onRecoveryKey_) onRecoveryKey_(*recoveryKeyText_);
                }
                return;
            }
        }
        wasInitialized_ = true;
        config_ = backend_.readConfig();
        if (!config_.encryptionEnabled && plan_.encryptionEnabled) {
            // A configuration rewritten to "unencrypted" must never make the run store the
            // user's files in clear.
            throw BackupError::ioFailed(
                "The vault at " + backend_.displayDescription() +
                " is not encrypted, but this plan asks for encryption. Nothing was stored; choose an encrypted "
                "vault or turn encryption off in the plan.");
        }
        sessionKey_ = VaultAccess::unlockVault(config_, passphrase_).session;
        if (damagedChunks_) damaged_ = damagedChunks_(config_.repositoryID);
    }

    const BackupVaultSessionKey* sealingKey() const { return config_.encryptionEnabled ? sessionKey_.get() : nullptr; }

    std::optional<BackupSnapshotManifest> readManifest(const std::string& id) {
        try {
            return VaultAccess::openManifest(backend_, id, sealingKey());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The parent is this plan's newest snapshot (or the one an adopted plan was built from): other
    // plans may share the vault, and their files must neither be reused nor count as deleted. Unreadable manifests cannot be attributed; when
    // no manifest of the plan is found the newest unreadable one is still named as the parent.
    void chooseParent() {
        const auto ids = backend_.listSnapshotIDs();
        std::optional<std::string> unreadable;
        const std::size_t lookBack = std::min(ids.size(), std::max<std::size_t>(services_.parentLookBack, 1));
        const auto isOwn = [&](const BackupSnapshotManifest& m, const std::string& id) {
            // A plan made for an adopted vault carries the snapshot it was built from as its last
            // one; that snapshot, made under the vault's earlier plan, is its parent.
            return m.planID == plan_.id || plan_.lastSnapshotID == id;
        };
        for (std::size_t i = 0; i < lookBack; ++i) {
            if (stop_.stop_requested()) throw OperationCancelled();
            auto manifest = readManifest(ids[i]);
            if (!manifest) {
                if (!unreadable) unreadable = ids[i];
                continue;
            }
            if (!isOwn(*manifest, ids[i])) continue;
            // Ids of one second sort by their random part: the plan's other snapshots of that
            // second are read too, and the newest of them by their parent chain is the parent.
            using Listed = std::pair<std::string, BackupSnapshotManifest>;  // the listed id, its manifest
            std::vector<Listed> sameSecond;
            sameSecond.emplace_back(ids[i], std::move(*manifest));
            const std::string_view second = std::string_view(ids[i]).substr(0, 15);
            for (std::size_t j = i + 1; j < ids.size() && std::string_view(ids[j]).substr(0, 15) == second; ++j) {
                if (stop_.stop_requested()) throw OperationCancelled();
                auto other = readManifest(ids[j]);
                if (other && isOwn(*other, ids[j])) sameSecond.emplace_back(ids[j], std::move(*other));
            }
            sortSnapshotsNewestFirst(
                sameSecond, [](const Listed& s) { return s.second.createdAt; },
                [](const Listed& s) -> const std::string& { return s.first; },
                [](const Listed& s) -> const std::optional<std::string>& { return s.second.parentSnapshotID; });
            BackupSnapshotManifest& parent = sameSecond.front().second;
            parentSnapshotID_ = sameSecond.front().first;
            parentRunStartedAt_ = BackupEngine::runStartOf(parent);
            std::size_t chunks = 0;
            for (const auto& record : parent.files) chunks += record.chunks.size();
            knownStoredSizes_.reserve(chunks);
            parentFiles_.reserve(parent.files.size());
            for (auto& record : parent.files) {
                if (record.kind != BackupEntryKind::file) continue;
                for (const auto& chunk : record.chunks) knownStoredSizes_.add(chunk.sha256, chunk.storedSize);
                parentFiles_.push_back(std::move(record));
            }
            knownStoredSizes_.seal();
            // The views stay valid: parentFiles_ is not resized again, and a record's path leaves
            // the index before the record is taken.
            parentIndexByPath_.reserve(parentFiles_.size());
            for (std::size_t i = 0; i < parentFiles_.size(); ++i)
                parentIndexByPath_.insert_or_assign(std::string_view(parentFiles_[i].relativePath), i);
            parentTaken_.assign(parentFiles_.size(), false);
            return;
        }
        parentSnapshotID_ = unreadable;
    }

    // Before the vault is listed and before the scan. A source that gets no snapshot is read
    // live all the same; the run says so. The snapshots stay for the user to keep or delete.
    void takeLocalSnapshot() {
        if (!plan_.createAPFSLocalSnapshot) return;
        APFSSnapshotHelper::LocalSnapshotOutcome outcome =
            services_.createLocalSnapshot ? services_.createLocalSnapshot(plan_.sourcePaths)
                                          : APFSSnapshotHelper::createLocalSnapshots(plan_.sourcePaths, clock_);
        localSnapshotName_ = std::move(outcome.name);
        for (auto& warning : outcome.warnings) warnings_.push_back(std::move(warning) + " The run read the live files.");
    }

    BackupScanResult scanAll(std::stop_token stop) const {
        const BackupExclusionMatcher matcher(plan_.exclusionRules());
        return engine_.scanAllSources(plan_, matcher, backend_.localRootFolder(), std::move(stop));
    }

    // The walk needs nothing of the vault, and opening the vault (the key's derivation, the
    // parent's manifest) needs nothing of the walk: the sources are walked on their own thread
    // meanwhile. A vault that fails to open stops the walk before the failure goes on.
    void openVaultWhileScanning() {
        std::stop_source scanStop;
        const std::stop_callback forwardStop(stop_, [&] { scanStop.request_stop(); });
        auto scanning = std::async(std::launch::async, [this, token = scanStop.get_token()] { return scanAll(token); });
        try {
            openVault();
            chooseParent();
        } catch (...) {
            scanStop.request_stop();
            try {
                scanning.get();
            } catch (...) {
            }
            throw;
        }
        send(BackupPhase::scanning, "", 0, 0, 0);
        takeScan(scanning.get());
    }

    void takeScan(BackupScanResult scan) {
        scan_ = std::move(scan);
        warnings_.insert(warnings_.end(), scan_.warnings.begin(), scan_.warnings.end());
        // Files and links stay where the scan put them, in its order, and become the work list;
        // the folders, a few of the entries, move to a list of their own.
        std::vector<ScannedEntry>& entries = scan_.entries;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ScannedEntry& entry = entries[i];
            switch (entry.kind) {
                case BackupEntryKind::directory: directoryEntries_.push_back(std::move(entry)); continue;
                case BackupEntryKind::file:
                    ++totalFileCount_;
                    totalBytes_ += entry.sizeBytes;
                    break;
                case BackupEntryKind::symlink: break;
            }
            if (kept != i) entries[kept] = std::move(entry);
            ++kept;
        }
        entries.erase(entries.begin() + std::ptrdiff_t(kept), entries.end());
        workList_ = std::move(entries);
        scan_.entries = {};
    }

    // Each item of the work list is looked up among the parent's files once.
    void matchParents() {
        parentOfItem_.reserve(workList_.size());
        for (const auto& entry : workList_) {
            const auto found = entry.kind == BackupEntryKind::file ? parentIndexByPath_.find(entry.relativePath)
                                                                   : parentIndexByPath_.end();
            parentOfItem_.push_back(found == parentIndexByPath_.end() ? std::nullopt
                                                                      : std::optional<std::size_t>(found->second));
        }
    }

    // Where the parent's record for the item at `index` of the work list is in parentFiles_,
    // unless there is none or it has been taken. Items joined the list after the scan are looked
    // up as they come.
    std::optional<std::size_t> parentIndexOf(std::size_t index) const {
        std::optional<std::size_t> found;
        if (index < parentOfItem_.size()) {
            found = parentOfItem_[index];
        } else if (const auto at = parentIndexByPath_.find(workList_[index].relativePath);
                   at != parentIndexByPath_.end()) {
            found = at->second;
        }
        if (!found || parentTaken_[*found]) return std::nullopt;
        return found;
    }

    // Whether the item at `index` is a file unchanged since the parent recorded it, whose record
    // may be taken over: one that needs a damaged chunk is read again.
    bool isUnchangedSinceParent(std::size_t index) const {
        const auto parent = parentIndexOf(index);
        return parent && BackupEngine::isUnchanged(workList_[index], parentFiles_[*parent], parentRunStartedAt_) &&
               !needsDamagedChunk(parentFiles_[*parent]);
    }

    bool isDamaged(const std::string& sha256) const {
        return !damaged_.empty() && damaged_.contains(text::asciiLowercased(sha256));
    }

    bool needsDamagedChunk(const BackupFileRecord& record) const {
        return !damaged_.empty() && std::any_of(record.chunks.begin(), record.chunks.end(),
                                                [&](const ChunkReference& chunk) { return isDamaged(chunk.sha256); });
    }

    void guardAgainstMassDeletion() {
        if (!plan_.ransomwareGuardEnabled) return;
        std::unordered_set<std::string_view> current;
        current.reserve(workList_.size());
        // Of the unchanged files only those whose extension would count are kept: a large tree
        // has few of them.
        std::unordered_set<std::string_view> unchanged;
        std::vector<RansomwareAnomalyGuard::ModifiedFileView> modified;
        for (std::size_t i = 0; i < workList_.size(); ++i) {
            const ScannedEntry& entry = workList_[i];
            if (entry.kind != BackupEntryKind::file) continue;
            current.insert(entry.relativePath);
            if (!isUnchangedSinceParent(i))
                modified.push_back({entry.relativePath, &entry.fullURL});
            else if (RansomwareAnomalyGuard::hasSuspiciousExtension(entry.relativePath))
                unchanged.insert(entry.relativePath);
        }
        std::vector<std::string_view> previous;  // the parent's files (no other kind is kept)
        previous.reserve(parentIndexByPath_.size());
        for (const auto& [path, index] : parentIndexByPath_) previous.push_back(path);
        const RansomwareAnomalyGuard::RunFacts facts{findMovedFiles(current), scan_.missingSources, &unchanged};
        const auto report = RansomwareAnomalyGuard::evaluateByPath(
            previous, current, modified, plan_.ransomwareMaxDeletePercent, *services_.fileSystem, facts);
        if (report.shouldBlockBackup()) throw BackupError::ransomwareAnomalyBlocked(report.blockMessage());
        if (report.riskLevel == RansomwareRiskLevel::warning)
            warnings_.insert(warnings_.end(), report.reasons.begin(), report.reasons.end());
    }

    // The parent's files that are gone from their paths but whose content is at a path new in this
    // run, looked for only while the share that vanished would hold the run back: renamed and
    // moved files are not deleted ones.
    std::unordered_set<std::string_view> findMovedFiles(const std::unordered_set<std::string_view>& current) const {
        std::vector<const BackupFileRecord*> gone;
        for (const auto& [path, index] : parentIndexByPath_)
            if (!current.contains(path)) gone.push_back(&parentFiles_[index]);
        const auto previous = std::int64_t(parentIndexByPath_.size());
        const auto blocks = [&](std::size_t moved) {
            return RansomwareAnomalyGuard::vanishedShareBlocks(previous, std::int64_t(gone.size() - moved),
                                                               plan_.ransomwareMaxDeletePercent);
        };
        if (!blocks(0)) return {};
        std::vector<const ScannedEntry*> arrived;
        for (std::size_t i = 0; i < workList_.size(); ++i)
            if (workList_[i].kind == BackupEntryKind::file && !parentOfItem_[i]) arrived.push_back(&workList_[i]);
        const MovedFileFinder::Options options{.statusTrustedBefore = parentRunStartedAt_,
                                               .enough = [&](std::size_t moved) { return !blocks(moved); }};
        return MovedFileFinder::findMoved(gone, arrived, options, *services_.fileSystem, stop_);
    }

    // ---- records ------------------------------------------------------------------------------

    BackupFileRecord recordOf(const ScannedEntry& entry) const {
        BackupFileRecord record;
        record.relativePath = entry.relativePath;
        record.relativePathBytes = entry.relativePathBytes;
        record.sourceRootIndex = entry.sourceRootIndex;
        record.kind = entry.kind;
        record.inode = entry.inode;
        takeStatus(record, entry);
        return record;
    }

    // What a chmod, a chown or a touch may change while the size, the inode and the second of
    // the modification time stay as they were.
    static void takeStatus(BackupFileRecord& record, const ScannedEntry& entry) {
        record.modifiedAt = entry.modifiedAt;
        record.posixPermissions = entry.posixPermissions;
        // A set-id bit makes a program run as its owner or group, which it is restored only with.
        const bool setID = (entry.posixPermissions & 06000) != 0;
        record.ownerID = setID ? std::optional(entry.ownerID) : std::nullopt;
        record.groupID = setID ? std::optional(entry.groupID) : std::nullopt;
    }

    // Read again only when the file's status changed since the parent run began; before that
    // they are what the parent recorded (read by it, or by an earlier run under the same rule).
    std::optional<MacOSMetadataHelper::AttributeMap> attributesOfUnchanged(const ScannedEntry& entry,
                                                                          const BackupFileRecord& parent) const {
        if (!plan_.preserveExtendedAttributes) return std::nullopt;
        if (!BackupEngine::statusMayHaveChanged(entry, parentRunStartedAt_)) return parent.extendedAttributes;
        return MacOSMetadataHelper::captureExtendedAttributes(entry.fullURL);
    }

    BackupFileRecord directoryRecord(const ScannedEntry& entry) const {
        BackupFileRecord record = recordOf(entry);
        if (plan_.preserveExtendedAttributes)
            record.extendedAttributes = MacOSMetadataHelper::captureExtendedAttributes(entry.fullURL);
        return record;
    }

    // ---- the work list ------------------------------------------------------------------------

    // New chunks are sealed on worker threads and reach the destination on the pipeline's writer
    // thread, in the order they were cut, or `whereSealed`, on those threads; the pause gate and
    // the limiter hold the writing back.
    void startPipeline(bool whereSealed) {
        SealingPipelineOptions options{.compression = plan_.compression,
                                       .encrypt = config_.encryptionEnabled,
                                       .fileSystem = services_.fileSystem,
                                       .writeWhereSealed = whereSealed};
        if (services_.sealingWorkers > 0) options.sealWorkers = services_.sealingWorkers;
        options.onChunkTaken = [this](std::size_t plainBytes) { chunkTaken(plainBytes); };
        if (plan_.preserveExtendedAttributes)
            options.readAttributes = [](const fs::path& file) { return MacOSMetadataHelper::captureExtendedAttributes(file); };
        pipeline_.emplace(
            *chunker_, sealingKey(), [this](const std::string& sha256, Bytes&& sealed) { writeNewChunk(sha256, std::move(sealed)); },
            [this](const std::string& sha256) { return isStoredAlready(sha256); }, options, stop_);
    }

    // Run's thread. A chunk of the parent is known with its stored size; one found only in the
    // vault was left by an earlier run that stored no manifest naming it. A vault this run created
    // holds only the chunks this run writes, and the pipeline never asks twice about one, so it is
    // not asked for each new chunk (a look-up that costs as much as the rest of the chunk's way).
    bool isStoredAlready(const std::string& sha256) {
        if (!wasInitialized_ || isDamaged(sha256)) return false;
        if (knownStoredSizes_.find(sha256)) return true;
        return runEndingOnFailure([&] { return backend_.hasChunk(sha256); });
    }

    // Pipeline's writer thread, or its sealers, several at once. With an upload queue the chunk
    // is only handed over here; the manifest waits until every handed-over chunk is stored. A
    // damaged chunk's fresh copy takes the damaged object's place at once: a plain write would
    // keep the object already there.
    void writeNewChunk(const std::string& sha256, Bytes&& sealedData) {
        const std::stop_token stop = pipeline_->stopToken();
        if (pauseGate_) pauseGate_->waitIfPaused(stop);
        const auto storedSize = std::int64_t(sealedData.size());
        limiter_.consume(storedSize, stop);
        const bool mending = isDamaged(sha256);
        if (mending)
            backend_.replaceChunk(sha256, sealedData);
        else if (uploads_)
            uploads_->submit(sha256, std::move(sealedData), pipeline_->sealedBuffers());
        else
            backend_.writeOwnedChunk(sha256, std::move(sealedData));
        std::string id = text::asciiLowercased(sha256);
        {
            std::lock_guard lock(writtenMutex_);
            if (mending) mended_.insert(id);
            writtenSizes_[std::move(id)] = storedSize;
        }
        ++newChunksCount_;
        newlyStoredBytes_ += storedSize;
    }

    // Records name new chunks before they are sealed; their stored sizes are known once every
    // chunk is written (a mended chunk's is its fresh copy's). Chunks found only in the vault
    // keep their plain size.
    void settleStoredSizes() {
        for (const std::size_t index : storedRecords_) {
            for (auto& chunk : records_[index].chunks) {
                if (const auto written = writtenSizes_.find(text::asciiLowercased(chunk.sha256));
                    written != writtenSizes_.end())
                    chunk.storedSize = written->second;
                else if (const auto known = knownStoredSizes_.find(chunk.sha256))
                    chunk.storedSize = *known;
            }
        }
    }

    // Whether storing the entry reads the file's own bytes, which may then be read ahead: a live
    // database is read through a copy made in its turn, and a file unchanged since the parent is
    // not read at all.
    bool readsInPlace(std::size_t index) const {
        const ScannedEntry& entry = workList_[index];
        if (entry.kind != BackupEntryKind::file) return false;
        if (plan_.sqliteHotBackupEnabled && scan_.sidecars.isHolding(entry.fullURL)) return false;
        if (isUnchangedSinceParent(index)) return false;
        return !(plan_.sqliteHotBackupEnabled &&
                 SQLiteHotBackupHelper::isLiveSQLiteDatabase(entry.fullURL, *services_.fileSystem));
    }

    // Files further down the list are read, cut and hashed ahead on the pipeline's readers while
    // this thread takes them in order, so many small files do not queue on one core and a large
    // one is read while earlier chunks are sealed.
    void queueReadsAhead(std::size_t current) {
        constexpr std::size_t lookAhead = 4096;
        queuedAhead_.resize(workList_.size(), false);
        nextToQueue_ = std::max(nextToQueue_, current);
        while (nextToQueue_ < workList_.size() && nextToQueue_ < current + lookAhead) {
            const ScannedEntry& entry = workList_[nextToQueue_];
            if (readsInPlace(nextToQueue_)) {
                if (!pipeline_->queueFile(entry.fullURL, extensionOf(entry.fullURL), entry.inode)) return;
                queuedAhead_[nextToQueue_] = true;
            }
            ++nextToQueue_;
        }
    }

    void processItem(std::size_t index, const ScannedEntry& entry) {
        if (stop_.stop_requested()) throw OperationCancelled();
        if (pauseGate_) pauseGate_->waitIfPaused(stop_);
        refreshLockWhenDue();
        if (queuedAhead_[index]) {
            storeSkippingUnreadable(entry, [&] { storeFile(entry, [&] { return pipeline_->collectFile(); }); });
            progressStep(entry);
            return;
        }
        if (entry.kind == BackupEntryKind::symlink) {
            BackupFileRecord record = recordOf(entry);
            record.symlinkTarget = entry.symlinkTarget;
            record.symlinkTargetBytes = entry.symlinkTargetBytes;
            records_.push_back(std::move(record));
            return;
        }
        // A live database's recent transactions may sit only in its side files, so it is copied
        // again even when the database file itself looks untouched.
        const bool holdsSidecars = plan_.sqliteHotBackupEnabled && scan_.sidecars.isHolding(entry.fullURL);
        if (!holdsSidecars && isUnchangedSinceParent(index)) {
            // The parent's record is taken, not copied, and marked so that nothing can find it
            // half taken.
            const std::size_t taken = *parentIndexOf(index);
            parentTaken_[taken] = true;
            parentIndexByPath_.erase(std::string_view(parentFiles_[taken].relativePath));
            BackupFileRecord record = std::move(parentFiles_[taken]);
            // The root's position may have moved in the plan since the parent was written, and a
            // chmod or a new attribute leaves size, inode and time as they were: only the chunks
            // and the digest are the parent's. A parent may have kept whole seconds only.
            record.sourceRootIndex = entry.sourceRootIndex;
            record.relativePathBytes = entry.relativePathBytes;
            takeStatus(record, entry);
            record.extendedAttributes = attributesOfUnchanged(entry, record);
            reusedChunksCount_ += std::int64_t(record.chunks.size());
            bytesProcessed_ += record.sizeBytes;
            ++filesProcessed_;
            records_.push_back(std::move(record));
            progressStep(entry);
            return;
        }
        const auto outcome = storeChangedFile(entry);
        progressStep(entry);
        if (!holdsSidecars) return;
        // `entry` is in the list that grows below: it is not used past the settling.
        for (auto& sidecar : scan_.sidecars.settle(entry.fullURL, outcome)) {
            // Stored as ordinary files because the database was read live.
            ++totalFileCount_;
            totalBytes_ += sidecar.sizeBytes;
            workList_.push_back(std::move(sidecar));
        }
    }

    void refreshLockWhenDue() {
        const auto now = clock_.steadyNow();
        if (now - lastLockRefresh_ < services_.lockRefreshInterval) return;
        backend_.refreshLock();
        lastLockRefresh_ = now;
    }

    using DatabaseOutcome = SQLiteSidecarHold::DatabaseOutcome;

    DatabaseOutcome storeChangedFile(const ScannedEntry& entry) {
        fs::path readURL = entry.fullURL;
        std::optional<SQLiteHotCopy> copy;
        DatabaseOutcome outcome = DatabaseOutcome::notCopied;
        if (plan_.sqliteHotBackupEnabled &&
            SQLiteHotBackupHelper::isLiveSQLiteDatabase(entry.fullURL, *services_.fileSystem)) {
            try {
                copy.emplace(entry.fullURL);
                readURL = copy->path();
                outcome = DatabaseOutcome::copied;
            } catch (const std::exception& e) {
                warnings_.push_back("SQLite hot-backup fallback to raw read for " + entry.relativePath + ": " +
                                    localizedDescription(e));
                outcome = DatabaseOutcome::copyFailed;
            }
        }
        storeSkippingUnreadable(entry, [&] {
            // The live file must still be the regular file the scan found (a link or a FIFO put in
            // its place is never followed or waited on); a hot copy is the run's own.
            const auto scannedInode = copy ? std::nullopt : std::optional<std::uint64_t>(entry.inode);
            storeFile(entry, [&] { return pipeline_->addFile(readURL, extensionOf(entry.fullURL), scannedInode); });
        });
        return outcome;
    }

    // Runs `store` for one file: only a failure to read the source skips the file; cancellation,
    // a full destination and every failure of the vault end the run. A stop ends it as
    // OperationCancelled whichever thread noticed it first.
    template <class Store>
    void storeSkippingUnreadable(const ScannedEntry& entry, Store&& store) {
        try {
            store();
        } catch (const RunEndingFailure& failure) {
            std::rethrow_exception(failure.error);
        } catch (const OperationCancelled&) {
            throw;
        } catch (const BackupError& e) {
            if (e.errorCase() == BackupError::Case::cancelled ||
                e.errorCase() == BackupError::Case::insufficientDiskSpace)
                throw;
            skipFile(entry, e);
        } catch (const std::exception& e) {
            skipFile(entry, e);
        }
    }

    void skipFile(const ScannedEntry& entry, const std::exception& e) {
        warnings_.push_back(entry.relativePath + ": " + localizedDescription(e));
        ++filesProcessed_;
    }

    // The file's chunks in order; a record names chunks that the pipeline writes before the
    // manifest. A failure of the pipeline (sealing, the destination) ends the run.
    template <class Read>
    void storeFile(const ScannedEntry& entry, Read&& read) {
        SealingPipeline::FileResult result;
        storing_ = &entry;
        try {
            result = read();
        } catch (const RunEndingFailure&) {
            leaveFile();
            throw;
        } catch (...) {
            leaveFile();
            if (pipeline_->stopped()) runEndingOnFailure([] { throw; });
            throw;
        }
        leaveFile();
        reusedChunksCount_ += result.reusedChunks;
        BackupFileRecord record = recordOf(entry);
        record.sizeBytes = result.digest.totalBytes;
        record.sha256 = result.digest.fileSHA256Hex;
        record.chunks.reserve(result.chunkIDs.size());
        for (std::size_t i = 0; i < result.chunkIDs.size(); ++i)
            record.chunks.push_back({std::move(result.chunkIDs[i]), result.chunkSizes[i], result.chunkSizes[i]});
        if (plan_.preserveExtendedAttributes)
            record.extendedAttributes = result.attributes ? std::move(*result.attributes)
                                                          : MacOSMetadataHelper::captureExtendedAttributes(entry.fullURL);
        storedRecords_.push_back(records_.size());
        records_.push_back(std::move(record));
        ++filesProcessed_;
        bytesProcessed_ += result.digest.totalBytes;
    }

    // ---- progress -----------------------------------------------------------------------------

    // After each regular file: the first and the last always send a record.
    void progressStep(const ScannedEntry& entry) {
        const auto now = clock_.steadyNow();
        const bool last = filesProcessed_ >= totalFileCount_;
        if (!last && lastProgressAt_ && now - *lastProgressAt_ < progressInterval) return;
        sendStoring(now, entry.relativePath);
    }

    // Run's thread, between the chunks of the file in hand: a long file sends records while it
    // is read, sealed and written, not only once it is done. Nothing goes out before the first
    // interval of the run has passed.
    void chunkTaken(std::size_t plainBytes) {
        storingBytes_ += std::int64_t(plainBytes);
        bytesHandled_ += std::int64_t(plainBytes);
        if (!storing_) return;
        const auto now = clock_.steadyNow();
        if (now - lastProgressAt_.value_or(startTime_) < progressInterval) return;
        // A failing receiver ends the run; it must not pass for a file that cannot be read.
        runEndingOnFailure([&] { sendStoring(now, storing_->relativePath); });
    }

    void leaveFile() {
        storing_ = nullptr;
        storingBytes_ = 0;
    }

    void sendStoring(Clock::SteadyTime now, const std::string& currentFile) {
        lastProgressAt_ = now;
        if (!onProgress_) return;
        const std::int64_t bytes = bytesProcessed_ + storingBytes_;
        const double fraction = totalBytes_ > 0 ? double(bytes) / double(totalBytes_)
                                                : double(filesProcessed_) / double(std::max<std::int64_t>(totalFileCount_, 1));
        // Only moves forward, even when side files of a database join the work list late.
        lastFraction_ = std::max(lastFraction_, std::clamp(fraction, 0.0, 0.96));
        send(BackupPhase::chunkingAndStoring, currentFile, totalFileCount_,
             throughput_.bytesPerSecond(now, bytesHandled_), lastFraction_,
             storedThroughput_.bytesPerSecond(now, newlyStoredBytes_.load()));
    }

    // The one place a run builds its progress records.
    void send(BackupPhase phase, const std::string& currentFile, std::int64_t totalFiles, double bytesPerSecond,
              double fraction, double storedBytesPerSecond = 0) {
        if (!onProgress_) return;
        const bool started = phase != BackupPhase::preparing && phase != BackupPhase::scanning;
        onProgress_({.planID = plan_.id,
                     .planName = plan_.name,
                     .phase = phase,
                     .currentFile = currentFile,
                     .filesProcessed = started ? filesProcessed_ : 0,
                     .totalFiles = totalFiles,
                     .bytesProcessed = started ? bytesProcessed_ + storingBytes_ : 0,
                     .totalBytes = started ? totalBytes_ : 0,
                     .newlyWrittenBytes = started ? newlyStoredBytes_.load() : 0,
                     .bytesPerSecond = bytesPerSecond,
                     .fractionCompleted = BackupProgressUpdate::clampedFraction(fraction),
                     .storedBytesPerSecond = storedBytesPerSecond});
    }

    // ---- the manifest -------------------------------------------------------------------------

    BackupExecutionResult finish() {
        const std::int64_t items = totalFileCount_;
        filesProcessed_ = items;
        send(BackupPhase::writingManifest, "", items, 0, 0.98);

        BackupSnapshotManifest manifest;
        manifest.id = BackupEngine::makeSnapshotID(clock_.now());
        manifest.planID = plan_.id;
        manifest.planName = plan_.name;
        manifest.durationSeconds = std::max(std::chrono::duration<double>(clock_.steadyNow() - startTime_).count(), 0.01);
        manifest.createdAt = clock_.now();
        manifest.macOSVersion = operatingSystemVersion();
        manifest.parentSnapshotID = parentSnapshotID_;
        manifest.sourcePaths = plan_.sourcePaths;
        manifest.sourceRootNames = BackupEngine::uniqueRootNames(plan_.sourcePaths);
        manifest.encryptionEnabled = config_.encryptionEnabled;
        manifest.compression = plan_.compression;
        manifest.totalFileCount = totalFileCount_;
        manifest.totalDirectoryCount = std::int64_t(directoryEntries_.size());
        manifest.totalLogicalBytes = totalBytes_;
        manifest.newChunksCount = newChunksCount_;
        manifest.reusedChunksCount = reusedChunksCount_;
        manifest.newlyStoredBytes = newlyStoredBytes_;
        manifest.warnings = warnings_;
        manifest.apfsSnapshotName = localSnapshotName_;
        manifest.files = sortedRecords();

        backend_.writeSnapshot(manifest.id, SnapshotManifestCodec::seal(manifest, manifest.id, sealingKey()));
        send(BackupPhase::completed, "", items, 0, 1.0);
        return {std::move(manifest), recoveryKeyText_, !wasInitialized_, std::move(scan_.exclusions),
                config_.repositoryID, std::move(mended_)};
    }

    // By the Unicode scalar values of the canonically composed paths (UTF-8 byte order is scalar
    // order); stable, so a folder keeps its place before a file of the same path. A path of ASCII
    // alone is composed already and is its own key. The records are put in that order where they
    // are: a copy of them all would be as large as the list itself.
    std::vector<BackupFileRecord> sortedRecords() {
        std::vector<std::string_view> keys;
        keys.reserve(records_.size());
        std::deque<std::string> composed;
        for (const auto& record : records_) {
            const std::string& path = record.relativePath;
            keys.emplace_back(text::isAscii(path) ? std::string_view(path)
                                                  : std::string_view(composed.emplace_back(text::nfc(path))));
        }
        std::vector<std::size_t> order(records_.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        // order[k] names the record that belongs at k: each cycle of that permutation is followed
        // once, and every place it fills is marked done.
        for (std::size_t start = 0; start < order.size(); ++start) {
            if (order[start] == start) continue;
            BackupFileRecord held = std::move(records_[start]);
            std::size_t at = start;
            while (order[at] != start) {
                const std::size_t from = order[at];
                records_[at] = std::move(records_[from]);
                order[at] = at;
                at = from;
            }
            records_[at] = std::move(held);
            order[at] = at;
        }
        return std::move(records_);
    }

    const BackupEngine& engine_;
    const BackupEngineServices& services_;
    const Clock& clock_;
    const BackupPlan& plan_;
    BackupRepositoryBackend& backend_;
    const std::optional<std::string>& passphrase_;
    BackupPauseGate* pauseGate_;
    const BackupProgressHandler& onProgress_;
    const BackupEngine::RecoveryKeyHandler& onRecoveryKey_;
    const BackupEngine::DamagedChunksLookup& damagedChunks_;
    std::stop_token stop_;
    const Clock::SteadyTime startTime_;
    Clock::SteadyTime lastLockRefresh_;
    BackupBandwidthLimiter limiter_;

    RepositoryConfig config_;
    std::shared_ptr<BackupVaultSessionKey> sessionKey_;
    bool wasInitialized_ = false;
    std::optional<std::string> recoveryKeyText_;
    std::optional<std::string> localSnapshotName_;
    std::optional<std::string> parentSnapshotID_;
    Date parentRunStartedAt_{};
    // The parent's files, and where each path's record is among them.
    std::vector<BackupFileRecord> parentFiles_;
    std::unordered_map<std::string_view, std::size_t> parentIndexByPath_;  // views of parentFiles_'s paths
    std::vector<bool> parentTaken_;  // by position in parentFiles_
    // By position in workList_ as the scan left it: where its parent's record is, if it has one.
    std::vector<std::optional<std::size_t>> parentOfItem_;
    StoredSizeTable knownStoredSizes_;  // the parent's chunks

    BackupScanResult scan_;
    std::vector<std::string> warnings_;
    std::vector<ScannedEntry> directoryEntries_;
    std::vector<ScannedEntry> workList_;
    std::vector<bool> queuedAhead_;  // by position in workList_
    std::size_t nextToQueue_ = 0;
    std::int64_t totalFileCount_ = 0;
    std::int64_t totalBytes_ = 0;

    std::optional<FastCDCChunker> chunker_;
    std::optional<ChunkUploadQueue> uploads_;
    std::vector<BackupFileRecord> records_;
    // Those of records_ whose chunks this run cut: their stored sizes are settled at the end. A
    // record taken from the parent carries its stored sizes already.
    std::vector<std::size_t> storedRecords_;
    // Counted on the pipeline's writer thread.
    std::atomic<std::int64_t> newChunksCount_ = 0;
    std::atomic<std::int64_t> newlyStoredBytes_ = 0;
    std::mutex writtenMutex_;
    std::unordered_map<std::string, std::int64_t> writtenSizes_;
    std::set<std::string> mended_;  // guarded by writtenMutex_
    // Chunks of the vault known to be missing or damaged (lower-case ids): never reused.
    std::set<std::string> damaged_;
    std::int64_t reusedChunksCount_ = 0;
    // Regular files handled (stored, taken unchanged or skipped): counted as the manifest counts
    // them, so the run's "x/y files" ends where its snapshot's file count does. Links are no files.
    std::int64_t filesProcessed_ = 0;
    std::int64_t bytesProcessed_ = 0;
    // The file being stored and the plain bytes of it taken so far.
    const ScannedEntry* storing_ = nullptr;
    std::int64_t storingBytes_ = 0;
    // Every byte the run has read, of files stored or skipped part-way: what its rate is measured
    // on. A file taken unchanged from the parent is not read, so it moves the share done but not
    // the rate; nor is the rate that of the writes, which the bandwidth cap holds back and which
    // deduplication spares: those have a rate of their own.
    std::int64_t bytesHandled_ = 0;
    ThroughputWindow throughput_;
    ThroughputWindow storedThroughput_;
    std::optional<Clock::SteadyTime> lastProgressAt_;
    double lastFraction_ = 0;
    // Declared last so it goes first: its writer thread uses the members above.
    std::optional<SealingPipeline> pipeline_;
};

}  // namespace

BackupExecutionResult BackupEngine::runBackup(const BackupPlan& plan, BackupRepositoryBackend& backend,
                                              const std::optional<std::string>& passphrase,
                                              std::int64_t minimumFreeSpaceBytes, BackupPauseGate* pauseGate,
                                              const BackupProgressHandler& onProgress, std::stop_token stop,
                                              const RecoveryKeyHandler& onRecoveryKey,
                                              const DamagedChunksLookup& damagedChunks) const {
    if (plan.sourcePaths.empty()) throw BackupError::noSourcesConfigured();
    // Linux lets a running process keep the machine awake by itself; the platform's activity
    // assertion has no counterpart to hold here.
    BackupRun run(*this, services_, plan, backend, passphrase, pauseGate, onProgress, std::move(stop), onRecoveryKey,
                  damagedChunks);
    run.sendPreparing();
    if (const auto vaultRoot = backend.localRootFolder()) refuseVaultInsideSources(plan, *vaultRoot);
    backend.checkAvailableSpace(minimumFreeSpaceBytes);
    return backend.withLock("VaelBackup:" + plan.name, [&] { return run.runLocked(); });
}

}  // namespace vael

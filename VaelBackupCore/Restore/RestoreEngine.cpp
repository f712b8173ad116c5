#include "VaelBackupCore/Restore/RestoreEngine.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelBackupCore/Vault/ThroughputWindow.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "Platform/Processors.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace vael::RestoreEngine {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration;

constexpr auto progressInterval = std::chrono::milliseconds(120);
// Chunks of a file the store is asked to read ahead of the one being written; the first
// `chunkReadAhead` are asked for before the file is queued, for files up to `readAheadFiles` and
// `readAheadBytes` beyond it, so a disk serves many reads at once even when the files are small,
// and the writer keeps `fileReadAhead` asked for while it goes through a large file.
constexpr std::size_t chunkReadAhead = 8;
constexpr std::size_t fileReadAhead = 32;
// A file of at least `helpedChunks` chunks has them opened (read, decrypted and checked) by
// `openingHelpers` threads of its own, up to `openedAhead` ahead of the one being written, while
// its writer writes and digests them in order: otherwise the largest files, one writer each, are
// what a restore ends waiting for.
constexpr std::size_t helpedChunks = 24;
constexpr std::size_t openingHelpers = 3;
constexpr std::size_t openedAhead = 12;
constexpr std::size_t readAheadFiles = 256;
// Files handed to a writer in one task: up to this many, or until they hold this many bytes. A
// task per small file costs more in handing it over than in writing it.
constexpr std::size_t filesPerTask = 32;
constexpr std::int64_t bytesPerTask = 1024 * 1024;
constexpr std::int64_t readAheadBytes = 32 * 1024 * 1024;
constexpr unsigned folderMode = 0755;
// Private while it is partial; the record's permissions replace it before it is placed.
constexpr unsigned partFileMode = 0600;

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The pieces of a manifest path, or unsafeRestorePath. Blanks are part of a name here: a
// file called " a.txt " is restored under that name.
std::vector<std::string> pathPieces(const std::string& relativePath) {
    const auto refuse = [&] { return BackupError::unsafeRestorePath(relativePath); };
    if (isBlank(relativePath) || relativePath.front() == '/') throw refuse();
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const std::size_t slash = std::min(relativePath.find('/', start), relativePath.size());
        std::string piece = relativePath.substr(start, slash - start);
        if (piece == "." || piece == ".." || piece.find('\0') != std::string::npos) throw refuse();
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = slash + 1;
    }
    if (pieces.empty()) throw refuse();
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (!out.empty()) out += '/';
        out += pieces[i];
    }
    return out;
}

bool isWithin(const std::string& path, const std::string& root) {
    if (path == root) return true;
    if (!root.empty() && root.back() == '/') return path.starts_with(root);
    return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// Where a restored path lies once the links that exist on disk are followed. A folder that exists
// is asked of the kernel, which resolved it on opening (three calls where a walk of the path takes
// two per piece); anything else, or an answer that is not a plain path, is walked.
std::string resolvedOnDisk(const fs::path& path) {
    if (const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        std::array<char, PATH_MAX + 1> buffer;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
        ::close(fd);
        constexpr std::string_view deleted = " (deleted)";
        if (length > 0 && std::size_t(length) < buffer.size() && buffer[0] == '/') {
            std::string resolved(buffer.data(), std::size_t(length));
            if (!resolved.ends_with(deleted)) return resolved;
        }
    }
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return {};
    return resolved.string();
}

// "." and ".." folded and no trailing "/"; links are left as they are.
fs::path standardised(const fs::path& path) {
    fs::path out = path.lexically_normal();
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

double secondsSince(const Clock& clock, Clock::SteadyTime start) {
    return duration<double>(clock.steadyNow() - start).count();
}

// One selected record and the path it takes below the destination.
struct Target {
    const BackupFileRecord* record = nullptr;
    std::string path;
};

// A selection entry selects its own record and everything below it.
bool selects(const std::string& relativePath, const std::string& entry) {
    return relativePath == entry ||
           (relativePath.size() > entry.size() && relativePath.starts_with(entry) && relativePath[entry.size()] == '/');
}

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t nameMax = NAME_MAX;

// `stem` + `suffix`, with the stem cut short (never inside a UTF-8 sequence) when the whole would
// be too long a name: a name the backup took at its full legal length must still get a copy.
std::string fittedName(std::string stem, const std::string& suffix) {
    if (stem.size() + suffix.size() <= nameMax) return stem + suffix;
    std::size_t keep = nameMax > suffix.size() ? nameMax - suffix.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
    return stem + suffix;
}

// A free name beside `existing` (a path below `root`), returned below `root` too.
fs::path uniqueNonCollidingURL(const fs::path& existing, const platform::FolderRoot& root,
                               platform::FileSystem& fileSystem, const std::set<std::string>& claimed) {
    const fs::path folder = existing.parent_path();
    const std::string stem = existing.stem().string();
    const std::string extension = existing.extension().string();  // with its dot, or empty
    for (int n = 1; n <= 999; ++n) {
        const fs::path candidate = folder / fittedName(stem, " (restored " + std::to_string(n) + ")" + extension);
        if (!claimed.contains((root.path() / candidate).string()) && !fileSystem.statusBelow(root, candidate))
            return candidate;
    }
    return folder / fittedName(stem, "-" + Uuid::random().string().substr(0, 6) + extension);
}

// Renames the item at `path` (anything but a folder) beside itself as "<stem> (replaced <n>)<ext>",
// the first such name that is free; its new name, or nothing when nothing is there to keep or no
// name is free.
std::optional<fs::path> renameAside(const fs::path& path, const platform::FolderRoot& root,
                                    platform::FileSystem& fileSystem) {
    const auto status = fileSystem.statusBelow(root, path);
    if (!status || status->isDirectory) return std::nullopt;
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    try {
        for (int n = 1; n <= 999; ++n) {
            const fs::path candidate =
                path.parent_path() / fittedName(stem, " (replaced " + std::to_string(n) + ")" + extension);
            if (fileSystem.renameNoReplaceBelow(root, path, candidate)) return candidate;
        }
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::no_such_file_or_directory) throw;
    }
    return std::nullopt;
}

// "<name>.vaelrestore.part.<8 hex>" beside the destination, or, for a name too long to carry the
// marker, the marker and the hex alone.
fs::path partFileFor(const fs::path& destination) {
    const std::string suffix = std::string(partFileMarker) + Uuid::random().string().substr(0, 8);
    const std::string name = destination.filename().string();
    return destination.parent_path() / (name.size() + suffix.size() <= nameMax ? name + suffix : suffix);
}

// A name partFileFor makes: the marker and eight upper-case hexadecimal digits at its end.
bool isRestorePartFileName(std::string_view name) {
    constexpr std::size_t digits = 8;
    if (name.size() < partFileMarker.size() + digits) return false;
    const std::string_view suffix = name.substr(name.size() - digits);
    return name.substr(name.size() - digits - partFileMarker.size(), partFileMarker.size()) == partFileMarker &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The vault could not give this one file back; the other records may still be whole.
bool isUnrebuildable(const BackupError& error) {
    switch (error.errorCase()) {
    case BackupError::Case::chunkMissing:
    case BackupError::Case::chunkCorrupted:
    case BackupError::Case::compressionFailed:
    case BackupError::Case::ioFailed:
        return true;
    default:
        return false;
    }
}

platform::ModeOwners ownersOf(const BackupFileRecord& record) { return {record.ownerID, record.groupID}; }

std::string bitsLeftOffNote(const BackupFileRecord& record, unsigned bitsLeftOff) {
    return record.relativePath + ": " + platform::bitsLeftOffText(bitsLeftOff, ownersOf(record));
}

// A part file that is complete, verified and described, waiting for its name. Both names are
// below the restore's root, and full paths are `root->path()` and them.
struct FinishedFile {
    std::size_t index = 0;  // position among the call's non-directory records
    const platform::FolderRoot* root = nullptr;
    fs::path part;
    fs::path destination;
    std::uint64_t device = 0;  // the file system of the destination's folder
    std::int64_t bytes = 0;
    bool hasDigest = false;
    unsigned bitsLeftOff = 0;  // of the recorded mode's set-id and sticky bits
};

// Removes the part file when its scope ends before it was handed on.
struct PartFileGuard {
    platform::FileSystem& fileSystem;
    const platform::FolderRoot& root;
    fs::path path;  // below the root
    bool handedOn = false;
    ~PartFileGuard() {
        if (handedOn) return;
        try {
            fileSystem.removeBelow(root, path);
        } catch (...) {
        }
    }
};

// Opens the chunks of one file on helper threads, in file order as far as `openedAhead` beyond
// the one taken last. A chunk's failure is thrown when that chunk is taken, so a file fails on
// its first bad chunk as when its chunks are opened one after the other.
class ChunkOpener {
public:
    ChunkOpener(const BackupFileRecord& record, BackupRepositoryBackend& backend,
                const BackupVaultSessionKey* sessionKey)
        : record_(record), backend_(backend), sessionKey_(sessionKey), slots_(record.chunks.size()) {
        helpers_.reserve(openingHelpers);
        for (std::size_t i = 0; i < openingHelpers; ++i) helpers_.emplace_back([this] { open(); });
    }

    ~ChunkOpener() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& helper : helpers_) helper.join();
    }

    ChunkOpener(const ChunkOpener&) = delete;
    ChunkOpener& operator=(const ChunkOpener&) = delete;

    // Chunk `index`, the one after the chunk taken last.
    Bytes take(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[index].done; });
        Slot slot = std::move(slots_[index]);
        slots_[index] = {};
        taken_ = index + 1;
        lock.unlock();
        changed_.notify_all();
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(slot.plain);
    }

private:
    struct Slot {
        bool done = false;
        Bytes plain;
        std::exception_ptr failure;
    };

    void open() {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= slots_.size() || next_ < taken_ + openedAhead;
                });
                if (stopping_ || next_ >= slots_.size()) return;
                index = next_++;
            }
            Slot slot;
            slot.done = true;
            try {
                slot.plain = VaultAccess::openChunk(backend_, record_.chunks[index].sha256, sessionKey_);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                slots_[index] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const BackupFileRecord& record_;
    BackupRepositoryBackend& backend_;
    const BackupVaultSessionKey* sessionKey_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;   // the next chunk a helper opens
    std::size_t taken_ = 0;  // chunks the writer has taken
    bool stopping_ = false;
    std::vector<std::thread> helpers_;  // last: they use the members above
};

// Rebuilds one regular file into a part file beside `destination` (below `root`), every chunk
// checked against its name and the whole file against the record's digest, and gives it its
// attributes, mode and times. The part file is left for a Placement to make durable and move; any
// failure removes it. `onWritten` hears of each chunk's plain bytes once they are in the part file.
FinishedFile rebuildRegularFile(const BackupFileRecord& record, const platform::FolderRoot& root,
                                const fs::path& destination, BackupRepositoryBackend& backend,
                                const BackupVaultSessionKey* sessionKey, const RestoreEnvironment& environment,
                                std::stop_token stop, const std::function<void(std::int64_t)>& onWritten) {
    platform::FileSystem& fileSystem = *environment.fileSystem;
    const fs::path part = partFileFor(destination);
    PartFileGuard guard{fileSystem, root, part};
    auto file = fileSystem.createFileBelow(root, part, partFileMode);
    Sha256Hasher fileDigest;
    std::int64_t written = 0;
    // The first `chunkReadAhead` were asked for before the file was queued.
    if (record.chunks.size() > chunkReadAhead) {
        std::vector<std::string> ahead;
        for (std::size_t i = chunkReadAhead; i < std::min(fileReadAhead, record.chunks.size()); ++i)
            ahead.push_back(record.chunks[i].sha256);
        backend.prefetchChunks(ahead);
    }
    std::optional<ChunkOpener> opener;
    if (record.chunks.size() >= helpedChunks) opener.emplace(record, backend, sessionKey);
    for (std::size_t index = 0; index < record.chunks.size(); ++index) {
        if (stop.stop_requested()) throw OperationCancelled();
        if (index + fileReadAhead < record.chunks.size())
            backend.prefetchChunks({record.chunks[index + fileReadAhead].sha256});
        const Bytes plain = opener ? opener->take(index)
                                   : VaultAccess::openChunk(backend, record.chunks[index].sha256, sessionKey);
        file->write(plain);
        fileDigest.update(plain);
        written += std::int64_t(plain.size());
        onWritten(std::int64_t(plain.size()));
    }
    if (!record.sha256.empty() && text::asciiLowercased(record.sha256) != fileDigest.finalHex())
        throw BackupError::chunkCorrupted("file:" + record.relativePath);

    // The metadata goes on before the file appears, so nobody sees it half-described: attributes
    // first, as a read-only mode would refuse them to a process that is not root, the times last.
    // All through the part file as this call made it, never by a path that a link could divert.
    if (record.extendedAttributes && !record.extendedAttributes->empty())
        MacOSMetadataHelper::restoreExtendedAttributes(record.extendedAttributes, root.pin(part).path(),
                                                      *environment.attributes);
    unsigned bitsLeftOff = 0;
    if (record.posixPermissions > 0) {
        try {
            bitsLeftOff = file->setModeWithOwners(unsigned(record.posixPermissions & 07777), ownersOf(record)) & 07000;
        } catch (const std::exception&) {
        }
    }
    try {
        file->setTimes(environment.clock->now(), record.modifiedAt);
    } catch (const std::exception&) {
    }
    // No sync here: the batch's sync writes the data of many files at once before any of them is
    // placed, and writes started file by file would only stand in the way of the chunk reads.
    file->close();
    guard.handedOn = true;
    return {.root = &root,
            .part = part,
            .destination = destination,
            .bytes = written,
            .hasDigest = !record.sha256.empty(),
            .bitsLeftOff = bitsLeftOff};
}

// Gives finished part files their names in batches, so that one sync of a file system stands for
// the syncs of all the files of a batch: a sync per file costs the disk a cache flush per file,
// which is most of a restore's time. A file system's sync also writes what other programs left
// unwritten on it; once per batch, that costs far less than the flushes it saves.
//
// The order keeps a crash harmless. A batch's file systems are synced before any of its part files
// is renamed, and whatever the call changed (renames, folders, links) is synced once more before
// the restore reports success. A crash before a batch's sync may leave incomplete part files but
// has touched no destination; after it, a rename only ever puts complete, verified data under a
// name, so a name holds either the old item or the whole new file. What a crash leaves behind
// carries the part-file marker, like any interrupted restore.
//
// A due batch is synced and named on a thread of the placement's own, so the writers go on reading
// and writing the next files while the disk flushes; files that finish meanwhile join the next
// batch, which grows the longer a sync takes.
//
// A failed sync is final: the data it could not write may already be gone from memory, and a later
// sync that succeeds would not say so. Nothing is placed after it, and the writers' next files and
// the caller's next call report it.
class Placement {
public:
    using Placed = std::function<void(const FinishedFile&)>;
    // Renames what stands where a file goes beside it, before the file takes its place; the new
    // name, or nothing when it is replaced. Then told the file stands in its place.
    using SetAside = std::function<std::optional<fs::path>(const platform::FolderRoot& root, const fs::path& path)>;
    using SetAsideDone = std::function<void(const platform::FolderRoot& root, const fs::path& path, const fs::path& aside)>;

    Placement(platform::FileSystem& fileSystem, const Clock& clock, int filesPerSync, Placed onPlaced,
              SetAside setAside, SetAsideDone setAsideDone)
        : fileSystem_(fileSystem),
          clock_(clock),
          batchFiles_(filesPerSync > 0 ? std::size_t(filesPerSync) : defaultBatchFiles),
          onPlaced_(std::move(onPlaced)),
          setAside_(std::move(setAside)),
          setAsideDone_(std::move(setAsideDone)) {}

    // Removes the part files that never got their names.
    ~Placement() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        due_.notify_all();
        if (placer_.joinable()) placer_.join();
        for (std::size_t i = 0; i < placing_.size(); ++i)
            if (!placedFlags_[i]) removeQuietly(placing_[i]);
        for (const FinishedFile& file : waiting_) removeQuietly(file);
    }

    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // Something outside the batches changed in `folder` (on `device`): it is synced with the next
    // batch or at the end.
    void changed(std::uint64_t device, const fs::path& folder) {
        std::lock_guard lock(mutex_);
        unsynced_.try_emplace(device, folder);
    }

    // From any thread. The file whose arrival completes a batch wakes the placing thread, which
    // takes every file waiting by the time it starts. Throws the error that ended the placing.
    void add(FinishedFile file) {
        if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
        {
            std::lock_guard lock(mutex_);
            const auto now = clock_.steadyNow();
            if (waiting_.empty()) oldestWaiting_ = now;
            waitingBytes_ += file.bytes;
            waiting_.push_back(std::move(file));
            if (waitingBytes_ < batchBytes && waiting_.size() < batchFiles_ && now - oldestWaiting_ < batchAge) return;
            batchDue_ = true;
            if (!placer_.joinable()) placer_ = std::thread([this] { placeDueBatches(); });
        }
        due_.notify_one();
    }

    // Places every waiting part file.
    void placeWaiting() {
        std::lock_guard placing(placingMutex_);
        placeWaitingLocked();
    }

    // Places every waiting part file and makes everything the call changed durable.
    void finish() {
        std::lock_guard placing(placingMutex_);
        placeWaitingLocked();
        std::map<std::uint64_t, fs::path> devices;
        {
            std::lock_guard lock(mutex_);
            devices.swap(unsynced_);
        }
        try {
            sync(devices);
        } catch (...) {
            failure_ = std::current_exception();
            failed_.store(true, std::memory_order_release);
            throw;
        }
    }

private:
    static constexpr std::int64_t batchBytes = 64 * 1024 * 1024;
    static constexpr std::size_t defaultBatchFiles = 1024;
    // Files appear, and progress moves, at least this often on a slow vault.
    static constexpr auto batchAge = std::chrono::seconds(1);
    // Threads that name a batch's files, and the files each takes at least.
    static constexpr std::size_t namingThreads = 8;
    static constexpr std::size_t filesPerNamingThread = 32;

    void removeQuietly(const FinishedFile& file) {
        try {
            fileSystem_.removeBelow(*file.root, file.part);
        } catch (...) {
        }
    }

    void sync(const std::map<std::uint64_t, fs::path>& devices) {
        for (const auto& [device, folder] : devices) fileSystem_.syncFileSystem(folder);
    }

    // The placing thread: each due batch in turn, until the placement ends or a batch fails.
    void placeDueBatches() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                due_.wait(lock, [&] { return stopping_ || batchDue_; });
                if (stopping_) return;
                batchDue_ = false;
            }
            std::lock_guard placing(placingMutex_);
            try {
                placeWaitingLocked();
            } catch (...) {
                return;  // kept in failure_ for the writers and the caller
            }
        }
    }

    // Any failure ends the restore, and the batch it leaves stays here to be removed.
    void placeWaitingLocked() {
        if (failure_) std::rethrow_exception(failure_);
        try {
            placeWaitingUnchecked();
        } catch (...) {
            failure_ = std::current_exception();
            failed_.store(true, std::memory_order_release);
            throw;
        }
    }

    void placeWaitingUnchecked() {
        std::map<std::uint64_t, fs::path> devices;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) return;
            placing_ = std::move(waiting_);
            waiting_.clear();
            waitingBytes_ = 0;
            devices.swap(unsynced_);
        }
        placedFlags_.assign(placing_.size(), 0);
        for (const FinishedFile& file : placing_) devices.try_emplace(file.device, (file.root->path() / file.part).parent_path());
        sync(devices);
        std::map<std::uint64_t, fs::path> renamed = nameAll();
        placing_.clear();
        placedFlags_.clear();
        std::lock_guard lock(mutex_);
        unsynced_.merge(renamed);
    }

    // Gives every synced file of the batch its name. A rename costs the file system a journal
    // entry under its folder's lock, and a batch holds up to a thousand files: the files are
    // shared out by folder among a few threads, so renames in different folders run side by side
    // and those in one folder keep to one thread. Returns a changed folder of each file system.
    // The first failure stops the others after their current file and is thrown once all ended.
    std::map<std::uint64_t, fs::path> nameAll() {
        const std::size_t threads = std::clamp<std::size_t>(
            placing_.size() / filesPerNamingThread, 1,
            std::min<std::size_t>(namingThreads, platform::usableProcessors()));
        std::vector<std::vector<std::size_t>> shares(threads);
        for (std::size_t i = 0; i < placing_.size(); ++i) {
            const FinishedFile& file = placing_[i];
            const std::size_t share =
                threads == 1 ? 0 : std::hash<std::string>{}(file.destination.parent_path().native()) % threads;
            shares[share].push_back(i);
        }
        std::vector<std::map<std::uint64_t, fs::path>> renamed(threads);
        std::atomic<bool> stop = false;
        std::mutex errorMutex;
        std::exception_ptr error;
        const auto name = [&](std::size_t share) {
            try {
                for (const std::size_t i : shares[share]) {
                    if (stop.load(std::memory_order_relaxed)) return;
                    nameOne(placing_[i]);
                    placedFlags_[i] = 1;
                    renamed[share].try_emplace(placing_[i].device,
                                               (placing_[i].root->path() / placing_[i].destination).parent_path());
                    onPlaced_(placing_[i]);
                }
            } catch (...) {
                stop = true;
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
            }
        };
        {
            std::vector<std::jthread> helpers;
            helpers.reserve(threads - 1);
            for (std::size_t share = 1; share < threads; ++share) helpers.emplace_back(name, share);
            name(0);
        }
        if (error) std::rethrow_exception(error);
        for (std::size_t share = 1; share < threads; ++share) renamed[0].merge(renamed[share]);
        return std::move(renamed[0]);
    }

    // An item already there (one the policy lets the restore replace) is swapped for the file at
    // once, never removed first; or, when replaced items are kept, renamed beside it first.
    void nameOne(const FinishedFile& file) {
        const platform::FolderRoot& root = *file.root;
        if (fileSystem_.renameNoReplaceBelow(root, file.part, file.destination)) return;
        const std::optional<fs::path> aside = setAside_ ? setAside_(root, file.destination) : std::nullopt;
        fileSystem_.renameBelow(root, file.part, file.destination);
        if (aside) setAsideDone_(root, file.destination, *aside);
    }

    platform::FileSystem& fileSystem_;
    const Clock& clock_;
    const std::size_t batchFiles_;
    const Placed onPlaced_;
    const SetAside setAside_;
    const SetAsideDone setAsideDone_;

    std::mutex mutex_;  // guards the six below
    std::vector<FinishedFile> waiting_;
    std::int64_t waitingBytes_ = 0;
    Clock::SteadyTime oldestWaiting_{};
    // File systems changed since their last sync, each with a folder on it.
    std::map<std::uint64_t, fs::path> unsynced_;
    bool batchDue_ = false;
    bool stopping_ = false;
    std::condition_variable due_;

    std::mutex placingMutex_;  // one batch at a time; guards the three below
    std::vector<FinishedFile> placing_;
    std::vector<std::uint8_t> placedFlags_;  // by position in placing_: named already
    std::exception_ptr failure_;  // set once, before failed_
    std::atomic<bool> failed_ = false;
    // Started with the first due batch; joined before the part files left over are removed.
    std::thread placer_;
};

// Passes read-ahead requests to the store on a thread of its own: asking costs the store a few
// calls per chunk, which would otherwise hold back the thread that hands the files out. Requests
// not yet passed on when it ends are dropped; they were hints only.
class ReadAhead {
public:
    explicit ReadAhead(BackupRepositoryBackend& backend) : backend_(backend) {}

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    void ask(std::vector<std::string> chunks) {
        {
            std::lock_guard lock(mutex_);
            queued_.insert(queued_.end(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
            if (!thread_.joinable()) thread_ = std::thread([this] { passOn(); });
        }
        ready_.notify_one();
    }

private:
    void passOn() {
        for (;;) {
            std::vector<std::string> chunks;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
                if (stopping_) return;
                chunks.swap(queued_);
            }
            try {
                backend_.prefetchChunks(chunks);
            } catch (...) {
            }
        }
    }

    BackupRepositoryBackend& backend_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::string> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

// Hands the progress records out in manifest order, whatever order the writers finish in: a
// record's file is the last of the records settled in order so far. Its count is of the regular
// files settled so far in any order (written, skipped or left out), out of the regular files of
// the restore, as the manifest counts files: a link is no file, and a large file early in the
// order holds back neither the count nor the records. Between them, a writer that has written a
// chunk sends a record for the file it is writing once the interval has passed, so a large file
// moves the progress while it is rebuilt. Every record counts every byte written so far, of
// files under way too, so the bytes and the fraction only move forward.
class OrderedProgress {
public:
    OrderedProgress(const BackupSnapshotManifest& snapshot, const std::vector<const Target*>& records,
                    std::int64_t totalBytes, const BackupProgressHandler& onProgress, const Clock& clock,
                    Clock::SteadyTime start)
        : snapshot_(snapshot),
          slots_(records.size()),
          totalBytes_(totalBytes),
          onProgress_(onProgress),
          clock_(clock),
          start_(start),
          throughput_(start) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            slots_[i].path = &records[i]->record->relativePath;
            slots_[i].isFile = records[i]->record->kind == BackupEntryKind::file;
            if (slots_[i].isFile) ++files_;
        }
    }

    // A record that sends nothing: skipped, refused, a link or a passed-over record.
    void settledQuietly(std::size_t index) { settle(index, Slot::quiet, 0); }
    void settledFile(std::size_t index, std::int64_t bytes) { settle(index, Slot::file, bytes); }

    // From the writers: `bytes` more of the file at `index` are written.
    void wrote(std::size_t index, std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        slots_[index].written += bytes;
        underWay_ += bytes;
        const auto now = clock_.steadyNow();
        if (now - lastEmission_.value_or(start_) < progressInterval) return;
        emit(now, *slots_[index].path);
    }

private:
    struct Slot {
        enum State { pending, quiet, file } state = pending;
        bool isFile = false;
        std::int64_t bytes = 0;
        std::int64_t written = 0;  // reported through `wrote`
        const std::string* path = nullptr;
    };

    void settle(std::size_t index, Slot::State state, std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        slots_[index].state = state;
        slots_[index].bytes = bytes;
        if (slots_[index].isFile) ++filesSettled_;
        const std::size_t before = next_;
        for (; next_ < slots_.size() && slots_[next_].state != Slot::pending; ++next_) {
            // Its bytes pass from those under way to those done (a file that failed part-way
            // takes its written bytes with it).
            underWay_ -= slots_[next_].written;
            if (slots_[next_].state == Slot::file) bytesSoFar_ += slots_[next_].bytes;
        }
        if (next_ == before) return;
        // The last record settled sends one whatever it is, so the count ends at its total.
        const bool last = next_ == slots_.size();
        const auto now = clock_.steadyNow();
        if (!last && lastEmission_ && now - *lastEmission_ < progressInterval) return;
        emit(now, *slots_[next_ - 1].path);
    }

    // mutex_ held.
    void emit(Clock::SteadyTime now, const std::string& currentFile) {
        lastEmission_ = now;
        if (!onProgress_) return;
        const std::int64_t bytes = bytesSoFar_ + underWay_;
        const double fraction = totalBytes_ > 0 ? double(bytes) / double(totalBytes_)
                                : files_ > 0    ? double(filesSettled_) / double(files_)
                                                : double(next_) / double(std::max<std::size_t>(slots_.size(), 1));
        onProgress_({.planID = snapshot_.planID,
                     .planName = snapshot_.planName,
                     .phase = BackupPhase::restoring,
                     .currentFile = currentFile,
                     .filesProcessed = filesSettled_,
                     .totalFiles = files_,
                     .bytesProcessed = bytes,
                     .totalBytes = totalBytes_,
                     .newlyWrittenBytes = 0,
                     .bytesPerSecond = throughput_.bytesPerSecond(now, bytes),
                     .fractionCompleted = BackupProgressUpdate::clampedFraction(fraction)});
    }

    const BackupSnapshotManifest& snapshot_;
    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::int64_t files_ = 0;         // regular files among the slots
    std::int64_t filesSettled_ = 0;  // of them, in any order
    std::size_t next_ = 0;
    std::int64_t bytesSoFar_ = 0;  // of the files settled in order
    std::int64_t underWay_ = 0;    // written of the records not yet settled in order
    const std::int64_t totalBytes_;
    const BackupProgressHandler& onProgress_;
    const Clock& clock_;
    const Clock::SteadyTime start_;
    std::optional<Clock::SteadyTime> lastEmission_;
    ThroughputWindow throughput_;
};

int writerCount(const RestoreEnvironment& environment, const BackupRepositoryBackend& backend) {
    if (environment.writers > 0) return environment.writers;
    const int processors = int(platform::usableProcessors());
    return std::max(1, std::min({std::clamp(processors, 2, 8), backend.concurrentTransfersHint()}));
}

// One restore over targets whose paths have all been checked already: the folders first, then
// the other records in manifest order. Regular files are rebuilt by a bounded group of writers
// and placed in batches; links, skips and renames for conflicts happen on the calling thread.
class RestoreRun {
public:
    RestoreRun(const BackupSnapshotManifest& snapshot, const std::vector<Target>& targets, const fs::path& destination,
               BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
               RestoreConflictPolicy conflictPolicy, const BackupProgressHandler& onProgress, std::stop_token stop,
               const RestoreEnvironment& environment)
        : destination_(destination),
          backend_(backend),
          sessionKey_(sessionKey),
          conflictPolicy_(conflictPolicy),
          stop_(std::move(stop)),
          environment_(environment),
          fileSystem_(*environment.fileSystem),
          clock_(*environment.clock),
          start_(clock_.steadyNow()),
          sorted_(sorted(targets)),
          handedOutEarly_(largeFilesToHandOutEarly(sorted_)),
          progress_(snapshot, sorted_.others, sorted_.totalBytes, onProgress, clock_, start_),
          placement_(
              fileSystem_, clock_, environment.filesPerSync, [this](const FinishedFile& file) { placed(file); },
              environment.onSetAside ? Placement::SetAside([this](const platform::FolderRoot& root, const fs::path& path) {
                  return renameAside(path, root, fileSystem_);
              })
                                     : Placement::SetAside(),
              [this](const platform::FolderRoot& root, const fs::path& path, const fs::path& aside) {
                  handOverSetAside(root, path, aside);
              }),
          writers_(writerCount(environment, backend)) {
        report_.snapshotID = snapshot.id;
        report_.destinationPath = destination.string();
    }

    RestoreReport run() {
        fileSystem_.createFolders(destination_, folderMode);
        root_.emplace(destination_);
        placement_.changed(deviceOf(destination_), destination_);
        restoreFolders();
        group_.emplace(std::size_t(writers_), std::size_t(writers_) * 2, stop_);
        try {
            // The large files first, each a task of its own: they take longest and wait mostly on
            // reads, which then overlap the many small files' work.
            for (std::size_t index = 0; index < sorted_.others.size(); ++index) {
                if (!handedOutEarly_[index]) continue;
                readAhead_.ask(firstChunkIDs(*sorted_.others[index]->record));
                restoreItem(index);
                submitBatch();
            }
            for (std::size_t index = 0; index < sorted_.others.size(); ++index)
                if (!handedOutEarly_[index]) restoreItem(index);
            submitBatch();
            finishGroup();
        } catch (...) {
            placeVerifiedFiles();
            throw;
        }
        placement_.placeWaiting();
        applyFolderTimesAndModes();
        placement_.finish();
        // Folders first, then the other records, each in manifest order.
        std::sort(bitsLeftOffNotes_.begin(), bitsLeftOffNotes_.end());
        for (auto& [order, note] : bitsLeftOffNotes_) report_.bitsLeftOff.push_back(std::move(note));
        report_.durationSeconds = std::max(secondsSince(clock_, start_), 0.01);
        return report_;
    }

private:
    // A regular file checked and made ready for a writer.
    struct FileJob {
        const BackupFileRecord* record = nullptr;
        std::size_t index = 0;
        fs::path destination;  // below the root
        std::uint64_t device = 0;
    };

    // A folder record made (or found) below the root, whose time and mode go on last.
    struct FolderMetadata {
        fs::path path;  // below the root
        const BackupFileRecord* record = nullptr;
        std::optional<unsigned> mode;
        std::size_t order = 0;  // among the call's folder records
    };

    struct Sorted {
        std::vector<const Target*> folders;
        std::vector<const Target*> others;  // in manifest order
        std::int64_t totalBytes = 0;        // of the others
    };

    static Sorted sorted(const std::vector<Target>& targets) {
        Sorted out;
        for (const Target& target : targets) {
            if (target.record->kind == BackupEntryKind::directory) {
                out.folders.push_back(&target);
            } else {
                out.others.push_back(&target);
                out.totalBytes += target.record->sizeBytes;
            }
        }
        return out;
    }

    void restoreFolders() {
        std::size_t order = 0;
        for (const Target* folder : sorted_.folders) {
            ++order;
            if (stop_.stop_requested()) throw OperationCancelled();
            if (folder->path.empty()) continue;  // the destination folder itself
            const fs::path path = belowRoot(folder->path);
            // Never more open than recorded, even while it fills; the owner needs to write in it.
            const unsigned recorded = unsigned(folder->record->posixPermissions) & 0777;
            try {
                // A folder this call makes holds no part file of an earlier restore.
                if (fileSystem_.createFoldersBelow(*root_, path, recorded > 0 ? recorded | 0700 : folderMode))
                    sweptFolders_.insert(path.string());
            } catch (const fs::filesystem_error& error) {
                if (!refusedBehindLink(*folder->record, error)) throw;
                continue;
            }
            const unsigned mode = unsigned(folder->record->posixPermissions) & 07777;
            folderMetadata_.push_back(
                {path, folder->record, mode > 0 ? std::optional<unsigned>(mode) : std::nullopt, order});
            if (folder->record->extendedAttributes && !folder->record->extendedAttributes->empty())
                MacOSMetadataHelper::restoreExtendedAttributes(folder->record->extendedAttributes,
                                                              root_->pin(path).path(), *environment_.attributes);
            const fs::path parent = (destination_ / path).parent_path();
            placement_.changed(deviceOf(parent), parent);
        }
    }

    // A record whose place lies beyond a symbolic link on disk (one the snapshot brought, or one
    // the destination held) is not restored, and says so: nothing of a restore is ever written
    // through a link. Any other failure is not this one.
    bool refusedBehindLink(const BackupFileRecord& record, const fs::filesystem_error& error) {
        if (error.code().value() != ELOOP) return false;
        report_.warnings.push_back("Skipped " + record.relativePath + ": " + error.path1().string() +
                                   " is a symbolic link, and a restore never writes through one");
        return true;
    }

    // A record's path as it is restored below the root: its pieces, empty ones dropped.
    static fs::path belowRoot(const std::string& path) {
        fs::path out;
        for (const auto& piece : pathPieces(path)) out /= piece;
        return out;
    }

    // The part files an interrupted restore left in a folder this one writes into: nothing will
    // ever name them. Done before this run starts a file of its own there.
    void removeLeftPartFiles(const fs::path& folder) {
        if (!sweptFolders_.insert(folder.string()).second) return;
        std::vector<platform::FolderEntry> entries;
        try {
            entries = fileSystem_.listFolderBelow(*root_, folder, platform::ListingDetail::namesAndKinds);
        } catch (const std::system_error&) {
            return;
        }
        for (const auto& entry : entries) {
            if (entry.status.isDirectory || entry.status.isSymlink || !isRestorePartFileName(entry.name)) continue;
            try {
                fileSystem_.removeBelow(*root_, folder / entry.name);
            } catch (const std::system_error&) {
            }
        }
    }

    // The regular files of many chunks whose names no other record of the call shares: handing
    // them out before the records ahead of them changes nothing but when they are written.
    static std::vector<bool> largeFilesToHandOutEarly(const Sorted& sorted) {
        // Empty pieces name nothing: "a//b" and "a/b/" are restored as "a/b". A path refused later
        // is counted under its own text.
        const auto name = [](const std::string& path) {
            try {
                return joined(pathPieces(path), 0);
            } catch (const BackupError&) {
                return path;
            }
        };
        std::vector<std::string> names;
        names.reserve(sorted.others.size());
        std::unordered_map<std::string_view, std::size_t> uses;
        for (const Target* target : sorted.others) names.push_back(name(target->path));
        for (const std::string& restoredAs : names) ++uses[restoredAs];
        std::vector<bool> early(sorted.others.size());
        for (std::size_t index = 0; index < sorted.others.size(); ++index) {
            const BackupFileRecord& record = *sorted.others[index]->record;
            early[index] =
                record.kind == BackupEntryKind::file && record.chunks.size() >= helpedChunks && uses[names[index]] == 1;
        }
        return early;
    }

    static std::vector<std::string> firstChunkIDs(const BackupFileRecord& record) {
        std::vector<std::string> ids;
        for (const ChunkReference& chunk : firstChunks(record)) ids.push_back(chunk.sha256);
        return ids;
    }

    static std::span<const ChunkReference> firstChunks(const BackupFileRecord& record) {
        return std::span(record.chunks).first(std::min(chunkReadAhead, record.chunks.size()));
    }

    void restoreItem(std::size_t index) {
        const BackupFileRecord& record = *sorted_.others[index]->record;
        if (!handedOutEarly_[index]) askForChunksAhead(index);
        if (stop_.stop_requested() || group_->stopRequested()) {
            finishGroup();
            throw OperationCancelled();
        }
        if (sorted_.others[index]->path.empty()) throw BackupError::unsafeRestorePath(record.relativePath);
        std::optional<fs::path> found = destinationOf(sorted_.others[index]->path, record);
        if (!found) {
            count(&RestoreReport::filesSkipped);
            progress_.settledQuietly(index);
            return;
        }
        fs::path path = std::move(*found);
        const fs::path folder = destination_ / path.parent_path();
        if (claimed_.contains((destination_ / path).string())) drain();
        removeLeftPartFiles(path.parent_path());
        const std::uint64_t device = deviceOf(folder);
        placement_.changed(device, folder);
        bool exists = fileSystem_.statusBelow(*root_, path).has_value();
        if (exists && record.kind == BackupEntryKind::symlink) {
            drain();
            exists = fileSystem_.statusBelow(*root_, path).has_value();
        }
        claimed_.insert((destination_ / path).string());
        if (exists) {
            if (conflictPolicy_ == RestoreConflictPolicy::skipExisting) {
                count(&RestoreReport::filesSkipped);
                progress_.settledQuietly(index);
                return;
            }
            if (conflictPolicy_ == RestoreConflictPolicy::keepBoth) {
                path = uniqueNonCollidingURL(path, *root_, fileSystem_, claimed_);
                claimed_.insert((destination_ / path).string());
                exists = false;
            }
        }
        if (record.kind == BackupEntryKind::symlink) {
            restoreLink(index, record, path, exists);
            return;
        }
        batch_.push_back({.record = &record, .index = index, .destination = std::move(path), .device = device});
        batchBytes_ += std::max<std::int64_t>(record.sizeBytes, 0);
        // Smaller tasks towards the end and for few files, so that every writer has work.
        const std::size_t left = sorted_.others.size() - index - 1;
        const std::size_t filesNow = std::clamp<std::size_t>(left / (std::size_t(writers_) * 4), 1, filesPerTask);
        if (batch_.size() >= filesNow || batchBytes_ >= bytesPerTask) submitBatch();
    }

    // Hands the files gathered so far to a writer as one task, rebuilt one after the other.
    void submitBatch() {
        if (batch_.empty()) return;
        std::vector<FileJob> jobs;
        jobs.swap(batch_);
        batchBytes_ = 0;
        const bool submitted = group_->submit([this, jobs = std::move(jobs)](std::stop_token workerStop) {
            for (const FileJob& job : jobs) {
                if (workerStop.stop_requested()) return;
                rebuild(job, workerStop);
            }
        });
        if (!submitted) {
            finishGroup();
            throw OperationCancelled();
        }
    }

    void rebuild(const FileJob& job, std::stop_token workerStop) {
        FinishedFile finished;
        try {
            finished = rebuildRegularFile(*job.record, *root_, job.destination, backend_, sessionKey_, environment_,
                                          workerStop, [&](std::int64_t bytes) { progress_.wrote(job.index, bytes); });
        } catch (const BackupError& error) {
            if (!environment_.onFileFailed || !isUnrebuildable(error)) throw;
            {
                std::lock_guard lock(countsMutex_);
                environment_.onFileFailed(job.record->relativePath, error);
            }
            progress_.settledQuietly(job.index);
            return;
        }
        finished.index = job.index;
        finished.device = job.device;
        placement_.add(std::move(finished));
    }

    // Where a record goes below the root, its folder made, or nothing when a link stands on the
    // way there (the record is then refused with a warning). A folder is made once: only a link
    // this run makes can change what lies on the way, and making one forgets every folder made so
    // far. The writes below check again, as the kernel resolves them, so a link put in place
    // meanwhile fails the restore rather than being followed.
    std::optional<fs::path> destinationOf(const std::string& recordPath, const BackupFileRecord& record) {
        fs::path path = belowRoot(recordPath);
        const fs::path folder = path.parent_path();
        if (checkedFolders_.contains(folder.string())) return path;
        try {
            if (fileSystem_.createFoldersBelow(*root_, folder, folderMode)) sweptFolders_.insert(folder.string());
        } catch (const fs::filesystem_error& error) {
            if (!refusedBehindLink(record, error)) throw;
            return std::nullopt;
        }
        checkedFolders_.insert(folder.string());
        return path;
    }

    // The link is made with its target exactly as recorded, wherever it points: it is only ever
    // made, never written through.
    // From the placer and from this thread alike, one at a time.
    void handOverSetAside(const platform::FolderRoot& root, const fs::path& path, const fs::path& aside) {
        std::lock_guard lock(setAsideMutex_);
        environment_.onSetAside(root.path() / path, root.path() / aside);
    }

    void restoreLink(std::size_t index, const BackupFileRecord& record, const fs::path& path, bool exists) {
        const std::string target = record.linkTargetBytes().value_or("");
        if (target.empty()) {
            report_.warnings.push_back("Skipped " + record.relativePath + ": the link's target was not recorded");
            count(&RestoreReport::filesSkipped);
            progress_.settledQuietly(index);
            return;
        }
        checkedFolders_.clear();
        std::optional<fs::path> aside;
        if (exists && environment_.onSetAside) aside = renameAside(path, *root_, fileSystem_);
        if (exists && !aside) {
            try {
                fileSystem_.removeBelow(*root_, path);
            } catch (const std::exception&) {
            }
        }
        fileSystem_.createSymlinkBelow(*root_, path, target);
        if (aside) handOverSetAside(*root_, path, *aside);
        count(&RestoreReport::filesRestored);
        count(&RestoreReport::linksRestored);
        progress_.settledQuietly(index);
    }

    // Asks the store for the first chunks of the files up to `readAheadFiles` and `readAheadBytes`
    // beyond the record at hand, so a disk serves many reads at once even when the files are small.
    // Files handed out early were asked for then and are passed over here.
    void askForChunksAhead(std::size_t index) {
        std::vector<std::string> ahead;
        for (; readAheadEnd_ < std::min(sorted_.others.size(), index + readAheadFiles) &&
               askedBytes_ - passedBytes_ < readAheadBytes;
             ++readAheadEnd_) {
            if (handedOutEarly_[readAheadEnd_]) continue;
            for (const ChunkReference& chunk : firstChunks(*sorted_.others[readAheadEnd_]->record)) {
                ahead.push_back(chunk.sha256);
                askedBytes_ += std::max<std::int64_t>(chunk.plainSize, 0);
            }
        }
        if (!ahead.empty()) readAhead_.ask(std::move(ahead));
        for (const ChunkReference& chunk : firstChunks(*sorted_.others[index]->record))
            passedBytes_ += std::max<std::int64_t>(chunk.plainSize, 0);
    }

    // A failure ends the restore, but the files already rebuilt and verified are as good as those
    // placed before them: they get their names instead of being thrown away with the batch.
    void placeVerifiedFiles() noexcept {
        try {
            group_->wait();
        } catch (...) {
        }
        try {
            placement_.placeWaiting();
        } catch (...) {
        }
    }

    // The recorded times and modes go on once everything inside is placed, deepest folder first:
    // a folder's time changes with every name made in it, and a folder closed to its owner would
    // stand in the way of one below it. A failure is ignored, as for a file's.
    void applyFolderTimesAndModes() {
        std::stable_sort(folderMetadata_.begin(), folderMetadata_.end(), [](const auto& a, const auto& b) {
            return std::distance(a.path.begin(), a.path.end()) > std::distance(b.path.begin(), b.path.end());
        });
        for (const FolderMetadata& folder : folderMetadata_) {
            unsigned bitsLeftOff = 0;
            try {
                root_->setFolderTimeAndMode(folder.path, folder.record->modifiedAt, folder.mode,
                                            ownersOf(*folder.record), &bitsLeftOff);
            } catch (const std::exception&) {
            }
            if (bitsLeftOff & 07000)
                bitsLeftOffNotes_.emplace_back(NoteOrder{0, folder.order},
                                               bitsLeftOffNote(*folder.record, bitsLeftOff & 07000));
        }
    }

    // Once a worker failed or a stop was asked for, the group says which.
    void finishGroup() {
        group_->wait();
        if (stop_.stop_requested()) throw OperationCancelled();
    }

    // Lets every file under way land before a record that could meet it on disk.
    void drain() {
        submitBatch();
        finishGroup();
        placement_.placeWaiting();
        group_.emplace(std::size_t(writers_), std::size_t(writers_) * 2, stop_);
    }

    // The file system of a folder written to; "/." makes a linked folder count as its target.
    std::uint64_t deviceOf(const fs::path& folder) {
        auto [known, isNew] = folderDevices_.try_emplace(folder.string(), 0);
        if (isNew) {
            const auto status = fileSystem_.status(folder / ".");
            if (!status) throw platform::systemError(ENOENT, "Cannot find restored folder " + folder.string());
            known->second = status->device;
        }
        return known->second;
    }

    // Placed files are added to the report from the writers while this thread adds skips and links.
    void count(std::int64_t RestoreReport::*field) {
        std::lock_guard lock(countsMutex_);
        ++(report_.*field);
    }

    void placed(const FinishedFile& file) {
        {
            std::lock_guard lock(countsMutex_);
            ++report_.filesRestored;
            if (file.hasDigest) ++report_.verifiedSHA256Count;
            report_.bytesRestored += file.bytes;
            if (file.bitsLeftOff)
                bitsLeftOffNotes_.emplace_back(NoteOrder{1, file.index},
                                               bitsLeftOffNote(*sorted_.others[file.index]->record, file.bitsLeftOff));
        }
        progress_.settledFile(file.index, file.bytes);
    }

    const fs::path destination_;
    BackupRepositoryBackend& backend_;
    const BackupVaultSessionKey* sessionKey_;
    const RestoreConflictPolicy conflictPolicy_;
    const std::stop_token stop_;
    const RestoreEnvironment& environment_;
    platform::FileSystem& fileSystem_;
    const Clock& clock_;
    const Clock::SteadyTime start_;
    const Sorted sorted_;
    const std::vector<bool> handedOutEarly_;  // by position among sorted_.others

    std::mutex countsMutex_;
    std::mutex setAsideMutex_;  // one hand-over of a replaced item at a time
    RestoreReport report_;
    using NoteOrder = std::pair<int, std::size_t>;
    std::vector<std::pair<NoteOrder, std::string>> bitsLeftOffNotes_;  // guarded by countsMutex_
    // Opened once the destination exists; every item is written below it (and outlives the
    // placement, which removes part files below it).
    std::optional<platform::FolderRoot> root_;
    OrderedProgress progress_;
    std::unordered_map<std::string, std::uint64_t> folderDevices_;
    std::vector<FolderMetadata> folderMetadata_;  // folder records made or found
    // Destinations of this call, so a record never races an earlier one for the same name.
    std::set<std::string> claimed_;
    std::set<std::string> sweptFolders_;
    // Folders found inside the destination and made; see destinationOf.
    std::unordered_set<std::string> checkedFolders_;
    // Files whose first chunks were asked for: those before `readAheadEnd_`; the bytes asked for
    // beyond the record at hand are `askedBytes_` less `passedBytes_`.
    std::size_t readAheadEnd_ = 0;
    std::int64_t askedBytes_ = 0;
    std::int64_t passedBytes_ = 0;
    Placement placement_;
    ReadAhead readAhead_{backend_};
    const int writers_;
    // Regular files checked and not yet handed to the writers, and their bytes.
    std::vector<FileJob> batch_;
    std::int64_t batchBytes_ = 0;
    // Declared last so it goes first: its writers use the members above.
    std::optional<TaskGroup> group_;
};

}  // namespace

fs::path safeDestinationURL(const std::string& relativePath, const fs::path& root, const std::string& resolvedRootPath) {
    fs::path url = root;
    for (const auto& piece : pathPieces(relativePath)) url /= piece;
    const std::string resolvedParent = resolvedOnDisk(url.parent_path());
    if (resolvedParent.empty() || !isWithin(resolvedParent, resolvedRootPath))
        throw BackupError::unsafeRestorePath(relativePath);
    return url;
}

RestoreReport restore(const BackupSnapshotManifest& snapshot,
                      const std::optional<std::vector<std::string>>& selectedRelativePaths,
                      const fs::path& destination, BackupRepositoryBackend& backend,
                      const BackupVaultSessionKey* sessionKey, RestoreConflictPolicy conflictPolicy,
                      const BackupProgressHandler& onProgress, std::stop_token stop,
                      const RestoreEnvironment& environment) {
    std::vector<std::string> entries;
    const bool everything = !selectedRelativePaths || selectedRelativePaths->empty();
    if (!everything) {
        for (const std::string& entry : *selectedRelativePaths) {
            const auto first = entry.find_first_not_of('/');
            if (first == std::string::npos) continue;
            entries.push_back(entry.substr(first, entry.find_last_not_of('/') + 1 - first));
        }
    }
    std::vector<Target> targets;
    for (const BackupFileRecord& record : snapshot.files) {
        const bool chosen = everything || std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
                                return selects(record.relativePath, entry);
                            });
        if (!chosen) continue;
        pathPieces(record.pathBytes());  // every path is judged before anything is written
        targets.push_back({&record, record.pathBytes()});
    }
    return RestoreRun(snapshot, targets, standardised(destination), backend, sessionKey, conflictPolicy, onProgress,
                      std::move(stop), environment)
        .run();
}

namespace {

// The selected records of a restore to the original location, by source index (ascending), each
// group with the folder its records go below and their paths there; a group whose index the
// snapshot does not know has no folder. Every path is judged before anything is written.
struct OriginalGroup {
    fs::path destination;
    std::vector<Target> targets;
};
std::map<std::int64_t, OriginalGroup> originalGroups(const BackupSnapshotManifest& snapshot,
                                                     const std::vector<std::string>& selectedRelativePaths) {
    const std::vector<std::string> rootNames = snapshot.sourceRootNames.size() == snapshot.sourcePaths.size()
                                                   ? snapshot.sourceRootNames
                                                   : BackupEngine::uniqueRootNames(snapshot.sourcePaths);
    std::map<std::int64_t, OriginalGroup> groups;
    for (const BackupFileRecord& record : snapshot.files) {
        const bool chosen = std::any_of(selectedRelativePaths.begin(), selectedRelativePaths.end(),
                                        [&](const std::string& entry) { return selects(record.relativePath, entry); });
        if (chosen) groups[record.sourceRootIndex].targets.push_back({&record, {}});
    }
    for (auto& [index, group] : groups) {
        if (index < 0 || index >= std::int64_t(snapshot.sourcePaths.size())) continue;
        const fs::path source = standardised(platform::expandTilde(snapshot.sourcePaths[std::size_t(index)]));
        const std::string sourceName = source.filename().string();
        group.destination = sourceName.empty() ? source : source.parent_path();
        for (Target& target : group.targets) {
            const auto pieces = pathPieces(target.record->pathBytes());
            if (pieces.front() != rootNames[std::size_t(index)])
                throw BackupError::unsafeRestorePath(target.record->relativePath);
            const std::string rest = joined(pieces, 1);
            target.path = sourceName.empty() ? rest : rest.empty() ? sourceName : sourceName + "/" + rest;
        }
    }
    return groups;
}

}  // namespace

std::vector<RestoreConflict> originalLocationConflicts(const BackupSnapshotManifest& snapshot,
                                                       const std::vector<std::string>& selectedRelativePaths,
                                                       platform::FileSystem& fileSystem) {
    std::vector<RestoreConflict> conflicts;
    for (const auto& [index, group] : originalGroups(snapshot, selectedRelativePaths)) {
        if (group.destination.empty()) continue;
        for (const Target& target : group.targets) {
            if (target.record->kind == BackupEntryKind::directory) continue;
            fs::path place = group.destination;
            for (const auto& piece : pathPieces(target.path)) place /= piece;
            const std::optional<platform::FileStatus> status = fileSystem.status(place);
            if (!status) continue;
            const bool newer = std::chrono::floor<std::chrono::seconds>(status->modifiedAt) > target.record->modifiedAt;
            conflicts.push_back({target.record->relativePath, place, newer});
        }
    }
    return conflicts;
}

RestoreReport restoreToOriginalLocation(const BackupSnapshotManifest& snapshot,
                                        const std::vector<std::string>& selectedRelativePaths,
                                        BackupRepositoryBackend& backend, const BackupVaultSessionKey* sessionKey,
                                        RestoreConflictPolicy conflictPolicy, const BackupProgressHandler& onProgress,
                                        std::stop_token stop, const RestoreEnvironment& environment) {
    const auto start = environment.clock->steadyNow();
    RestoreReport report;
    report.snapshotID = snapshot.id;
    report.destinationPath = snapshot.sourcePaths.empty() ? std::string() : snapshot.sourcePaths.front();

    for (const auto& [index, group] : originalGroups(snapshot, selectedRelativePaths)) {
        if (index < 0 || index >= std::int64_t(snapshot.sourcePaths.size())) {
            report.warnings.push_back("Missing original source root #" + std::to_string(index));
            continue;
        }
        const RestoreReport part = RestoreRun(snapshot, group.targets, group.destination, backend, sessionKey,
                                              conflictPolicy, onProgress, stop, environment)
                                       .run();
        report.filesRestored += part.filesRestored;
        report.linksRestored += part.linksRestored;
        report.filesSkipped += part.filesSkipped;
        report.bytesRestored += part.bytesRestored;
        report.verifiedSHA256Count += part.verifiedSHA256Count;
        report.warnings.insert(report.warnings.end(), part.warnings.begin(), part.warnings.end());
        report.bitsLeftOff.insert(report.bitsLeftOff.end(), part.bitsLeftOff.begin(), part.bitsLeftOff.end());
    }
    report.durationSeconds = std::max(secondsSince(*environment.clock, start), 0.01);
    return report;
}

}  // namespace vael::RestoreEngine

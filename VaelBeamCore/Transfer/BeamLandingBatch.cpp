#include "VaelBeamCore/Transfer/BeamLandingBatch.hpp"

#include "VaelBeamCore/Transfer/BeamTemporaryFile.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <sys/file.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace vael {
namespace fs = std::filesystem;

namespace {

// Folders held at once, each with a descriptor.
constexpr std::size_t maxHolds = 128;
// Syncs issued at once, of files and of folders.
constexpr std::size_t syncThreads = 8;

// Files handed over and not yet placed, each open until it is synced: as many as the writers
// hand over while a large file is written out, within half of what the process may open.
std::size_t maxUnplaced() {
    static const std::size_t most = [] {
        struct rlimit limit {};
        const rlim_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        const std::size_t half = open == RLIM_INFINITY ? 4096 : std::size_t(open / 2);
        return std::clamp<std::size_t>(half > maxHolds ? half - maxHolds : 0, 16, 1024);
    }();
    return most;
}

constexpr std::string_view landingSuffix = ".vaelbeam.tmp";
constexpr std::size_t uuidLength = 36;

// "." + name + "-" + UUID + ".vaelbeam.tmp", as BeamTemporaryFile::besideDestination names it.
bool isLandingName(std::string_view name) {
    if (name.size() < 2 + uuidLength + landingSuffix.size() || name.front() != '.' || !name.ends_with(landingSuffix))
        return false;
    const std::size_t uuidAt = name.size() - landingSuffix.size() - uuidLength;
    return name[uuidAt - 1] == '-' && Uuid::parse(name.substr(uuidAt, uuidLength)).has_value();
}

unsigned defaultFolderMode() {
    const auto umask = platform::processUmask();
    return umask ? 0777 & ~*umask : 0755;
}

// Runs `work` for each index on a few threads; the failure of each index, null where it passed.
std::vector<std::exception_ptr> forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> failures(count);
    if (count == 0) return failures;
    TaskGroup pool(std::min(count, syncThreads), count);
    for (std::size_t i = 0; i < count; ++i)
        pool.submit([&, i](std::stop_token) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    pool.wait();
    return failures;
}

}  // namespace

// A folder the batch has landings in, locked shared while it does (unlocked where the file
// system has no locks).
struct BeamLandingBatch::FolderHold {
    FolderHold(BeamLandingBatch& batch, fs::path folder) : batch(batch), folder(std::move(folder)) {}
    ~FolderHold() {
        handle.reset();
        std::lock_guard guard(batch.holdsLock_);
        --batch.holds_;
        batch.holdReleased_.notify_all();
    }

    BeamLandingBatch& batch;
    const fs::path folder;
    std::unique_ptr<platform::ReadableFile> handle;
};

BeamLandingBatch::Landing::Landing(platform::FileSystem& fileSystem, fs::path path, std::shared_ptr<FolderHold> folder)
    : fileSystem_(&fileSystem), path_(std::move(path)), folder_(std::move(folder)) {}

BeamLandingBatch::Landing::Landing(Landing&& other) noexcept
    : fileSystem_(other.fileSystem_),
      path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      placed_(other.placed_) {
    other.placed_ = true;
}

BeamLandingBatch::Landing::~Landing() {
    file_.reset();
    if (!placed_) {
        try {
            fileSystem_->remove(path_);
        } catch (...) {
        }
    }
    folder_.reset();  // only now may a sweep find the folder free
}

BeamLandingBatch::BeamLandingBatch(platform::FileSystem& fileSystem)
    : fileSystem_(fileSystem), folderMode_(defaultFolderMode()) {}

BeamLandingBatch::~BeamLandingBatch() { finish(); }

BeamLandingBatch::Landing BeamLandingBatch::create(const fs::path& destination, unsigned mode) {
    Landing landing = reserve(destination);
    landing.file_ = fileSystem_.createFile(landing.path_, mode);
    return landing;
}

BeamLandingBatch::Landing BeamLandingBatch::reserve(const fs::path& destination) {
    auto folder = hold(destination.parent_path());
    return Landing(fileSystem_, BeamTemporaryFile::besideDestination(destination), std::move(folder));
}

std::shared_ptr<BeamLandingBatch::FolderHold> BeamLandingBatch::hold(const fs::path& folder) {
    std::lock_guard guard(foldersLock_);
    if (auto held = held_[folder].lock()) return held;
    {
        std::unique_lock holds(holdsLock_);
        holdReleased_.wait(holds, [&] { return holds_ < maxHolds; });
        ++holds_;
    }
    auto held = std::make_shared<FolderHold>(*this, folder);
    makeFolder(folder);
    held->handle = fileSystem_.openForReading(folder);
    const int fd = held->handle->descriptor();
    if (!swept_.contains(folder) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        for (const auto& entry : fileSystem_.listFolder(folder, platform::ListingDetail::namesAndKinds)) {
            if (!entry.status.isRegularFile || !isLandingName(entry.name)) continue;
            try {
                fileSystem_.remove(folder / entry.name);
            } catch (...) {
            }
        }
        swept_.insert(folder);
    }
    if (::flock(fd, LOCK_SH) != 0) held->handle.reset();  // a file system without locks
    held_[folder] = held;
    return held;
}

void BeamLandingBatch::makeFolder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fileSystem_.exists(p) && p != p.parent_path(); p = p.parent_path())
        missing.push_back(p);
    if (missing.empty()) return;
    fileSystem_.createFolders(folder, folderMode_);
    std::lock_guard guard(madeLock_);
    for (const auto& made : missing) madeFolderParents_.insert(made.parent_path());
}

void BeamLandingBatch::place(Landing landing, const fs::path& destination, Placed placed) {
    std::unique_lock guard(queueLock_);
    queueChanged_.wait(guard, [&] { return unplaced_ < maxUnplaced(); });
    toSync_.push_back({std::move(landing), destination, std::move(placed), nullptr});
    ++unplaced_;
    if (!namer_.joinable()) {
        for (std::size_t i = 0; i < syncThreads; ++i) syncers_.emplace_back([this] { syncLoop(); });
        namer_ = std::thread([this] { nameLoop(); });
    }
    queueChanged_.notify_all();
}

void BeamLandingBatch::finish() {
    {
        std::lock_guard guard(queueLock_);
        finishing_ = true;
        queueChanged_.notify_all();
    }
    for (auto& syncer : syncers_) syncer.join();
    syncers_.clear();
    if (namer_.joinable()) namer_.join();
}

// Each file is synced on its own, so a large one holds up no other, and only the batch's own data
// is written out for it; the syncs that wait at the same time share the journal's commits.
void BeamLandingBatch::syncLoop() {
    std::unique_lock guard(queueLock_);
    for (;;) {
        queueChanged_.wait(guard, [&] { return !toSync_.empty() || finishing_; });
        if (toSync_.empty()) return;
        Handover handover = std::move(toSync_.front());
        toSync_.pop_front();
        ++syncing_;
        guard.unlock();
        syncData(handover);
        guard.lock();
        --syncing_;
        toName_.push_back(std::move(handover));
        queueChanged_.notify_all();
    }
}

void BeamLandingBatch::syncData(Handover& handover) {
    try {
        if (auto* file = handover.landing.file()) {
            file->sync();
            file->close();
        } else {
            // Another writer filled it and kept no handle open: the whole file system is synced.
            fileSystem_.syncFileSystem(handover.landing.path());
        }
    } catch (...) {
        handover.failure = std::current_exception();
    }
}

// Names go in groups: every file whose data is durable is renamed, then each folder that gained
// one is synced once for all of them.
void BeamLandingBatch::nameLoop() {
    std::unique_lock guard(queueLock_);
    for (;;) {
        queueChanged_.wait(guard, [&] { return !toName_.empty() || (finishing_ && toSync_.empty() && syncing_ == 0); });
        if (toName_.empty()) return;
        std::vector<Handover> group;
        group.swap(toName_);
        guard.unlock();
        name(group);
        const std::size_t placed = group.size();
        group.clear();
        guard.lock();
        unplaced_ -= placed;
        queueChanged_.notify_all();
    }
}

void BeamLandingBatch::name(std::vector<Handover>& group) {
    std::set<fs::path> folders;
    for (auto& handover : group) {
        if (handover.failure) continue;
        try {
            fileSystem_.rename(handover.landing.path(), handover.destination);
            handover.landing.placed_ = true;
            folders.insert(handover.destination.parent_path());
        } catch (...) {
            handover.failure = std::current_exception();
        }
    }
    {
        std::lock_guard guard(madeLock_);
        folders.insert(madeFolderParents_.begin(), madeFolderParents_.end());
        madeFolderParents_.clear();
    }
    const std::vector<fs::path> folderList(folders.begin(), folders.end());
    const auto folderFailures =
        forEachConcurrently(folderList.size(), [&](std::size_t f) { fileSystem_.syncFolder(folderList[f]); });
    for (std::size_t f = 0; f < folderList.size(); ++f) {
        if (!folderFailures[f]) continue;
        const std::string below = folderList[f].string() + "/";
        for (auto& handover : group)
            if (!handover.failure && handover.destination.string().starts_with(below))
                handover.failure = folderFailures[f];
    }
    for (auto& handover : group) handover.placed(handover.failure);
}

}  // namespace vael

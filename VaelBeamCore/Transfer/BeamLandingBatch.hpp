#pragma once
// The files a transfer batch puts into folders of this machine. Each one lands under a hidden
// temporary name beside its destination ("." name "-" UUID ".vaelbeam.tmp") and is handed over
// once complete. The batch's own threads then place it: its data is synced, it is renamed over its
// destination, and the folders that gained files are synced once for each group of renames. A
// destination's name therefore never shows a partial file nor names one that is not on disk,
// while the writers never wait for a sync, the syncs waiting together share the file system's
// journal commits, and no folder is synced once per file.
//
// While a batch has landings in a folder it holds a shared lock (flock) on the folder. The first
// landing a batch makes in a folder that no other batch holds takes the lock exclusively for a
// moment and removes the landings there: only a process killed before it placed them can have
// left them. Where the file system has no such locks, nothing is removed.

#include "Platform/FileSystem.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vael {

class BeamLandingBatch {
    struct FolderHold;

public:
    // A file on its way to its destination: removed when dropped unless placed.
    class Landing {
    public:
        Landing(Landing&& other) noexcept;
        Landing& operator=(Landing&&) = delete;
        ~Landing();

        const std::filesystem::path& path() const { return path_; }
        // The open file the batch made; null for a name another writer fills.
        platform::WritableFile* file() { return file_.get(); }

    private:
        friend class BeamLandingBatch;
        Landing(platform::FileSystem& fileSystem, std::filesystem::path path, std::shared_ptr<FolderHold> folder);

        platform::FileSystem* fileSystem_;
        std::filesystem::path path_;
        std::shared_ptr<FolderHold> folder_;
        std::unique_ptr<platform::WritableFile> file_;
        bool placed_ = false;
    };

    // Runs once the file is durable under its destination's name (null), or with the failure that
    // kept it from that: its destination is then as it was, unless only the folder's sync failed.
    // Called on one of the batch's own threads; must not throw.
    using Placed = std::function<void(std::exception_ptr failure)>;

    explicit BeamLandingBatch(platform::FileSystem& fileSystem);
    // Places what was handed over, as `finish` does.
    ~BeamLandingBatch();
    BeamLandingBatch(const BeamLandingBatch&) = delete;
    BeamLandingBatch& operator=(const BeamLandingBatch&) = delete;

    // An empty landing with exactly `mode` beside `destination`, whose folder is made when missing.
    Landing create(const std::filesystem::path& destination, unsigned mode);
    // A landing's name beside `destination` for another writer to fill; nothing is created.
    Landing reserve(const std::filesystem::path& destination);

    // Hands over a complete landing. Blocks while many are waiting.
    void place(Landing landing, const std::filesystem::path& destination, Placed placed);
    // Places everything handed over, and returns once every `Placed` has run.
    void finish();

private:
    struct Handover {
        Landing landing;
        std::filesystem::path destination;
        Placed placed;
        std::exception_ptr failure;
    };

    std::shared_ptr<FolderHold> hold(const std::filesystem::path& folder);
    void makeFolder(const std::filesystem::path& folder);
    void syncLoop();
    void syncData(Handover& handover);
    void nameLoop();
    void name(std::vector<Handover>& group);

    platform::FileSystem& fileSystem_;
    const unsigned folderMode_;

    std::mutex foldersLock_;
    std::map<std::filesystem::path, std::weak_ptr<FolderHold>> held_;
    std::set<std::filesystem::path> swept_;

    // Each held folder keeps a descriptor open: their number is bounded.
    std::mutex holdsLock_;
    std::condition_variable holdReleased_;
    std::size_t holds_ = 0;

    std::mutex madeLock_;
    // Parents of folders made for landings: their names become durable with the next group.
    std::set<std::filesystem::path> madeFolderParents_;

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Handover> toSync_;   // handed over
    std::vector<Handover> toName_;  // data durable, or failed
    std::size_t syncing_ = 0;
    std::size_t unplaced_ = 0;  // handed over and not yet reported
    bool finishing_ = false;
    std::vector<std::thread> syncers_;
    std::thread namer_;
};

}  // namespace vael

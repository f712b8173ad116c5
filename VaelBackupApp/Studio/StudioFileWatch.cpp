#include "VaelBackupApp/Studio/StudioFileWatch.hpp"

#include "Platform/FileEvents/InotifyEventSource.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace vael {

struct StudioFileWatch::Loop {
    Loop(ChangeHandler handler, std::unique_ptr<platform::FileEventSource> eventSource)
        : onChange(std::move(handler)), source(std::move(eventSource)), wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "file watch");
        thread = std::thread([this] { run(); });
    }

    ~Loop() {
        exiting = true;
        wake();
        thread.join();
        ::close(wakeFd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    }

    void run() {
        while (!exiting) {
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {source->readinessDescriptor(), POLLIN, 0}};
            ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            std::vector<std::string> changed;
            {
                std::lock_guard guard(sourceLock);
                changed = std::move(carried);
                carried.clear();
                for (std::string& path : source->readAvailable().changedPaths) changed.push_back(std::move(path));
            }
            if (!changed.empty() && !exiting) onChange(std::move(changed));
        }
    }

    void watch(std::vector<std::string> folders) {
        std::erase_if(folders, [](const std::string& folder) {
            std::error_code ec;
            return folder.empty() || !std::filesystem::is_directory(folder, ec);
        });
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        std::lock_guard guard(sourceLock);
        if (folders == watched) return;
        // What changed before the call and was not read yet would be lost with the old watches: a
        // run elsewhere that saves its history and, a moment later, its plans and gives back the
        // lock must not leave the studio with only the first of the three.
        for (std::string& path : source->readAvailable().changedPaths) carried.push_back(std::move(path));
        // Only the folders themselves: a vault's chunks and snapshots change all through a run.
        source->watch(folders, [folders](std::string_view folder) {
            return !std::binary_search(folders.begin(), folders.end(), std::string(folder));
        });
        watched = std::move(folders);
        // The thread waits on the source's descriptor of before the call.
        wake();
    }

    const ChangeHandler onChange;
    // Read by the thread and replaced by `watch`, never at the same time.
    std::mutex sourceLock;
    std::unique_ptr<platform::FileEventSource> source;
    std::vector<std::string> watched;  // sorted
    std::vector<std::string> carried;  // read from the source by `watch`, not yet handed on
    const int wakeFd;
    std::atomic<bool> exiting = false;
    std::thread thread;
};

StudioFileWatch::StudioFileWatch(ChangeHandler onChange, SourceFactory makeSource)
    : loop_(std::make_unique<Loop>(std::move(onChange), makeSource ? makeSource()
                                                                   : std::make_unique<platform::InotifyEventSource>())) {}

StudioFileWatch::~StudioFileWatch() = default;

void StudioFileWatch::watch(std::vector<std::string> folders) { loop_->watch(std::move(folders)); }

}  // namespace vael

// The studio's watch on the folders it shares with other programs.

#include "VaelBackupApp/Studio/StudioFileWatch.hpp"

#include "Platform/FileEvents/FileEventSource.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>

using namespace vael;

namespace {

// Changes queued as the kernel queues them: read when the owner asks, and, as inotify's watches
// do, thrown away with the old watches when the watched folders are replaced.
class QueuedChanges final : public platform::FileEventSource {
public:
    explicit QueuedChanges(std::shared_ptr<std::mutex> lock, std::shared_ptr<std::vector<std::string>> queue)
        : lock_(std::move(lock)), queue_(std::move(queue)) {}

    std::vector<std::string> watch(const std::vector<std::string>&, FolderFilter) override {
        unwatchAll();
        return {};
    }
    void unwatchAll() override {
        std::lock_guard guard(*lock_);
        queue_->clear();
    }
    // Never readable by itself: the queue is read only when the watch's own thread wakes.
    int readinessDescriptor() const override { return -1; }
    platform::FileEventBatch readAvailable() override {
        std::lock_guard guard(*lock_);
        platform::FileEventBatch batch;
        batch.changedPaths.swap(*queue_);
        return batch;
    }

private:
    std::shared_ptr<std::mutex> lock_;
    std::shared_ptr<std::vector<std::string>> queue_;
};

}  // namespace

// A run elsewhere saves its history, then its plans and gives back its lock; the studio, reloading
// after the first change, watches a new set of folders while the other two are still queued. They
// are handed on all the same, and watching the same folders again touches nothing.
TEST(StudioFileWatch, ChangesQueuedBeforeTheFoldersAreReplacedAreStillHandedOn) {
    auto lock = std::make_shared<std::mutex>();
    auto queue = std::make_shared<std::vector<std::string>>();
    std::mutex seenLock;
    std::condition_variable seenChanged;
    std::vector<std::string> seen;
    StudioFileWatch watch(
        [&](std::vector<std::string> paths) {
            std::lock_guard guard(seenLock);
            seen.insert(seen.end(), paths.begin(), paths.end());
            seenChanged.notify_all();
        },
        [&] { return std::make_unique<QueuedChanges>(lock, queue); });
    const std::string config = std::filesystem::temp_directory_path().string();
    const auto waitFor = [&](const std::vector<std::string>& expected) {
        std::unique_lock guard(seenLock);
        return seenChanged.wait_for(guard, std::chrono::seconds(20), [&] { return seen == expected; });
    };
    // The thread has not been woken yet, so nothing but `watch` reads the queue.
    {
        std::lock_guard guard(*lock);
        *queue = {config + "/plans.json", config + "/vault.lock"};
    }
    watch.watch({config, "/"});
    EXPECT_TRUE(waitFor({config + "/plans.json", config + "/vault.lock"}));

    {
        std::lock_guard guard(*lock);
        *queue = {config + "/history.json"};
    }
    watch.watch({"/", config, config});
    // Nothing was replaced, so nothing woke the thread: the change waits in the queue.
    {
        std::lock_guard guard(*lock);
        EXPECT_EQ(*queue, std::vector<std::string>{config + "/history.json"});
    }
}

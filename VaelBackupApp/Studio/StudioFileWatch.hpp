#pragma once
// Tells the studio what changed behind its back in the folders it shares with other programs: the
// configuration folder, whose plans and history the command-line program rewrites, its folder of
// run marks, and the folders of local vaults, where a run elsewhere takes and gives back the
// vault's lock. Each folder is
// watched without its subfolders. One thread of its own waits for the changes and hands each batch
// of changed paths to `onChange`, on that thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vael {

namespace platform {
class FileEventSource;
}

class StudioFileWatch {
public:
    using ChangeHandler = std::function<void(std::vector<std::string> changedPaths)>;
    using SourceFactory = std::function<std::unique_ptr<platform::FileEventSource>()>;

    // Watches nothing yet; `makeSource` gives inotify when empty.
    explicit StudioFileWatch(ChangeHandler onChange, SourceFactory makeSource = {});
    // Returns once the thread has ended; no change is handed on afterwards.
    ~StudioFileWatch();
    StudioFileWatch(const StudioFileWatch&) = delete;
    StudioFileWatch& operator=(const StudioFileWatch&) = delete;

    // Replaces what is watched; folders that do not exist are left out. Changes in a folder watched
    // before the call that were not handed on yet still are.
    void watch(std::vector<std::string> folders);

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace vael

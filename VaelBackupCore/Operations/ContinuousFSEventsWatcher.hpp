#pragma once
// Reports plans whose schedule is continuous on file change once their source folders have been
// quiet for the plan's debounce time, or once a bounded time has passed since the first change not
// yet reported (a folder that never stays quiet is still backed up), and the plan's cool-down since
// its last report has passed. It never runs a backup itself.
//
// All state lives on the watcher's own thread, which waits with epoll on the file-event source
// and on its task queue, and keeps the per-plan deadlines as a timer queue on the injected
// clock. `onTrigger` is called on that thread; `configure`, `stop`, `activeWatchedPlanCount`
// and `sync` wait for it.

#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vael {

class Clock;
class VaelAppLogger;
namespace platform {
class FileEventSource;
}

class ContinuousFSEventsWatcher {
public:
    using TriggerCallback = std::function<void(const Uuid& planID)>;
    // Whether a plan's exclusion rules exclude an item: its path below the source root (the
    // root's own name for the root itself), its last component and whether it is a folder.
    using ExclusionPredicate =
        std::function<bool(std::string_view relativePath, std::string_view name, bool isDirectory)>;
    using ExclusionFactory = std::function<ExclusionPredicate(const BackupPlan&)>;

    // The world the watcher touches; each member left empty takes the real one.
    struct Environment {
        const Clock* clock = nullptr;  // the system clock
        std::function<std::unique_ptr<platform::FileEventSource>()> makeEventSource;  // inotify
        ExclusionFactory exclusions;  // the plan's own exclusion patterns
        std::shared_ptr<VaelAppLogger> logger;  // no log
    };

    // A negative or NaN cool-down counts as 0. Starts the thread; watches nothing yet.
    ContinuousFSEventsWatcher(double minimumCooldownSeconds, TriggerCallback onTrigger);
    ContinuousFSEventsWatcher(double minimumCooldownSeconds, TriggerCallback onTrigger, Environment environment);
    // Stops first: no trigger fires afterwards.
    ~ContinuousFSEventsWatcher();
    ContinuousFSEventsWatcher(const ContinuousFSEventsWatcher&) = delete;
    ContinuousFSEventsWatcher& operator=(const ContinuousFSEventsWatcher&) = delete;

    // Watches the enabled continuous plans that have an existing source folder, replacing
    // everything watched before. A waiting trigger is kept, with its time, for a plan still
    // watched and dropped for the others.
    void configure(const std::vector<BackupPlan>& plans);
    // Drops every waiting trigger and watches nothing until the next `configure`.
    void stop();
    int activeWatchedPlanCount() const;
    double minimumCooldownSeconds() const { return minimumCooldownSeconds_; }

    // The longest a plan with this debounce waits after its first unreported change, however often
    // its folders change meanwhile: ten quiet windows, at most a quarter of an hour, but never less
    // than one window.
    static double longestWaitSeconds(double debounceSeconds);

    // Returns once the thread has taken every change already reported by the event source and
    // fired every trigger due by the clock's time now. With the system clock nobody needs it;
    // with a manual clock it is how a caller lets the watcher see that time has moved.
    void sync() const;

private:
    struct Loop;
    double minimumCooldownSeconds_;
    std::unique_ptr<Loop> loop_;
};

}  // namespace vael

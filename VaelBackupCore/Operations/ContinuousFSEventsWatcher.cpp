#include "VaelBackupCore/Operations/ContinuousFSEventsWatcher.hpp"

#include "Platform/FileEvents/InotifyEventSource.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vael {
namespace {

namespace fs = std::filesystem;
using SteadyTime = Clock::SteadyTime;

constexpr std::string_view logCategory = "fsevents";

struct WatchedPlan {
    Uuid planID;
    std::vector<std::string> rootPaths;
    ContinuousFSEventsWatcher::ExclusionPredicate isExcluded;
    double debounceSeconds = 1;
};

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The source path as a watched root: tilde expanded, links resolved, no trailing "/"; nullopt
// when nothing exists there.
std::optional<std::string> normalisedRoot(const std::string& sourcePath) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(platform::expandTilde(sourcePath), ec);
    if (ec) return std::nullopt;
    std::string text = resolved.string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// The rules the plan's own scan applies, so that a change the run would not back up never
// starts it.
ContinuousFSEventsWatcher::ExclusionPredicate planExclusions(const BackupPlan& plan) {
    auto matcher = std::make_shared<const BackupExclusionMatcher>(plan.exclusionRules());
    return [matcher](std::string_view relativePath, std::string_view name, bool isDirectory) {
        return matcher->isExcluded(relativePath, name, isDirectory);
    };
}

// Whether a folder on the way to the item is excluded by its name alone, so that a change deep
// inside an excluded folder is excluded too.
bool anyComponentExcluded(const WatchedPlan& plan, std::string_view relative) {
    const auto lastSlash = relative.rfind('/');
    if (lastSlash == std::string_view::npos) return false;
    const std::string_view folders = relative.substr(0, lastSlash);
    for (std::size_t start = 0; start < folders.size();) {
        const auto end = std::min(folders.find('/', start), folders.size());
        const std::string_view piece = folders.substr(start, end - start);
        if (!piece.empty() && plan.isExcluded(piece, piece, true)) return true;
        start = end + 1;
    }
    return false;
}

// Whether the item is a folder now; one that is gone counts as a file, so a rule for folders
// alone never keeps its change from starting a run.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a change at `path` concerns the plan: it lies at or below one of its roots and neither
// its path below that root nor any folder on the way there is excluded.
bool concerns(const WatchedPlan& plan, const std::string& path) {
    for (const auto& root : plan.rootPaths) {
        const std::string prefix = root == "/" ? root : root + "/";
        const bool atRoot = path == root;
        if (!atRoot && !(path.size() > prefix.size() && path.starts_with(prefix))) continue;
        const std::string relative = atRoot ? lastComponent(path) : path.substr(prefix.size());
        if (plan.isExcluded(relative, lastComponent(path), isFolder(path)) || anyComponentExcluded(plan, relative))
            continue;
        return true;
    }
    return false;
}

}  // namespace

struct ContinuousFSEventsWatcher::Loop {
    Loop(double cooldown, TriggerCallback trigger, Environment environment)
        : cooldownSeconds(cooldown),
          onTrigger(std::move(trigger)),
          clock(environment.clock ? *environment.clock : Clock::system()),
          exclusions(std::move(environment.exclusions)),
          logger(std::move(environment.logger)),
          source(environment.makeEventSource ? environment.makeEventSource()
                                             : std::make_unique<platform::InotifyEventSource>()),
          epollFd(::epoll_create1(EPOLL_CLOEXEC)),
          wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (epollFd < 0 || wakeFd < 0) throw std::system_error(errno, std::generic_category(), "watcher queue");
        addToEpoll(wakeFd);
        if (source->readinessDescriptor() >= 0) addToEpoll(source->readinessDescriptor());
        thread = std::thread([this] { run(); });
    }

    ~Loop() {
        runSync([this] {
            stopWatching();
            exiting = true;
        });
        thread.join();
        ::close(wakeFd);
        ::close(epollFd);
    }

    void addToEpoll(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            throw std::system_error(errno, std::generic_category(), "watcher queue");
    }

    // Runs `work` on the thread and waits for it; inline when called from the thread itself.
    void runSync(std::function<void()> work) {
        if (std::this_thread::get_id() == thread.get_id()) {
            work();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        {
            std::lock_guard guard(tasksLock);
            tasks.push_back([&] {
                try {
                    work();
                    done.set_value();
                } catch (...) {
                    done.set_exception(std::current_exception());
                }
            });
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
        finished.get();
    }

    void run() {
        std::array<epoll_event, 4> events;
        while (!exiting) {
            ::epoll_wait(epollFd, events.data(), int(events.size()), waitMilliseconds());
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd, &count, sizeof count);
            // The tasks are taken before the source is read, so a change reported before a task
            // was queued is always handled before that task, even one queued during this turn.
            std::deque<std::function<void()>> work;
            {
                std::lock_guard guard(tasksLock);
                work.swap(tasks);
            }
            handleBatch(source->readAvailable());
            fireDueTriggers();
            for (auto& task : work) task();
        }
    }

    int waitMilliseconds() const {
        if (pending.empty()) return -1;
        SteadyTime next = SteadyTime::max();
        for (const auto& [planID, deadline] : pending) next = std::min(next, deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - clock.steadyNow()).count();
        return int(std::clamp<std::int64_t>(left, 0, 60'000));
    }

    void log(VaelLogLevel level, const std::string& message) const {
        if (logger) logger->log(level, logCategory, message);
    }

    // ---- on the thread only ----

    void stopWatching() {
        pending.clear();
        firstChangeAt.clear();
        source->unwatchAll();
        watchedPlans.clear();
    }

    void configure(const std::vector<BackupPlan>& plans) {
        // A change waiting out its debounce still has to be backed up: a plan that stays watched
        // keeps its deadline, so saving the plans (or another program's run rewriting them) never
        // drops it.
        std::map<Uuid, SteadyTime> waiting = std::exchange(pending, {});
        std::map<Uuid, SteadyTime> firstChanges = std::exchange(firstChangeAt, {});
        stopWatching();
        isStopped = false;
        std::vector<std::string> streamPaths;
        for (const auto& plan : plans) {
            if (!plan.isEnabled || plan.schedule != BackupScheduleKind::continuousOnChange || plan.sourcePaths.empty())
                continue;
            WatchedPlan watched;
            watched.planID = plan.id;
            for (const auto& sourcePath : plan.sourcePaths) {
                const auto root = normalisedRoot(sourcePath);
                if (!root) continue;
                watched.rootPaths.push_back(*root);
                // A single file is watched through its folder; only changes to the file itself
                // concern the plan.
                std::error_code ec;
                std::string folder = fs::is_directory(*root, ec) ? *root : fs::path(*root).parent_path().string();
                if (std::find(streamPaths.begin(), streamPaths.end(), folder) == streamPaths.end())
                    streamPaths.push_back(std::move(folder));
            }
            if (watched.rootPaths.empty()) continue;
            watched.isExcluded = exclusions ? exclusions(plan) : planExclusions(plan);
            if (!watched.isExcluded) watched.isExcluded = [](std::string_view, std::string_view, bool) { return false; };
            watched.debounceSeconds = std::max<double>(double(plan.continuousDebounceSeconds), 1.0);
            watchedPlans.push_back(std::move(watched));
        }
        for (const WatchedPlan& plan : watchedPlans) {
            if (const auto kept = waiting.find(plan.planID); kept != waiting.end()) pending.insert(*kept);
            if (const auto kept = firstChanges.find(plan.planID); kept != firstChanges.end())
                firstChangeAt.insert(*kept);
        }
        if (streamPaths.empty()) return;
        // A folder that no plan cares about (excluded by every plan that covers it) gets no
        // watch, which keeps large excluded trees from using up the kernel's watches.
        const auto warnings = source->watch(streamPaths, [this](std::string_view folder) {
            const std::string path(folder);
            return std::none_of(watchedPlans.begin(), watchedPlans.end(),
                                [&](const WatchedPlan& plan) { return concerns(plan, path); });
        });
        for (const auto& warning : warnings) log(VaelLogLevel::warn, warning);
    }

    void handleBatch(const platform::FileEventBatch& batch) {
        for (const auto& warning : batch.warnings) log(VaelLogLevel::warn, warning);
        if (isStopped || watchedPlans.empty()) return;
        std::vector<Uuid> toTrigger;
        auto add = [&](const Uuid& id) {
            if (std::find(toTrigger.begin(), toTrigger.end(), id) == toTrigger.end()) toTrigger.push_back(id);
        };
        if (batch.overflowed) {
            // Changes were lost, so any plan may have changed.
            log(VaelLogLevel::info, "File-system event queue overflowed; treating every watched plan as changed");
            for (const auto& plan : watchedPlans) add(plan.planID);
        }
        for (const auto& path : batch.changedPaths)
            for (const auto& plan : watchedPlans)
                if (std::find(toTrigger.begin(), toTrigger.end(), plan.planID) == toTrigger.end() &&
                    concerns(plan, path))
                    add(plan.planID);
        for (const auto& id : toTrigger) scheduleDebouncedTrigger(id);
    }

    void scheduleDebouncedTrigger(const Uuid& planID) {
        const auto plan = std::find_if(watchedPlans.begin(), watchedPlans.end(),
                                       [&](const WatchedPlan& p) { return p.planID == planID; });
        if (plan == watchedPlans.end()) return;
        const SteadyTime now = clock.steadyNow();
        const SteadyTime first = firstChangeAt.try_emplace(planID, now).first->second;
        const double longest = ContinuousFSEventsWatcher::longestWaitSeconds(plan->debounceSeconds);
        SteadyTime deadline = std::min(now + seconds(plan->debounceSeconds), first + seconds(longest));
        if (const auto last = lastTriggeredAt.find(planID); last != lastTriggeredAt.end())
            deadline = std::max(deadline, last->second + seconds(cooldownSeconds));
        pending[planID] = deadline;
    }

    static SteadyTime::duration seconds(double count) {
        return std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(count));
    }

    void fireDueTriggers() {
        if (isStopped) return;
        const SteadyTime now = clock.steadyNow();
        std::vector<std::pair<SteadyTime, Uuid>> due;
        for (const auto& [planID, deadline] : pending)
            if (deadline <= now) due.emplace_back(deadline, planID);
        std::sort(due.begin(), due.end());
        for (const auto& [deadline, planID] : due) {
            pending.erase(planID);
            firstChangeAt.erase(planID);
            lastTriggeredAt[planID] = now;
            if (onTrigger) onTrigger(planID);
        }
    }

    const double cooldownSeconds;
    const TriggerCallback onTrigger;
    const Clock& clock;
    const ExclusionFactory exclusions;
    const std::shared_ptr<VaelAppLogger> logger;
    std::unique_ptr<platform::FileEventSource> source;
    int epollFd;
    int wakeFd;

    std::mutex tasksLock;
    std::deque<std::function<void()>> tasks;

    // Touched on the thread only.
    std::vector<WatchedPlan> watchedPlans;
    std::map<Uuid, SteadyTime> pending;  // the timer queue: one deadline a plan
    std::map<Uuid, SteadyTime> firstChangeAt;  // of the changes a plan's pending deadline waits for
    std::unordered_map<Uuid, SteadyTime> lastTriggeredAt;
    bool isStopped = false;
    bool exiting = false;

    std::thread thread;
};

ContinuousFSEventsWatcher::ContinuousFSEventsWatcher(double minimumCooldownSeconds, TriggerCallback onTrigger)
    : ContinuousFSEventsWatcher(minimumCooldownSeconds, std::move(onTrigger), Environment{}) {}

ContinuousFSEventsWatcher::ContinuousFSEventsWatcher(double minimumCooldownSeconds, TriggerCallback onTrigger,
                                                     Environment environment)
    : minimumCooldownSeconds_(std::isnan(minimumCooldownSeconds) || minimumCooldownSeconds < 0 ? 0
                                                                                               : minimumCooldownSeconds),
      loop_(std::make_unique<Loop>(minimumCooldownSeconds_, std::move(onTrigger), std::move(environment))) {}

ContinuousFSEventsWatcher::~ContinuousFSEventsWatcher() = default;

void ContinuousFSEventsWatcher::configure(const std::vector<BackupPlan>& plans) {
    loop_->runSync([&] { loop_->configure(plans); });
}

void ContinuousFSEventsWatcher::stop() {
    loop_->runSync([&] {
        loop_->isStopped = true;
        loop_->stopWatching();
    });
}

int ContinuousFSEventsWatcher::activeWatchedPlanCount() const {
    int count = 0;
    loop_->runSync([&] { count = int(loop_->watchedPlans.size()); });
    return count;
}

double ContinuousFSEventsWatcher::longestWaitSeconds(double debounceSeconds) {
    constexpr double windows = 10;
    constexpr double ceilingSeconds = 15 * 60;
    return std::max(debounceSeconds, std::min(windows * debounceSeconds, ceilingSeconds));
}

void ContinuousFSEventsWatcher::sync() const {
    loop_->runSync([] {});
}

}  // namespace vael

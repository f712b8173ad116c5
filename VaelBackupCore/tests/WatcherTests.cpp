/*
 * Drives a continuous-backup watcher through plan changes, file changes and elapsed time, and
 * checks which plan IDs it hands to its trigger callback. Most tests feed hand-made batches
 * through a fake event source and move a manual clock, so a wait of minutes is exact and takes no
 * real time. The usual order is configure, report a change, sync, advance the clock, sync again,
 * then read the recorded triggers. Fake source and test share one mutex-guarded state, and the
 * triggers sit behind a lock of their own. The last group lets the watcher make its own event
 * source and writes real files.
 */
#include "VaelBackupCore/Operations/ContinuousFSEventsWatcher.hpp"

#include "Platform/FileEvents/InotifyEventSource.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An event source the test feeds by hand; the watcher owns it, the test keeps its state.
struct FakeEvents {
    // Guards the queue, the recorded watch calls and the filter, because the watcher may use the
    // source from a thread other than the test's.
    std::mutex mutex;
    std::deque<platform::FileEventBatch> batches;
    std::vector<std::vector<std::string>> watchCalls;
    platform::FileEventSource::FolderFilter filter;
    std::vector<std::string> warningsOnWatch;
    // Non-blocking, so reading it with no wake-up pending returns at once instead of hanging the
    // reader.
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    ~FakeEvents() { ::close(fd); }

    // Queues the batch first and signals second: a reader woken by the descriptor then finds the
    // batch already there.
    void emit(platform::FileEventBatch batch) {
        {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(batch));
        }
        // An eventfd takes an 8-byte integer and adds it to its counter, so several emits before
        // one read still amount to one wake-up.
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), ssize_t(sizeof one));
    }
    void change(std::vector<std::string> paths) { emit({std::move(paths), false, {}}); }
    // The roots of the latest watch call. Empty means either that no call was made or that the
    // last one named no folders.
    std::vector<std::string> lastRoots() {
        std::lock_guard lock(mutex);
        return watchCalls.empty() ? std::vector<std::string>{} : watchCalls.back();
    }
};

// Stands in for the kernel's events. It keeps nothing but a shared pointer to the test's state, so
// the test can still look at that state after the watcher has dropped its source.
class FakeEventSource final : public platform::FileEventSource {
public:
    explicit FakeEventSource(std::shared_ptr<FakeEvents> events) : events_(std::move(events)) {}
    // Records the roots and keeps the filter so that a test can call it directly, then returns
    // whatever warnings the test prepared beforehand.
    std::vector<std::string> watch(const std::vector<std::string>& roots, FolderFilter skipFolder) override {
        std::lock_guard lock(events_->mutex);
        events_->watchCalls.push_back(roots);
        events_->filter = std::move(skipFolder);
        return events_->warningsOnWatch;
    }
    // Drops queued batches but leaves the eventfd counter alone, so a later read may be woken and
    // find an empty batch.
    void unwatchAll() override {
        std::lock_guard lock(events_->mutex);
        events_->batches.clear();
    }
    int readinessDescriptor() const override { return events_->fd; }
    // Clears the wake-up before emptying the queue. The other way round, a batch emitted between
    // the two steps would lose its signal and lie there until the next emit. In this order the
    // worst case is one extra wake-up with nothing to read.
    platform::FileEventBatch readAvailable() override {
        std::uint64_t count = 0;
        // The result does not matter: with no wake-up pending the read fails and the queue is
        // looked at all the same.
        [[maybe_unused]] auto n = ::read(events_->fd, &count, sizeof count);
        std::lock_guard lock(events_->mutex);
        // Joins all waiting batches into one: {a} followed by {b, overflowed} comes out as {a, b}
        // with overflowed set. One overflow is enough to mark the whole.
        platform::FileEventBatch merged;
        for (auto& batch : events_->batches) {
            merged.changedPaths.insert(merged.changedPaths.end(), batch.changedPaths.begin(), batch.changedPaths.end());
            merged.overflowed = merged.overflowed || batch.overflowed;
        }
        events_->batches.clear();
        return merged;
    }

private:
    std::shared_ptr<FakeEvents> events_;
};

// Collects the plan IDs in the order the callback delivers them. The callback may run on the
// watcher's thread while the test reads, hence the lock.
struct Triggers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Uuid> fired;

    // The lock is released before the notify, so a woken waiter does not run straight into a mutex
    // that is still held.
    void add(const Uuid& id) {
        {
            std::lock_guard lock(mutex);
            fired.push_back(id);
        }
        changed.notify_all();
    }
    // Returns a copy, so the caller can compare it while further triggers arrive.
    std::vector<Uuid> all() {
        std::lock_guard lock(mutex);
        return fired;
    }
    // Checks the count rather than the wake-up itself, so triggers that came before the call also
    // satisfy it. Returns false once 30 s pass without enough of them.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return fired.size() >= count; });
    }
};

// Excludes any item whose name is "node_modules", as the exclusion matcher would for that name.
ContinuousFSEventsWatcher::ExclusionFactory nodeModulesExcluded() {
    // The matcher looks at the item's own name alone. For a file deep inside node_modules it
    // answers false, so such a file is left out only if the folders above it are asked about too.
    return [](const BackupPlan&) {
        return [](std::string_view, std::string_view name, bool) { return name == "node_modules"; };
    };
}

// Each plan gets a random ID, which lets a test tell two plans on the same folder apart in the
// trigger list.
BackupPlan continuousPlan(std::vector<std::string> sources, std::int64_t debounceSeconds = 5) {
    BackupPlan plan;
    plan.id = Uuid::random();
    plan.schedule = BackupScheduleKind::continuousOnChange;
    plan.sourcePaths = std::move(sources);
    plan.continuousDebounceSeconds = debounceSeconds;
    return plan;
}

// Gives each test a fresh folder tree with docs/src and photos, a manual clock, a fake event state
// and a trigger list. Tests hold the watcher as a local, so it is gone before these members, which
// its callback and clock pointer refer to.
class Watcher : public ::testing::Test {
protected:
    void SetUp() override {
        // The watcher resolves links in source paths. Without the canonical form, a temporary
        // folder reached through a link would make the expected roots differ from the reported
        // ones.
        root_ = fs::canonical(dir_.path());
        fs::create_directories(root_ / "docs" / "src");
        fs::create_directories(root_ / "photos");
    }

    // A cool-down of 0 is the default, so tests that are not about the cool-down see the debounce
    // alone.
    std::unique_ptr<ContinuousFSEventsWatcher> makeWatcher(double cooldown = 0,
                                                           std::shared_ptr<VaelAppLogger> logger = nullptr) {
        ContinuousFSEventsWatcher::Environment environment;
        environment.clock = &clock_;
        // The lambda holds its own reference to the shared state, so each source made from it
        // feeds on the same queue the test fills.
        environment.makeEventSource = [events = events_] { return std::make_unique<FakeEventSource>(events); };
        environment.exclusions = nodeModulesExcluded();
        environment.logger = std::move(logger);
        return std::make_unique<ContinuousFSEventsWatcher>(
            cooldown, [this](const Uuid& id) { triggers_.add(id); }, std::move(environment));
    }

    // Moves the clock and lets the watcher act on the new time.
    void advance(const ContinuousFSEventsWatcher& watcher, std::chrono::milliseconds by) {
        // The clock has to move before the sync, or the watcher would judge its waits by the old
        // time. The tests read the triggers right after this returns, so they count on sync having
        // handled all that was due.
        clock_.advance(by);
        watcher.sync();
    }

    // Reports a change and lets the watcher take it at the clock's time now.
    void change(const ContinuousFSEventsWatcher& watcher, std::vector<std::string> paths) {
        events_->change(std::move(paths));
        watcher.sync();
    }

    // Joins text without touching the disk: the item need not exist, and a trailing slash as in
    // "docs/" is kept.
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    test::TempDir dir_;
    fs::path root_;
    ManualClock clock_;
    std::shared_ptr<FakeEvents> events_ = std::make_shared<FakeEvents>();
    Triggers triggers_;
};

TEST_F(Watcher, WatchesOnlyEnabledContinuousPlansWithAnExistingSource) {
    auto watcher = makeWatcher();
    BackupPlan disabled = continuousPlan({path("docs")});
    disabled.isEnabled = false;
    BackupPlan daily = continuousPlan({path("docs")});
    daily.schedule = BackupScheduleKind::daily;
    // Each of the four plans misses one condition: enabled, continuous, at least one source, a
    // source that exists.
    watcher->configure({disabled, daily, continuousPlan({}), continuousPlan({path("missing")})});
    EXPECT_EQ(watcher->activeWatchedPlanCount(), 0);
    EXPECT_TRUE(events_->lastRoots().empty());

    // The daily plan names the same folder but adds nothing to the count.
    watcher->configure({continuousPlan({path("docs")}), daily});
    EXPECT_EQ(watcher->activeWatchedPlanCount(), 1);
    watcher->stop();
    EXPECT_EQ(watcher->activeWatchedPlanCount(), 0);
}

TEST_F(Watcher, SourcesAreResolvedAndSharedFoldersWatchedOnce) {
    // Makes "~" stand for the test's own root, so "~/docs" leads to the docs folder created in
    // SetUp.
    test::ScopedEnv home("HOME", root_.string());
    fs::create_directory_symlink(root_ / "photos", root_ / "pictures-link");
    auto watcher = makeWatcher();
    // Three spellings, by home folder, by link and with a trailing slash, come down to two real
    // folders. docs belongs to both plans yet appears once among the roots.
    watcher->configure({continuousPlan({"~/docs", path("pictures-link") + "/"}), continuousPlan({path("docs/")})});
    EXPECT_EQ(watcher->activeWatchedPlanCount(), 2);
    EXPECT_EQ(events_->lastRoots(), (std::vector<std::string>{path("docs"), path("photos")}));
}

TEST_F(Watcher, ChangesInsideAnExcludedFolderNeverTrigger) {
    auto watcher = makeWatcher();
    const auto plan = continuousPlan({path("docs")}, 1);
    watcher->configure({plan});
    // The filter answers true for a folder to skip. It is the one the watcher passed to watch()
    // during configure, so it exists only after that call.
    EXPECT_TRUE(events_->filter(path("docs/node_modules")));
    EXPECT_FALSE(events_->filter(path("docs/src")));
    EXPECT_TRUE(events_->filter(path("photos")));  // no plan covers it

    // Four paths that must not count: the excluded folder itself, a file deep inside it, a file in
    // a folder no plan covers, and a sibling whose name merely begins with "docs". The last would
    // slip through a plain text-prefix comparison.
    change(*watcher, {path("docs/node_modules"), path("docs/node_modules/pkg/lib/deep/index.js"),
                     path("photos/cat.jpg"), path("docs-other/file")});
    advance(*watcher, 10s);
    EXPECT_TRUE(triggers_.all().empty());

    // The counter-check: a change that does count fires after 1 s, so the silence before came from
    // the filtering and not from a watcher that had stopped working.
    change(*watcher, {path("docs/src/main.cpp")});
    advance(*watcher, 1s);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{plan.id});
}

TEST_F(Watcher, ABurstOfChangesTriggersOnceAfterTheQuietTime) {
    auto watcher = makeWatcher();
    const auto plan = continuousPlan({path("docs")}, 5);
    watcher->configure({plan});
    // Changes arrive at 0, 100, up to 900 ms, and the loop leaves the clock at 1000 ms. Each one
    // restarts the 5 s wait, so the trigger is due at 5900 ms rather than at 5000 ms.
    for (int i = 0; i < 10; ++i) {
        change(*watcher, {path("docs/file" + std::to_string(i))});
        advance(*watcher, 100ms);
    }
    advance(*watcher, 4800ms);  // 4.9 s after the last change
    EXPECT_TRUE(triggers_.all().empty());
    advance(*watcher, 100ms);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{plan.id});
    // A minute without changes brings no second trigger: firing uses up the waiting change.
    advance(*watcher, 60s);
    EXPECT_EQ(triggers_.all().size(), 1u);
}

TEST_F(Watcher, TheCooldownHoldsTheNextTriggerBack) {
    auto watcher = makeWatcher(180);
    const auto plan = continuousPlan({path("docs")}, 0);  // a debounce of 0 counts as 1 s
    watcher->configure({plan});
    change(*watcher, {path("docs/a")});
    advance(*watcher, 999ms);
    EXPECT_TRUE(triggers_.all().empty());
    advance(*watcher, 1ms);
    ASSERT_EQ(triggers_.all().size(), 1u);

    // The first trigger came at 1 s. This change comes at 31 s and would be due at 32 s, but the
    // 180 s cool-down holds it until 181 s.
    advance(*watcher, 30s);
    change(*watcher, {path("docs/b")});
    advance(*watcher, 149s);  // 179 s after the first trigger
    EXPECT_EQ(triggers_.all().size(), 1u);
    advance(*watcher, 1s);
    EXPECT_EQ(triggers_.all().size(), 2u);
}

TEST_F(Watcher, AFolderThatNeverStaysQuietStillTriggersWithinTheLongestWait) {
    auto watcher = makeWatcher(180);
    const auto docs = continuousPlan({path("docs")}, 30);       // waits at most ten windows: 5 min
    // Ten windows of 600 s would be 6000 s, so here the cap of 900 s decides.
    const auto photos = continuousPlan({path("photos")}, 600);  // at most a quarter of an hour
    watcher->configure({docs, photos});
    // Both folders change every 10 s for 20 minutes, never quiet for a whole window.
    std::map<Uuid, std::vector<int>> firedAt;
    std::size_t seen = 0;
    for (int second = 0; second <= 1200; second += 10) {
        change(*watcher, {path("docs/notes.txt"), path("photos/cat.jpg")});
        advance(*watcher, 10s);
        const auto all = triggers_.all();
        // seen remembers how many triggers were already noted, so each new one is filed once,
        // under the clock's time after this pass.
        for (; seen < all.size(); ++seen) firedAt[all[seen]].push_back(second + 10);
    }
    // After each trigger the next change starts a new wait; the cool-down (3 min) is shorter.
    EXPECT_EQ(firedAt[docs.id], (std::vector<int>{300, 600, 900, 1200}));
    // The second wait starts with the change at 900 s and would end at 1800 s, after the loop is
    // over.
    EXPECT_EQ(firedAt[photos.id], std::vector<int>{900});
    EXPECT_EQ(ContinuousFSEventsWatcher::longestWaitSeconds(3600), 3600);  // never below one window
}

TEST_F(Watcher, ReconfiguringKeepsTheWaitingTriggersOfPlansStillWatched) {
    auto watcher = makeWatcher();
    const auto docs = continuousPlan({path("docs")}, 4);
    auto photos = continuousPlan({path("photos")}, 4);
    watcher->configure({docs, photos});
    // Both changes are taken at 0 s and would be due at 4 s.
    change(*watcher, {path("docs/a"), path("photos/p")});
    advance(*watcher, 2s);
    // The plans are saved again, with photos switched to daily, while both changes wait.
    photos.schedule = BackupScheduleKind::daily;
    // docs comes back with the same ID and keeps its wait; photos is no longer continuous and
    // loses its own. This happens at 2 s, so a restarted wait would end at 6 s instead of 4 s.
    watcher->configure({docs, photos});
    advance(*watcher, 1s);
    EXPECT_TRUE(triggers_.all().empty());
    // The change to docs fires when its quiet time was due, not a debounce after the save.
    advance(*watcher, 1s);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{docs.id});
    // Long enough for the photos change to have fired had it survived the second configure.
    advance(*watcher, 10s);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{docs.id});
}

TEST_F(Watcher, StoppingDropsWaitingTriggers) {
    auto watcher = makeWatcher();
    const auto plan = continuousPlan({path("docs")}, 1);
    watcher->configure({plan});
    change(*watcher, {path("docs/c")});
    watcher->stop();
    // A change reported after the stop must have no effect either, and sync must still return on a
    // stopped watcher.
    change(*watcher, {path("docs/d")});
    advance(*watcher, 10s);
    EXPECT_TRUE(triggers_.all().empty());
}

TEST_F(Watcher, AnOverflowCountsAsAChangeForEveryPlan) {
    auto watcher = makeWatcher();
    const auto docs = continuousPlan({path("docs")}, 1);
    const auto photos = continuousPlan({path("photos")}, 2);
    watcher->configure({docs, photos});
    // An overflow batch names no paths, so nothing tells which plan was touched and both have to
    // be assumed changed.
    events_->emit({{}, true, {}});
    watcher->sync();
    advance(*watcher, 1s);
    // The overflow goes through the usual debounce of each plan: docs is due after 1 s, photos
    // after 2 s.
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{docs.id});
    advance(*watcher, 1s);
    EXPECT_EQ(triggers_.all(), (std::vector<Uuid>{docs.id, photos.id}));
}

TEST_F(Watcher, EventSourceWarningsAreLogged) {
    test::TempDir logs;
    auto logger = std::make_shared<VaelAppLogger>("VaelBackup", logs.path(), 1 << 20, 1, nullptr);
    // Set before configure, because the warnings are handed back from the watch call that
    // configure makes.
    events_->warningsOnWatch = {"Out of file-system watches: 3 folder(s)"};
    auto watcher = makeWatcher(0, logger);
    watcher->configure({continuousPlan({path("docs")})});
    const auto entries = logger->recentEntries(10, VaelLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "fsevents");
    EXPECT_EQ(entries[0].level, VaelLogLevel::warn);
    EXPECT_EQ(entries[0].message, "Out of file-system watches: 3 folder(s)");
}

// ---- with the kernel's events ----

class WatcherOnInotify : public Watcher {
protected:
    // Sets no event source factory, so the watcher makes its own source. A null clock means real
    // time; with the manual clock, file events are real but waits are still stepped by hand.
    std::unique_ptr<ContinuousFSEventsWatcher> makeRealWatcher(const Clock* clock) {
        ContinuousFSEventsWatcher::Environment environment;
        environment.clock = clock;
        environment.exclusions = nodeModulesExcluded();
        return std::make_unique<ContinuousFSEventsWatcher>(
            0, [this](const Uuid& id) { triggers_.add(id); }, std::move(environment));
    }
};

TEST_F(WatcherOnInotify, NewNestedFoldersAndExclusionsOnARealTree) {
    auto watcher = makeRealWatcher(&clock_);
    const auto docs = continuousPlan({path("docs")}, 2);
    const auto photos = continuousPlan({path("photos")}, 2);
    watcher->configure({docs, photos});

    // Making the excluded folder is itself a change inside docs. Neither that nor the file written
    // below it may start a wait.
    fs::create_directories(root_ / "docs" / "node_modules" / "pkg");
    test::writeTextFile(root_ / "docs" / "node_modules" / "pkg" / "index.js", "x");
    watcher->sync();
    advance(*watcher, 5s);
    EXPECT_TRUE(triggers_.all().empty());

    // A folder tree made in one go: its file is found by the scan of the new folder.
    fs::create_directories(root_ / "photos" / "2026" / "december");
    test::writeTextFile(root_ / "photos" / "2026" / "december" / "snow.jpg", "x");
    watcher->sync();
    // One millisecond short of the 2 s debounce, counted from the sync that took the change.
    advance(*watcher, 1999ms);
    EXPECT_TRUE(triggers_.all().empty());
    advance(*watcher, 1ms);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{photos.id});

    // The new folder is watched from now on.
    test::writeTextFile(root_ / "photos" / "2026" / "december" / "ice.jpg", "x");
    watcher->sync();
    advance(*watcher, 2s);
    EXPECT_EQ(triggers_.all(), (std::vector<Uuid>{photos.id, photos.id}));
}

// As the desktop program builds it: no exclusion rules handed in, so the plan's own patterns
// decide, as they do for the run.
TEST_F(WatcherOnInotify, WithoutRulesHandedInThePlansOwnPatternsApply) {
    ContinuousFSEventsWatcher::Environment environment;
    environment.clock = &clock_;
    ContinuousFSEventsWatcher watcher(0, [this](const Uuid& id) { triggers_.add(id); }, std::move(environment));
    BackupPlan plan = continuousPlan({path("docs")}, 1);
    // Has to be set before configure, which is given the plan with its patterns.
    plan.customExcludePatterns = {"node_modules", "build", "*.tmp"};
    watcher.configure({plan});

    // Two folders matched by name and one file matched by a wildcard on its ending.
    for (const char* excluded : {"node_modules/pkg/index.js", "build/out.o", "src/scratch.tmp"}) {
        fs::create_directories((root_ / "docs" / excluded).parent_path());
        test::writeTextFile(root_ / "docs" / excluded, "x");
    }
    watcher.sync();
    advance(watcher, 5s);
    EXPECT_TRUE(triggers_.all().empty());

    // Lies in the same folder as scratch.tmp, which shows that the wildcard kept out that file and
    // not the folder around it.
    test::writeTextFile(root_ / "docs" / "src" / "main.cpp", "int main() {}");
    watcher.sync();
    advance(watcher, 1s);
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{plan.id});
}

TEST_F(WatcherOnInotify, TriggersOnTheSystemClock) {
    auto watcher = makeRealWatcher(nullptr);
    const auto plan = continuousPlan({path("docs")}, 1);
    watcher->configure({plan});
    test::writeTextFile(root_ / "docs" / "src" / "main.cpp", "int main() {}");
    // Nothing is stepped by hand here, so the test waits for the callback itself. The 1 s debounce
    // passes in real time, with up to 30 s allowed for a slow machine.
    ASSERT_TRUE(triggers_.waitForCount(1));
    // Creating and writing one file can raise several kernel events; the debounce folds them into
    // a single trigger.
    EXPECT_EQ(triggers_.all(), std::vector<Uuid>{plan.id});
}

}  // namespace
}  // namespace vael

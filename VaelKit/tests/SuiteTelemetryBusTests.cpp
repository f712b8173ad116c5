/*
 * Publishes live tiles and status records as files under a temporary home, then checks what the
 * telemetry bus reads back, refuses, clears and announces. A record comes back only while it is
 * fresh, its publisher is running, and its file and folders are private to the user; a refused
 * file stays where it is. The base fixture gives each test its own home and bus, and queues
 * observer callbacks until the test drains them. The notification fixture adds a bus on a private
 * session daemon, where signals can be counted exactly. The last two tests need no fixture: they
 * cover drop-target geometry and the process probe.
 */
#include "VaelKit/Suite/Telemetry/VaelSuiteTelemetryBus.hpp"
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using A = VaelSuiteApp;
using Tone = VaelLiveActivityTile::Tone;
using test::TestHome;

// The sender of most records made here. This process runs for as long as the test does, so the
// check for a living publisher lets them through.
const std::int32_t self = std::int32_t(::getpid());

unsigned modeOf(const fs::path& path) {
    // Zeroed, so that a failed lstat gives mode 0, which matches none of the expected modes.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask drops the file type but keeps the set-id and sticky bits, so a match with 0600
    // rules those out too.
    return info.st_mode & 07777;
}

// A bus on a temporary home, its handlers run on a queue the test drains, the session bus
// behind it when there is one.
struct SuiteTelemetryBusFixture : ::testing::Test {
    // Declared first, so that it exists before the bus settles on its folder and outlives the bus
    // at the end of the test.
    TestHome home;
    std::shared_ptr<VaelQueueExecutor> executor = std::make_shared<VaelQueueExecutor>();
    // Takes the executor declared above, so the order of these members matters. Handlers wait in
    // that queue until runUntil() is called.
    std::shared_ptr<VaelDistributedNotificationCenter> center =
        std::make_shared<VaelDistributedNotificationCenter>(platform::SessionBus::shared(), executor);
    VaelSuiteTelemetryBus bus{std::nullopt, center};
    // Taken once, so that ages such as now - 31s are exact offsets and do not depend on how long
    // the test runs.
    Date now = Clock::system().nowSeconds();

    // The defaults give a tile that passes the publisher check; a test overrides just the date,
    // priority or process it is about.
    VaelLiveActivityTile tile(A app, Date when, std::int64_t priority = 50, std::int32_t pid = self) const {
        return VaelLiveActivityTile::make(app, when, pid, std::string(rawValue(app)), "", "1 of 3", std::nullopt,
                                          0.5, std::nullopt, Tone::active, priority);
    }
    // Keeps the order of the tiles, so a comparison checks the sorting as well as which tiles were
    // read.
    std::vector<A> appsOf(const std::vector<VaelLiveActivityTile>& tiles) const {
        std::vector<A> apps;
        for (const auto& t : tiles) apps.push_back(t.app);
        return apps;
    }
    // Writes `content` at `file` as a private file of this user, as another program might.
    static void plant(const fs::path& file, const std::string& content) {
        // Whatever stands at the path goes first: writing through a link would change its target,
        // and opening a pipe that nobody reads would block.
        fs::remove(file);
        // The mode of a new file depends on the umask, so it is set explicitly afterwards;
        // otherwise a test could fail on permissions it is not about.
        test::writeTextFile(file, content);
        ::chmod(file.c_str(), 0600);
    }
    // Runs queued handlers on the calling thread until `done` holds. False means that the time ran
    // out first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return executor->runUntil(done, timeout);
    }
};

// Notifications on a session bus of the test's own (also the session bus of the programs it
// starts), so that what other tests post at the same time is never counted here.
struct SuiteTelemetryNotificationFixture : SuiteTelemetryBusFixture {
    // Must stay ahead of ownCenter, whose initializer connects to it.
    test::OwnSessionBus own;
    std::shared_ptr<VaelDistributedNotificationCenter> ownCenter =
        std::make_shared<VaelDistributedNotificationCenter>(own.connect(), executor);
    // Its files go to the same temporary home as those of `bus`; only the signals take another
    // way.
    VaelSuiteTelemetryBus ownBus{std::nullopt, ownCenter};

    // A fatal failure in SetUp keeps the test body from running, so no test waits for signals that
    // cannot come.
    void SetUp() override { ASSERT_FALSE(own.address().empty()) << "no dbus-daemon"; }
};

TEST_F(SuiteTelemetryBusFixture, TilesLiveInPrivateFilesAndComeBackFreshestAndMostImportantFirst) {
    EXPECT_EQ(bus.baseDirectory(), home.dataHome() / "Zantheron" / "SuiteTelemetry");
    // The second argument is the greatest age in seconds.
    EXPECT_TRUE(bus.readLiveTiles(now, 30).empty());
    EXPECT_FALSE(fs::exists(home.dataHome() / "Zantheron"));  // reading creates nothing

    bus.publishLiveTile(tile(A::vaelBackup, now, 10), false);
    const fs::path file = bus.liveTilesDirectory() / "vaelbackup.json";
    EXPECT_EQ(bus.liveTileFile(A::vaelBackup), file);
    EXPECT_EQ(modeOf(bus.baseDirectory()), 0700u);
    EXPECT_EQ(modeOf(bus.liveTilesDirectory()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    bus.publishLiveTile(tile(A::vaelBackup, now, 20), false);  // replaces the first
    // Counting folder entries also shows that replacing a tile leaves no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.liveTilesDirectory()), fs::directory_iterator()), 1);
    ASSERT_EQ(bus.readLiveTiles(now, 30).size(), 1u);
    EXPECT_EQ(bus.readLiveTiles(now, 30).front().priority, 20);

    // Priority first, then the later date; the file's name does not matter.
    bus.publishLiveTile(tile(A::vaelMusic, now, 35), false);
    // Ten seconds old with priority 85, against five seconds for the task tile at the same
    // priority: the date breaks that tie. The music tile is newer than both but has only 35, so it
    // comes after them.
    bus.publishLiveTile(tile(A::vaelFocus, now - 10s, 85), false);
    // The ending is matched whatever its letter case, and the application is taken from the
    // content, not from the file's name.
    plant(bus.liveTilesDirectory() / "anything.JSON", *tile(A::vaelTask, now - 5s, 85).encode());
    EXPECT_EQ(appsOf(bus.readLiveTiles(now, 30)),
              (std::vector<A>{A::vaelTask, A::vaelFocus, A::vaelMusic, A::vaelBackup}));

    // Only ".json" files that are not hidden, fresh, and of a live publisher.
    const auto valid = *tile(A::vaelEcho, now).encode();
    // The first three hold a perfectly readable tile, so only their names can keep them out.
    plant(bus.liveTilesDirectory() / "echo.txt", valid);
    plant(bus.liveTilesDirectory() / "echo.json.bak", valid);
    plant(bus.liveTilesDirectory() / ".echo.json", valid);
    // One second beyond the limit of 30. A date ahead of the clock is held to the same limit as
    // one behind it.
    plant(bus.liveTilesDirectory() / "old.json", *tile(A::vaelKiln, now - 31s).encode());
    plant(bus.liveTilesDirectory() / "ahead.json", *tile(A::vaelLens, now + 31s).encode());
    // With priority 99 this tile would come first if it were accepted.
    plant(bus.liveTilesDirectory() / "ended.json", *tile(A::vaelMint, now, 99, test::endedProcess()).encode());
    plant(bus.liveTilesDirectory() / "broken.json", "{\"app\":");
    EXPECT_EQ(bus.readLiveTiles(now, 30).size(), 4u);
    for (const char* kept : {"echo.txt", "old.json", "ahead.json", "ended.json", "broken.json"})
        EXPECT_TRUE(fs::exists(bus.liveTilesDirectory() / kept)) << kept;

    // Clearing removes the application's own file only, and a missing one is fine.
    bus.clearLiveTile(A::vaelBackup);
    EXPECT_FALSE(fs::exists(file));
    bus.clearLiveTile(A::vaelBackup);
    // Clearing goes by the file name derived from the application, here "vaeltask.json", and does
    // not search the contents, so the tile in "anything.JSON" is still read below.
    bus.clearLiveTile(A::vaelTask);  // its tile lives under another name
    EXPECT_EQ(appsOf(bus.readLiveTiles(now, 30)), (std::vector<A>{A::vaelTask, A::vaelFocus, A::vaelMusic}));
}

TEST_F(SuiteTelemetryBusFixture, EachStatusRecordHasItsOwnFileInTheRoot) {
    VaelRAMLiveStatus ram;
    ram.pressureLevel = "warning";
    VaelPulseLiveStatus pulse;
    pulse.thermalState = "fair";
    VaelKillLiveStatus kill;
    kill.problematicCount = 2;
    auto mixer = VaelMixerLiveStatus::make({.masterVolume = 0.4, .outputDeviceName = "Speakers"});
    auto music = VaelMusicLiveStatus::make({.title = "Song", .durationSeconds = 200});
    auto focus = VaelFocusLiveStatus::make({.isRunning = true});
    auto task = VaelTaskLiveStatus::make({.overdueCount = 3, .miniPanelFrame = VaelScreenRect{1, 2, 300, 200}});
    // The records are of different types, so a generic lambda sets the two fields on which every
    // read below depends.
    const auto stamp = [&](auto& record) {
        record.timestamp = now;
        record.senderPID = self;
    };
    stamp(ram), stamp(pulse), stamp(kill), stamp(mixer), stamp(music), stamp(focus), stamp(task);

    bus.publishRAMStatus(ram, false);
    bus.publishPulseStatus(pulse);
    bus.publishKillStatus(kill);
    bus.publishMixerStatus(mixer, false);
    bus.publishMusicStatus(music, false);
    bus.publishFocusStatus(focus, false);
    bus.publishTaskStatus(task, false);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(bus.baseDirectory())) {
        names.insert(entry.path().filename().string());
        EXPECT_EQ(modeOf(entry.path()), 0600u);
    }
    // An exact match of the whole folder: seven files, no temporary ones, and no folder for tiles
    // as long as none has been published.
    EXPECT_EQ(names, (std::set<std::string>{"vaelram-live.json", "vaelpulse-live.json", "vaelkill-live.json",
                                            "vaelmixer-live.json", "vaelmusic-live.json", "vaelfocus-live.json",
                                            "vaeltask-live.json"}));
    EXPECT_EQ(bus.statusFile(A::vaelKill), bus.baseDirectory() / "vaelkill-live.json");
    EXPECT_EQ(bus.readRAMStatus(now, 5), ram);
    EXPECT_EQ(bus.readPulseStatus(now, 5), pulse);
    EXPECT_EQ(bus.readKillStatus(now, 5), kill);
    EXPECT_EQ(bus.readMixerStatus(now, 5), mixer);
    EXPECT_EQ(bus.readMusicStatus(now, 5), music);
    EXPECT_EQ(bus.readFocusStatus(now, 5), focus);
    EXPECT_EQ(bus.readTaskStatus(now, 5), task);

    // Stale, from an ended publisher, or undecodable: absent, and left where it is.
    EXPECT_FALSE(bus.readKillStatus(now + 6s, 5));
    // The date is still fresh, so only the ended process can be the reason for the refusal.
    kill.senderPID = test::endedProcess();
    bus.publishKillStatus(kill);
    EXPECT_FALSE(bus.readKillStatus(now, 5));
    plant(bus.statusFile(A::vaelMusic), R"({"timestamp":"2026-01-31T09:15:00Z"})");
    EXPECT_FALSE(bus.readMusicStatus(now, 5));
    EXPECT_TRUE(fs::exists(bus.statusFile(A::vaelKill)));
    EXPECT_TRUE(fs::exists(bus.statusFile(A::vaelMusic)));

    // A record that cannot be written leaves the earlier file alone.
    auto broken = pulse;
    // JSON has no form for a value that is not a number, so this record cannot be encoded.
    broken.cpuTotalPercent = std::numeric_limits<double>::quiet_NaN();
    bus.publishPulseStatus(broken);
    EXPECT_EQ(bus.readPulseStatus(now, 5), pulse);

    // Clearing: only the seven publishers have a file, and only their own goes.
    bus.clearStatus(A::vaelBackup);
    bus.clearStatus(A::vaelEcho);
    // The unreadable kill and music files still count among the seven.
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.baseDirectory()), fs::directory_iterator()), 7);
    bus.clearStatus(A::vaelTask);
    EXPECT_FALSE(fs::exists(bus.statusFile(A::vaelTask)));
    EXPECT_FALSE(bus.readTaskStatus(now, 5));
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.baseDirectory()), fs::directory_iterator()), 6);
}

TEST_F(SuiteTelemetryBusFixture, FilesThatAreNotPrivateRegularFilesOfThisUserAreNeitherReadNorRemoved) {
    auto kill = VaelKillLiveStatus{};
    kill.timestamp = now;
    kill.senderPID = self;
    bus.publishKillStatus(kill);
    bus.publishLiveTile(tile(A::vaelBackup, now), false);
    // The same text serves every case below, so that a refusal can only come from the file itself.
    const std::string valid = *kill.encode();
    const fs::path file = bus.statusFile(A::vaelKill);
    const fs::path tileFile = bus.liveTileFile(A::vaelBackup);
    const fs::path elsewhere = home.home() / "elsewhere.json";
    test::writeTextFile(elsewhere, valid);

    // Larger than a command mailbox may be, well within the bound of telemetry files.
    plant(file, valid + std::string(200 * 1024, ' '));
    EXPECT_TRUE(bus.readKillStatus(now, 5));

    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a valid record", [&] { fs::create_symlink(elsewhere, file); }},
        {"larger than 1 MiB", [&] { plant(file, valid + std::string(VaelSuiteTelemetryBus::maxFileBytes, ' ')); }},
        {"writable by others",
         [&] {
             // The mode has to be changed after planting, since plant() ends by setting 0600.
             plant(file, valid);
             ::chmod(file.c_str(), 0602);
         }},
        {"a pipe nobody writes", [&] { ::mkfifo(file.c_str(), 0600); }},
        {"a folder", [&] { fs::create_directory(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the previous case left. The folder comes last and is empty, so the
        // plain remove after the loop is enough for it.
        fs::remove(file);
        c.plant();
        // For the pipe this call must also return at all: an ordinary open for reading waits until
        // somebody opens the other end for writing.
        EXPECT_FALSE(bus.readKillStatus(now, 5));
        // symlink_status does not follow links, so it is the link itself that must still be there
        // and not just its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
    }
    fs::remove(file);
    // Nothing was written through the link either.
    EXPECT_EQ(test::readTextFile(elsewhere), valid);

    if (::geteuid() == 0) {  // only the superuser can give a file away
        plant(file, valid);
        // Any owner other than the current user would do; the content and the mode stay
        // acceptable.
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(bus.readKillStatus(now, 5));
        ASSERT_EQ(::chown(tileFile.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(bus.readLiveTiles(now, 5).empty());
        EXPECT_TRUE(fs::exists(tileFile));
        // Given back because the checks below need the tile to be readable again.
        ASSERT_EQ(::chown(tileFile.c_str(), 0, 0), 0);
    }

    // A folder others may write to is not read, nor cleared.
    plant(file, valid);
    ::chmod(bus.liveTilesDirectory().c_str(), 0777);
    // The tile file itself is still private; the mode of its folder alone decides.
    EXPECT_TRUE(bus.readLiveTiles(now, 5).empty());
    bus.clearLiveTile(A::vaelBackup);
    EXPECT_TRUE(fs::exists(tileFile));
    ::chmod(bus.liveTilesDirectory().c_str(), 0700);
    ::chmod(bus.baseDirectory().c_str(), 0770);
    EXPECT_FALSE(bus.readKillStatus(now, 5));
    // The tile folder is private again by now, but the folder above it is not: both levels are
    // checked. Write access for the group is enough to refuse.
    EXPECT_TRUE(bus.readLiveTiles(now, 5).empty());
    bus.clearStatus(A::vaelKill);
    EXPECT_TRUE(fs::exists(file));
    ::chmod(bus.baseDirectory().c_str(), 0700);
    // With the modes restored the same files are read again, so nothing but the modes stood in the
    // way.
    EXPECT_TRUE(bus.readKillStatus(now, 5));
    EXPECT_EQ(bus.readLiveTiles(now, 5).size(), 1u);

    // Clearing never removes a folder planted under a tile's name.
    bus.clearLiveTile(A::vaelBackup);
    // The clear above removed the tile file, which frees its name for the folder.
    fs::create_directory(tileFile);
    bus.clearLiveTile(A::vaelBackup);
    // The folder is empty, so a plain std::filesystem::remove would have deleted it.
    EXPECT_TRUE(fs::is_directory(tileFile));
}

TEST_F(SuiteTelemetryBusFixture, ASiblingInAnotherLanguagePublishesWhatTheBusReads) {
    // The keys are in another order than the bus might write, one is unknown and some optional
    // ones are missing. The checks below expect $PID and $NOW to become the helper's own process
    // id and time.
    const std::string tileJSON =
        R"({"tone":"success","priority":60,"symbolName":"music.note","primaryMetric":"2:01","titleTR":"Çalıyor",)"
        R"("titleEN":"Playing","senderPID":"$PID","timestamp":"$NOW","app":"VaelMusic","unknown":[1]})";
    const std::string pulseJSON =
        R"({"nvmeHealthPercent":97,"thermalState":"nominal","healthScore":90,"swapUsedBytes":0,)"
        R"("memoryUsedPercent":40.5,"gpuTotalPercent":3,"cpuTotalPercent":21.5,"senderPID":"$PID",)"
        R"("timestamp":"$NOW","socTempCelsius":null})";
    // Held by pointer so that the test can end the process midway with reset().
    auto sibling = std::make_unique<test::ChildLines>(
        test::suiteTestData() / "fake-sibling.py",
        std::vector<std::string>{"publish", bus.baseDirectory().string(), "LiveTiles/vaelmusic.json", tileJSON,
                                 "vaelpulse-live.json", pulseJSON});
    // The files are certain to be there only once the helper has said so.
    ASSERT_EQ(sibling->next(20s), "published") << sibling->errors();
    const std::int32_t publisher = std::int32_t(sibling->pid());
    // A new time, since starting the helper may have taken seconds and `now` dates from before it.
    const Date read = Clock::system().nowSeconds();

    const auto tiles = bus.readLiveTiles(read, 30);
    ASSERT_EQ(tiles.size(), 1u);
    // The helper chose the date, so the expected tile borrows it; the next check bounds it
    // separately.
    EXPECT_EQ(tiles[0], VaelLiveActivityTile::make(A::vaelMusic, tiles[0].timestamp, publisher, "Playing", "Çalıyor",
                                                   "2:01", std::nullopt, std::nullopt, "music.note", Tone::success,
                                                   60));
    EXPECT_LE(std::chrono::abs(tiles[0].timestamp - read), 30s);
    const auto pulse = bus.readPulseStatus(read, 30);
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->senderPID, publisher);
    EXPECT_EQ(pulse->cpuTotalPercent, 21.5);
    // An explicit null reads as an absent value.
    EXPECT_FALSE(pulse->socTempCelsius);
    EXPECT_EQ(pulse->nvmeHealthPercent, 97);

    // Once the sibling has ended, what it left behind is no longer read, and stays.
    sibling.reset();
    // Read with the same time as before, so age cannot explain the difference.
    EXPECT_TRUE(bus.readLiveTiles(read, 30).empty());
    EXPECT_FALSE(bus.readPulseStatus(read, 30));
    EXPECT_TRUE(fs::exists(bus.liveTileFile(A::vaelMusic)));
    EXPECT_TRUE(fs::exists(bus.statusFile(A::vaelPulse)));
}

TEST_F(SuiteTelemetryNotificationFixture, PublishersSayTheTelemetryChangedOnlyWhenAsked) {
    int updates = 0;
    std::thread::id ranOn;
    auto token = ownBus.observeTelemetryUpdates([&] {
        ++updates;
        ranOn = std::this_thread::get_id();
    });
    ASSERT_FALSE(token.isInert());
    bool marked = false;
    // Goes through the same centre as the updates and is queued on the same executor, which is
    // what makes it usable as an end marker.
    auto markToken = ownCenter->addObserver("com.zantheron.test.mark.telemetry", [&](const auto&) { marked = true; });
    // Everything posted before the mark has been handled once the mark is in.
    const auto updatesAfter = [&](const std::function<void()>& act) {
        updates = 0;
        marked = false;
        act();
        ownCenter->post("com.zantheron.test.mark.telemetry");
        // This is what gives a count of 0 its meaning: the wait ends at the mark and not at an
        // arbitrary delay.
        EXPECT_TRUE(runUntil([&] { return marked; }));
        return updates;
    };

    VaelMixerLiveStatus mixer;
    mixer.timestamp = now;
    mixer.senderPID = self;
    auto unwritable = mixer;
    // Infinity has no JSON form either, so writing this record fails. The tile below gets a
    // progress that is not a number for the same purpose.
    unwritable.masterVolume = std::numeric_limits<double>::infinity();
    auto badTile = tile(A::vaelBackup, now);
    badTile.progress = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> act;
        int updates;
    } cases[] = {
        {"a status asked to notify", [&] { ownBus.publishMixerStatus(mixer, true); }, 1},
        {"a status not asked to", [&] { ownBus.publishMixerStatus(mixer, false); }, 0},
        {"a status that cannot be written still notifies", [&] { ownBus.publishMixerStatus(unwritable, true); }, 1},
        {"the two publishers that never notify",
         [&] {
             ownBus.publishPulseStatus(VaelPulseLiveStatus{});
             ownBus.publishKillStatus(VaelKillLiveStatus{});
         },
         0},
        {"a tile asked to notify", [&] { ownBus.publishLiveTile(tile(A::vaelBackup, now), true); }, 1},
        {"a tile that cannot be written does not", [&] { ownBus.publishLiveTile(badTile, true); }, 0},
        {"clearing",
         [&] {
             ownBus.clearLiveTile(A::vaelBackup);
             // The second call finds no file, so clearing is covered both with and without
             // something to remove.
             ownBus.clearLiveTile(A::vaelBackup);
             ownBus.clearStatus(A::vaelMixer);
         },
         0},
        {"a sibling's publication",
         [&] {
             test::ChildLines sibling(test::suiteTestData() / "fake-sibling.py",
                                      {"publish", ownBus.baseDirectory().string(), "--notify", "vaelmusic-live.json", "{}"});
             // Without this wait the mark could be posted while the sibling is still starting, and
             // its signal would be missed in the count.
             EXPECT_EQ(sibling.next(20s), "published") << sibling.errors();
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(updatesAfter(c.act), c.updates);
    }
    // Observers run on the thread that drains the queue, so the counters here need no locking.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Dropping the token ends the observation. The observer of the mark stays, so the zero below
    // is still a real count.
    token.reset();
    EXPECT_EQ(updatesAfter([&] { ownBus.publishMixerStatus(mixer, true); }), 0);
}

TEST_F(SuiteTelemetryNotificationFixture, DockHoverCarriesOnlyTheTwoTargetsToObservers) {
    std::vector<std::optional<std::string>> seen;
    auto token = ownBus.observeFocusDockHover([&](const std::optional<std::string>& target) { seen.push_back(target); });
    ownBus.postFocusDockHoverTarget("mini");
    ownBus.postFocusDockHoverTarget(std::nullopt);
    ownBus.postFocusDockHoverTarget("studio");
    // From another program: the wrong letter case, another word, no object at all.
    for (const auto& [object, has] : std::vector<std::pair<std::string, std::string>>{
             {"MINI", "true"}, {"dock", "true"}, {"", "false"}}) {
        // The arguments are the notification's name, its object, and whether it has an object at
        // all.
        test::ChildLines emit("/usr/bin/gdbus", {"emit", "--session", "--object-path", "/com/zantheron/suite",
                                                 "--signal", "com.zantheron.suite.Notifications.Posted",
                                                 "com.zantheron.suite.focusDockHover", object, has});
        EXPECT_FALSE(emit.next());
    }
    // Three posts from the bus and three from outside. A word that is not a target still reaches
    // the observer, but as no target, so six calls are due.
    ASSERT_TRUE(runUntil([&] { return seen.size() == 6; }));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"mini", std::nullopt, "studio", std::nullopt,
                                                             std::nullopt, std::nullopt}));
}

TEST_F(SuiteTelemetryNotificationFixture, NotificationsAreSessionBusSignalsOthersCanSee) {
    test::ChildLines monitor("/usr/bin/dbus-monitor",
                             {"--session", "type='signal',interface='com.zantheron.suite.Notifications'"});
    // dbus-monitor gives up its bus name when it turns into a monitor; a signal posted before that
    // could go unseen. The loop also ends if the output does.
    for (auto line = monitor.next(); line; line = monitor.next())
        if (line->find("member=NameLost") != std::string::npos) break;  // it listens from here on

    ownBus.publishLiveTile(tile(A::vaelBackup, now), true);
    ownBus.postFocusDockHoverTarget(std::nullopt);
    ownBus.postFocusDockHoverTarget("studio");
    // The daemon is the test's own: every signal posted on it is one of these three.
    std::vector<std::vector<std::string>> seen;
    while (seen.size() < 3) {
        const auto line = monitor.next();
        ASSERT_TRUE(line) << "dbus-monitor saw " << seen.size() << " of the three signals";
        if (line->find("member=Posted") == std::string::npos) continue;
        std::vector<std::string> arguments;
        // The three arguments follow the header line, one to a line. If the output breaks off, an
        // empty string takes the place of a line and the comparison below fails.
        for (int i = 0; i < 3; ++i) arguments.push_back(monitor.next().value_or(""));
        seen.push_back(arguments);
    }
    // Hovering over no target travels as the word "none" with the flag true, whereas a telemetry
    // update has no object: an empty string and false.
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {R"(   string "com.zantheron.suite.telemetryUpdated")", R"(   string "")", "   boolean false"},
                        {R"(   string "com.zantheron.suite.focusDockHover")", R"(   string "none")", "   boolean true"},
                        {R"(   string "com.zantheron.suite.focusDockHover")", R"(   string "studio")",
                         "   boolean true"},
                    }));
}

TEST(SuiteTelemetryBus, DockDropTargetPrefersTheMiniTargetAndNeedsRealOverlap) {
    // Its centre is (50, 50) and its area 10000. A target starting at x = 78 shares 22 x 100 =
    // 2200 of that, exactly 22 %; one at x = 79 shares 2100 and fails.
    const VaelRect dragged{0, 0, 100, 100};
    struct Case {
        const char* what;
        VaelRect dragged;
        // The mini target is tried first, and one that does not qualify leaves the choice to the
        // studio target.
        std::optional<VaelRect> mini, studio;
        std::optional<std::string> expected;
    } cases[] = {
        {"the centre inside", dragged, VaelRect{40, 40, 200, 200}, std::nullopt, "mini"},
        {"an overlap of exactly 22 %", dragged, VaelRect{78, 0, 200, 200}, std::nullopt, "mini"},
        {"an overlap of 21 %", dragged, VaelRect{79, 0, 200, 200}, std::nullopt, std::nullopt},
        {"21 % on the mini target, the centre in the studio", dragged, VaelRect{79, 0, 200, 200},
         VaelRect{-50, -50, 200, 200}, "studio"},
        {"both qualify", dragged, VaelRect{40, 40, 200, 200}, VaelRect{0, 0, 100, 100}, "mini"},
        {"the centre on the minimum edge", dragged, VaelRect{50, 50, 10, 10}, std::nullopt, "mini"},
        {"the centre on the maximum edge, overlap small", dragged, VaelRect{40, 40, 10, 10}, std::nullopt,
         std::nullopt},
        {"only touching", dragged, VaelRect{100, 0, 100, 100}, std::nullopt, std::nullopt},
        {"apart", dragged, VaelRect{500, 500, 100, 100}, std::nullopt, std::nullopt},
        {"a dragged frame 1 point wide", VaelRect{0, 0, 1, 100}, VaelRect{0, 0, 100, 100}, std::nullopt,
         std::nullopt},
        {"a mini target 1 point high", dragged, VaelRect{0, 0, 100, 1}, VaelRect{0, 0, 100, 100}, "studio"},
        {"a target with a negative size", dragged, VaelRect{100, 100, -100, -100}, std::nullopt, std::nullopt},
        {"a target at a position that is not a number", dragged,
         VaelRect{std::numeric_limits<double>::quiet_NaN(), 0, 200, 200}, std::nullopt, std::nullopt},
        {"no targets", dragged, std::nullopt, std::nullopt, std::nullopt},
    };
    // The 1-point-wide frame lies wholly inside its target, centre included, so its size alone
    // rules it out. The target with a negative size would cover the dragged frame if it were
    // turned round, so it must be taken as it stands.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VaelSuiteTelemetryBus::detectDockDropTarget(c.dragged, c.mini, c.studio), c.expected);
    }

    // Null and empty intersections are told apart.
    EXPECT_FALSE(dragged.intersection({200, 0, 10, 10}));
    // Rectangles that share only an edge do intersect, in a piece of zero width; the one at x =
    // 200 above shares nothing and gives no rectangle.
    ASSERT_TRUE(dragged.intersection({100, 0, 10, 10}));
    EXPECT_TRUE(dragged.intersection({100, 0, 10, 10})->isEmpty());
    // From x 50 to 100 and y 60 to 100, hence 50 by 40.
    EXPECT_EQ(dragged.intersection({50, 60, 100, 100}), (VaelRect{50, 60, 50, 40}));
    // The minimum edges belong to a rectangle and the maximum edges do not, so a point on the
    // border between two neighbours lies in just one of them.
    EXPECT_TRUE(dragged.contains({0, 0}));
    EXPECT_FALSE(dragged.contains({100, 50}));
    EXPECT_FALSE(dragged.contains({50, 100}));
}

TEST(SuiteTelemetryBus, ProcessProbe) {
    EXPECT_TRUE(VaelSuiteTelemetryBus::isPIDAlive(self));
    // Process 1 usually belongs to another user. Being refused permission to signal a process
    // still means that it exists.
    EXPECT_TRUE(VaelSuiteTelemetryBus::isPIDAlive(1));
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so neither
    // may pass for a living publisher.
    EXPECT_FALSE(VaelSuiteTelemetryBus::isPIDAlive(0));
    EXPECT_FALSE(VaelSuiteTelemetryBus::isPIDAlive(-1));
    EXPECT_FALSE(VaelSuiteTelemetryBus::isPIDAlive(test::endedProcess()));
}

}  // namespace
}  // namespace vael

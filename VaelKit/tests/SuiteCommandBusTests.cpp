/*
 * Tests the command bus from both ends: the mailbox files that hold commands, the listener that
 * takes them, and the sender's choice between a tool, a running target and opening an installed
 * one. A command travels as one JSON file for each target, and the session bus signal beside it
 * only says that something is there. A listener reads on that signal and once more 350 ms after it
 * starts; taking the file away is what keeps a command from arriving twice. Callbacks run on the
 * test's own thread while it drives the queue executor, so results may be checked only after
 * runPending or runUntil.
 */
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = VaelSuiteCommandKind;
using A = VaelSuiteApp;
using T = VaelSuiteCommandTransport;
using test::TestHome;

// Uses lstat, so a link is judged by itself and not by what it points to. If the path is missing,
// the zeroed structure gives mode 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The caller picks the timestamp because freshness is judged from it. The source is always
// vaelRAM, and neither process id nor target name is set.
VaelSuiteCommandEnvelope command(A target, Date at, K kind = K::backupRunPlan,
                                 std::optional<std::string> payload = "Documents") {
    return {Uuid::random(), at, A::vaelRAM, target, kind, std::nullopt, std::nullopt, std::move(payload)};
}

// A bus on a temporary home, with its own queue as main executor and, unless told otherwise,
// the session bus behind it.
struct BusFixture : ::testing::Test {
    // Declared first so that the temporary home is in place before the bus works out its folder,
    // and is still there when the members after it are destroyed.
    TestHome home;
    // Not handed to the bus below, which runs on real time. Tests that need exact delays build
    // their own bus and executor on this clock.
    ManualClock clock;
    std::shared_ptr<VaelQueueExecutor> executor = std::make_shared<VaelQueueExecutor>();
    // Takes the executor, and the bus in turn takes this centre, so these members must stay in
    // this order.
    std::shared_ptr<VaelDistributedNotificationCenter> center =
        std::make_shared<VaelDistributedNotificationCenter>(platform::SessionBus::shared(), executor);
    VaelSuiteCommandBus bus{std::nullopt, center};
    // Read once and used both as timestamp and as reading time, so an age of exactly 25 s stays
    // exact however slowly the test runs.
    Date now = Clock::system().nowSeconds();

    // Builds the name without asking the bus, so a change of naming there is noticed: VaelBackup
    // gives "vaelbackup-cmd.json".
    fs::path mailbox(A app) const {
        return bus.commandsDirectory() / (text::asciiLowercased(rawValue(app)) + "-cmd.json");
    }
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        return executor->runUntil(done, timeout);
    }
};

TEST_F(BusFixture, KeepsOneEnvelopePerTargetInAPrivateMailbox) {
    EXPECT_EQ(bus.commandsDirectory(), home.dataHome() / "Zantheron" / "SuiteTelemetry" / "Commands");
    EXPECT_EQ(VaelSuiteCommandBus::notificationName(A::vaelBackup), "com.zantheron.suite.command.vaelbackup");
    EXPECT_FALSE(fs::exists(bus.commandsDirectory()));  // nothing made before the first write

    const auto first = command(A::vaelBackup, now);
    const auto second = command(A::vaelBackup, now, K::backupOpenVerify, std::nullopt);
    ASSERT_TRUE(bus.enqueue(first));
    ASSERT_TRUE(bus.enqueue(second));
    const auto file = mailbox(A::vaelBackup);
    EXPECT_TRUE(file.string().ends_with("Zantheron/SuiteTelemetry/Commands/vaelbackup-cmd.json"));
    EXPECT_EQ(modeOf(bus.commandsDirectory()), 0700u);
    EXPECT_EQ(modeOf(bus.commandsDirectory().parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // One entry means the write left no temporary file beside the mailbox, and the second command
    // replaced the first instead of joining it.
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.commandsDirectory()), fs::directory_iterator()), 1);

    // Peeking leaves the file in place, so the consume after it still finds the same command; the
    // next consume then finds nothing.
    EXPECT_EQ(bus.peekPendingCommand(A::vaelBackup, now, 25), second);
    EXPECT_EQ(bus.consumePendingCommand(A::vaelBackup, now, 25), second);  // the later write won
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(bus.consumePendingCommand(A::vaelBackup, now, 25));
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.commandsDirectory()), fs::directory_iterator()), 0);

    // An envelope too large to be read back is not written.
    EXPECT_FALSE(bus.enqueue(
        command(A::vaelBackup, now, K::backupRunPlan, std::string(VaelSuiteSharedFolder::maxFileBytes, 'x'))));
    EXPECT_FALSE(fs::exists(file));
}

// The window of 25 s includes its ends and reaches both ways: 25 s old or ahead is accepted, 26 s
// is not. A rejected mailbox is removed all the same, so a stale or broken one cannot come up
// again at the next read.
TEST_F(BusFixture, ConsumingRemovesEveryReadableMailboxButReturnsOnlyFreshCommandsForTheReader) {
    struct Case {
        const char* what;
        std::string content;
        bool returned;
    } cases[] = {
        {"25 s old", *command(A::vaelBackup, now - 25s).encode(), true},
        {"25 s ahead", *command(A::vaelBackup, now + 25s).encode(), true},
        {"26 s old", *command(A::vaelBackup, now - 26s).encode(), false},
        {"26 s ahead", *command(A::vaelBackup, now + 26s).encode(), false},
        {"for another application", *command(A::vaelKill, now).encode(), false},
        {"not an envelope", "{\"hello\":", false},
        {"empty", "", false},
    };
    // Makes the private folders; the rows then overwrite the mailbox directly, past the checks of
    // enqueue.
    ASSERT_TRUE(bus.enqueue(command(A::vaelBackup, now)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeTextFile(mailbox(A::vaelBackup), c.content);
        // A file that its group can write is refused whatever it holds, so the mode is set here to
        // leave the content as the only difference between rows.
        fs::permissions(mailbox(A::vaelBackup), fs::perms::owner_read | fs::perms::owner_write);
        // Must come before the consume, which deletes the file.
        EXPECT_EQ(bus.peekPendingCommand(A::vaelBackup, now, 25).has_value(), c.returned);
        EXPECT_TRUE(fs::exists(mailbox(A::vaelBackup)));
        EXPECT_EQ(bus.consumePendingCommand(A::vaelBackup, now, 25).has_value(), c.returned);
        EXPECT_FALSE(fs::exists(mailbox(A::vaelBackup)));
    }
}

TEST_F(BusFixture, LeavesMailboxesThatAreNotPlainPrivateFilesAlone) {
    // Each planted file carries a valid, fresh envelope where it can carry one, so the refusal
    // must come from the kind, size, mode or owner of the file.
    const auto valid = *command(A::vaelBackup, now).encode();
    // A command for another application creates the folders but leaves this mailbox's name free,
    // which creating the link, the pipe and the folder needs.
    ASSERT_TRUE(bus.enqueue(command(A::vaelKill, now)));
    const auto file = mailbox(A::vaelBackup);
    const auto elsewhere = home.home() / "elsewhere.json";
    test::writeTextFile(elsewhere, valid);

    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to a valid envelope", [&] { fs::create_symlink(elsewhere, file); }},
        {"larger than 64 KiB",
         [&] {
             // Blanks after a JSON value do not make it invalid, so only the size can be the
             // reason for refusing this one.
             test::writeTextFile(file, valid + std::string(VaelSuiteSharedFolder::maxFileBytes, ' '));
             ::chmod(file.c_str(), 0600);
         }},
        {"writable by the group",
         [&] {
             test::writeTextFile(file, valid);
             ::chmod(file.c_str(), 0620);
         }},
        {"a pipe nobody writes", [&] { ::mkfifo(file.c_str(), 0600); }},
        {"a folder", [&] { fs::create_directory(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        // With the pipe in place, an ordinary open for reading would wait for a writer that never
        // comes and hang the test here.
        EXPECT_FALSE(bus.peekPendingCommand(A::vaelBackup, now, 25));
        EXPECT_FALSE(bus.consumePendingCommand(A::vaelBackup, now, 25));
        // symlink_status looks at the entry itself, so a link counts as present without being
        // followed.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
        fs::remove(file);
    }
    EXPECT_EQ(test::readTextFile(elsewhere), valid);

    if (::geteuid() == 0) {  // only the superuser can give a file away
        test::writeTextFile(file, valid);
        ::chmod(file.c_str(), 0600);
        // The content is valid and the mode is 0600, which leaves the foreign owner as the only
        // ground for refusal.
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(bus.consumePendingCommand(A::vaelBackup, now, 25));
        EXPECT_TRUE(fs::exists(file));
        fs::remove(file);
    }

    // A shared folder others may write to is not used at all.
    ASSERT_TRUE(bus.enqueue(command(A::vaelBackup, now)));
    ::chmod(bus.commandsDirectory().c_str(), 0777);
    // Reading and writing are both refused, and the waiting command is kept, not deleted.
    EXPECT_FALSE(bus.consumePendingCommand(A::vaelBackup, now, 25));
    EXPECT_FALSE(bus.enqueue(command(A::vaelBackup, now)));
    EXPECT_TRUE(fs::exists(file));
    ::chmod(bus.commandsDirectory().c_str(), 0700);
    ::chmod(bus.commandsDirectory().parent_path().c_str(), 0770);
    // The Commands folder is private again here, yet its parent with mode 0770 is enough to
    // refuse. The group could otherwise swap the folder itself.
    EXPECT_FALSE(bus.consumePendingCommand(A::vaelBackup, now, 25));
    ::chmod(bus.commandsDirectory().parent_path().c_str(), 0700);
    // The same command is delivered once both modes are restored, so the modes alone caused the
    // refusals.
    EXPECT_TRUE(bus.consumePendingCommand(A::vaelBackup, now, 25));

    // Nor is a mailbox folder that is a link to somewhere else.
    const auto other = home.home() / "other-commands";
    fs::create_directory(other);
    ::chmod(other.c_str(), 0700);
    // The folder is replaced by a link to one with mode 0700, so the permissions would pass and
    // only the link can be what is refused. That the other folder stays empty shows nothing was
    // written through it.
    fs::remove_all(bus.commandsDirectory());
    fs::create_directory_symlink(other, bus.commandsDirectory());
    EXPECT_FALSE(bus.enqueue(command(A::vaelBackup, now)));
    EXPECT_TRUE(fs::is_empty(other));
}

// A mailbox taken away but then unreadable goes back under its name, whole, for a later read.
TEST_F(BusFixture, AMailboxThatCannotBeReadWhenTakenIsPutBack) {
    using Call = test::FaultInjectingFileSystem::Call;
    ASSERT_TRUE(bus.enqueue(command(A::vaelBackup, now)));
    const auto file = mailbox(A::vaelBackup);
    const auto content = test::readTextFile(file);
    test::FaultInjectingFileSystem failing;
    // Only the first read fails. The file has already been moved aside by then, so this hits the
    // moment at which a command could be lost.
    failing.failNth(Call::read, 1, EIO);
    EXPECT_FALSE(VaelSuiteSharedFolder::takeFile(file, failing));
    EXPECT_EQ(test::readTextFile(file), content);
    // A single entry shows that the name used while taking the file did not stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(bus.commandsDirectory()), fs::directory_iterator()), 1);

    // The injected fault has been used up, so the same file system now reads the mailbox normally.
    EXPECT_EQ(VaelSuiteSharedFolder::takeFile(file, failing), content);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(BusFixture, ListeningPicksUpAWaitingCommandOnceAfterAThirdOfASecond) {
    // No bus at all: the token is inert, the catch-up read still comes.
    auto manual = std::make_shared<VaelQueueExecutor>(clock);
    // Without a session bus no signal can arrive, so whatever is received below must come from the
    // catch-up read.
    auto inert = std::make_shared<VaelDistributedNotificationCenter>(nullptr, manual);
    // Bus and executor share the manual clock, so the age of a command and the due time of a read
    // move together.
    VaelSuiteCommandBus local(std::nullopt, inert, clock);
    const Date at = clock.nowSeconds();
    ASSERT_TRUE(local.enqueue(command(A::vaelBackup, at)));
    std::vector<VaelSuiteCommandEnvelope> received;
    auto token = local.startListening(A::vaelBackup, [&](const auto& e) { received.push_back(e); });
    EXPECT_TRUE(token.isInert());
    inert->post(VaelSuiteCommandBus::notificationName(A::vaelBackup));  // goes nowhere

    // The read is due 350 ms after listening starts: nothing runs at 0 or 349 ms, and exactly one
    // task runs after the last millisecond.
    EXPECT_EQ(manual->runPending(), 0u);
    clock.advance(349ms);
    EXPECT_EQ(manual->runPending(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(manual->runPending(), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().payload, "Documents");

    // A command older than 25 s when the program starts listening never arrives, and is gone.
    ASSERT_TRUE(local.enqueue(command(A::vaelBackup, at)));
    // The command carries the time from the start of the test, so it is already more than 26 s old
    // before the new listener's delay even begins.
    clock.advance(26s);
    auto again = local.startListening(A::vaelBackup, [&](const auto& e) { received.push_back(e); });
    clock.advance(350ms);
    manual->runPending();
    EXPECT_EQ(received.size(), 1u);
    EXPECT_FALSE(fs::exists(mailbox(A::vaelBackup)));

    // Deliveries for a bus that is gone do nothing.
    {
        // Bus and token both end with this block while the catch-up read is still queued. That
        // task later runs without its bus and must neither touch it nor take the mailbox.
        VaelSuiteCommandBus shortLived(std::nullopt, inert, clock);
        auto ignored = shortLived.startListening(A::vaelBackup, [&](const auto& e) { received.push_back(e); });
    }
    ASSERT_TRUE(local.enqueue(command(A::vaelBackup, clock.nowSeconds())));
    clock.advance(350ms);
    manual->runPending();
    EXPECT_EQ(received.size(), 1u);
    // The earlier listeners still hold their tokens, yet the file stays: the catch-up read comes
    // once for each startListening, not repeatedly.
    EXPECT_TRUE(fs::exists(mailbox(A::vaelBackup)));
}

// Counted from the first start, the stopped listener's read is due at 350 ms. The next one starts
// at 200 ms, so its own read is due at 550 ms.
TEST_F(BusFixture, AListenerStoppedBeforeItsCatchUpReadLeavesTheCommandToTheNextListener) {
    auto manual = std::make_shared<VaelQueueExecutor>(clock);
    auto inert = std::make_shared<VaelDistributedNotificationCenter>(nullptr, manual);
    VaelSuiteCommandBus local(std::nullopt, inert, clock);
    std::vector<std::string> handledBy;
    auto stopping = local.startListening(A::vaelBackup, [&](const auto&) { handledBy.push_back("stopping"); });
    clock.advance(200ms);
    stopping.reset();
    ASSERT_TRUE(local.enqueue(command(A::vaelBackup, clock.nowSeconds())));
    auto next = local.startListening(A::vaelBackup, [&](const auto&) { handledBy.push_back("next"); });

    // The stopped listener's catch-up read comes due first and leaves the mailbox alone.
    clock.advance(150ms);
    // The count of one shows that the queued read still runs after the token is gone. It has to
    // notice that by itself and leave the file, or the command would be taken with nobody to
    // handle it.
    EXPECT_EQ(manual->runPending(), 1u);
    EXPECT_TRUE(handledBy.empty());
    EXPECT_TRUE(fs::exists(mailbox(A::vaelBackup)));
    clock.advance(200ms);
    EXPECT_EQ(manual->runPending(), 1u);
    EXPECT_EQ(handledBy, std::vector<std::string>{"next"});
    EXPECT_FALSE(fs::exists(mailbox(A::vaelBackup)));
}

TEST_F(BusFixture, AWakeUpFromASiblingDeliversItsCommandOnTheMainExecutor) {
    VAEL_REQUIRE_PRIVATE_BUS();
    const A app = A::vaelEcho;
    std::vector<VaelSuiteCommandEnvelope> received;
    std::thread::id ranOn;
    // The token must be kept: listening lasts only as long as it does, as the reset further down
    // shows.
    auto token = bus.startListening(app, [&](const auto& e) {
        received.push_back(e);
        ranOn = std::this_thread::get_id();
    });
    ASSERT_FALSE(token.isInert());
    // The sibling writes at once: the listener's catch-up read may still be due while the commands
    // below arrive, and once the token is gone it must not read either. Marks are counted: one
    // sent before may still be on its way when the next command is sent.
    int marks = 0;
    auto markToken = center->addObserver("com.zantheron.test.mark.vaelecho", [&](const auto&) { ++marks; });
    // Runs a separate program that writes the envelope into the mailbox, wakes the listener, and
    // then posts the mark. Each call adds one mark, so a wait for 2 covers the second call and a
    // wait for 3 the third. The age is in seconds and is compared with the 25 s window.
    auto send = [&](const std::string& kind, const std::string& payload, const std::string& age) {
        test::ChildLines sender(test::suiteTestData() / "fake-sibling.py",
                                {"send", bus.commandsDirectory().string(), "VaelRAM", "VaelEcho", kind, "--payload",
                                 payload, "--age", age, "--mark", "com.zantheron.test.mark.vaelecho"});
        const auto id = sender.next();
        EXPECT_TRUE(id) << sender.errors();
        return id.value_or("");
    };
    const std::string id = send("echoOpenRecorder", "take 1", "2");
    // Either the wake-up or the catch-up read may deliver this one; the test accepts both.
    ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received.front().id, Uuid::parse(id));  // written in lower case by the sibling
    EXPECT_EQ(received.front().payload, "take 1");
    EXPECT_EQ(received.front().kind, K::echoOpenRecorder);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(fs::exists(mailbox(app)));

    // A stale command is dropped on arrival. The sibling's mark follows its wake-up, so once the
    // mark is in, the wake-up has been handled.
    send("echoOpenRecorder", "take 2", "40");
    ASSERT_TRUE(runUntil([&] { return marks >= 2; }));
    EXPECT_FALSE(fs::exists(mailbox(app)));
    // After the token is gone, nothing is read.
    token.reset();
    // Age 0 is fresh, so the file staying behind can only be due to the missing listener.
    send("echoOpenRecorder", "take 3", "0");
    ASSERT_TRUE(runUntil([&] { return marks >= 3; }));
    EXPECT_TRUE(fs::exists(mailbox(app)));
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(BusFixture, DataChangedNotificationsReachTheirObserversOnly) {
    VAEL_REQUIRE_PRIVATE_BUS();
    int flux = 0, zen = 0;
    // Both observers share one centre and so see the same signals; only the name tells them apart.
    auto fluxToken = bus.observeDataChanged(A::vaelFlux, [&] { ++flux; });
    auto zenToken = bus.observeDataChanged(A::vaelZen, [&] { ++zen; });
    EXPECT_EQ(VaelSuiteCLIBridge::dataChangedNotificationName(A::vaelFlux), "com.zantheron.suite.datachanged.vaelflux");

    VaelSuiteCLIBridge::postDataChanged(A::vaelFlux);
    // Also from a program that is not ours.
    test::ChildLines emit("/usr/bin/gdbus", {"emit", "--session", "--object-path", "/com/zantheron/suite", "--signal",
                                             "com.zantheron.suite.Notifications.Posted",
                                             "com.zantheron.suite.datachanged.vaelflux", "", "false"});
    EXPECT_FALSE(emit.next(10s));  // gdbus prints nothing and exits once the signal is out
    // One post from the kit and one from gdbus make two. The other counter is checked after both
    // have been handled, when a wrongly routed call would have shown.
    EXPECT_TRUE(runUntil([&] { return flux == 2; }));
    EXPECT_EQ(zen, 0);
}

TEST_F(BusFixture, NotificationsAreSessionBusSignalsOthersCanSeeAndSend) {
    VAEL_REQUIRE_PRIVATE_BUS();
    test::ChildLines monitor("/usr/bin/dbus-monitor",
                             {"--session", "type='signal',interface='com.zantheron.suite.Notifications'"});
    // The loop also ends if the monitor exits early; the assertion on the next line read then
    // reports it.
    for (auto line = monitor.next(); line; line = monitor.next())
        if (line->find("member=NameLost") != std::string::npos) break;  // it listens from here on

    center->post("com.zantheron.suite.command.vaelharbor");
    center->post("com.zantheron.suite.telemetryUpdated", "VaelHarbor");
    // Other tests may post on the same bus meanwhile: only these two signals are looked at.
    std::map<std::string, std::vector<std::string>> seen;
    // Keyed by the printed name line, so the loop goes on until both names have been seen, in
    // whichever order.
    while (seen.size() < 2) {
        const auto line = monitor.next();
        ASSERT_TRUE(line) << "dbus-monitor saw " << seen.size() << " of the two signals";
        if (line->find("member=Posted") == std::string::npos) continue;
        EXPECT_NE(line->find("path=/com/zantheron/suite; interface=com.zantheron.suite.Notifications"),
                  std::string::npos);
        std::vector<std::string> arguments;
        // dbus-monitor prints each argument on a line of its own after the header: the name, the
        // object, and whether there is an object. All three must be read even for foreign signals,
        // or the next header would be missed.
        for (int i = 0; i < 3; ++i) arguments.push_back(monitor.next().value_or(""));
        if (arguments[0].find("vaelharbor") != std::string::npos ||
            arguments[0].find("VaelHarbor") != std::string::npos ||
            arguments[1].find("VaelHarbor") != std::string::npos)
            seen[arguments[0]] = arguments;
    }
    // D-Bus has no null string, so a post without an object sends an empty one with false. The
    // flag is what tells a missing object from an empty one.
    EXPECT_EQ(seen[R"(   string "com.zantheron.suite.command.vaelharbor")"],
              (std::vector<std::string>{R"(   string "com.zantheron.suite.command.vaelharbor")", R"(   string "")",
                                        "   boolean false"}));
    EXPECT_EQ(seen[R"(   string "com.zantheron.suite.telemetryUpdated")"],
              (std::vector<std::string>{R"(   string "com.zantheron.suite.telemetryUpdated")",
                                        R"(   string "VaelHarbor")", "   boolean true"}));

    std::vector<std::optional<std::string>> objects;
    auto token = center->addObserver("com.zantheron.suite.telemetryUpdated",
                                     [&](const auto& object) { objects.push_back(object); });
    for (const char* object : {"x", ""}) {
        test::ChildLines emit("/usr/bin/gdbus",
                              {"emit", "--session", "--object-path", "/com/zantheron/suite", "--signal",
                               "com.zantheron.suite.Notifications.Posted", "com.zantheron.suite.telemetryUpdated",
                               object, *object ? "true" : "false"});
        // Reading to the end of the output lets the first gdbus finish before the second starts,
        // which keeps the two objects in the order expected below.
        EXPECT_FALSE(emit.next());
    }
    // The second signal carries false, so its empty string must arrive as no object.
    ASSERT_TRUE(runUntil([&] { return objects.size() == 2; }));
    EXPECT_EQ(objects, (std::vector<std::optional<std::string>>{"x", std::nullopt}));
}

// Sibling tools and applications for the sending side.
struct SendFixture : BusFixture {
    // Only the name is set here; a test that wants tools installs them, and the others run without
    // any.
    fs::path tools = home.home() / "tools";
    // Points to a folder that does not exist, so an application installed on the machine cannot
    // count as an installed target.
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.home() / "no-system-data").string()};
};

// To the kill call, 0 and negative numbers address whole process groups, and 1 is init. The
// refusal comes before a target or tool is looked for, so even the Commands folder is never made.
TEST_F(SendFixture, RefusesProcessIdsOfTheKernelAndInit) {
    for (std::int32_t pid : {0, 1, -5}) {
        const auto result =
            bus.execute(K::killTerminatePID, A::vaelBackup, A::vaelKill, pid, std::nullopt, std::nullopt, true, true);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.stderr, "Invalid target PID.");
        EXPECT_EQ(result.transport, T::unavailable());
        EXPECT_FALSE(
            bus.send(K::killTerminatePID, A::vaelBackup, A::vaelKill, pid, std::nullopt, std::nullopt, true, true));
    }
    EXPECT_FALSE(fs::exists(bus.commandsDirectory()));
}

TEST_F(SendFixture, AHeadlessCommandWithoutToolOrRunningTargetGoesNowhere) {
    const auto result =
        bus.execute(K::syncPauseAll, A::vaelBackup, A::vaelSync, std::nullopt, std::nullopt, std::nullopt, true, true);
    // The first flag allows opening the target and the second asks to bring it forward. Both are
    // true, yet a headless command does not open anything. The summary is compared with itself, so
    // its wording is left unchecked.
    EXPECT_EQ(result,
              (VaelSuiteCommandResult{false, 127, "", "VaelSync CLI is unavailable and VaelSync is not running.",
                                      T::unavailable(), result.summary}));
    EXPECT_FALSE(
        bus.send(K::syncPauseAll, A::vaelBackup, A::vaelSync, std::nullopt, std::nullopt, std::nullopt, true, true));
    EXPECT_FALSE(fs::exists(bus.commandsDirectory()));
}

TEST_F(SendFixture, AHeadlessCommandRunsTheToolEvenWhenTheTargetRuns) {
    VAEL_REQUIRE_PRIVATE_BUS();
    test::FakeSibling sibling(A::vaelMixer);
    ASSERT_TRUE(sibling.ready()) << sibling.errors();
    test::installFakeTool(tools, "vaelmixer-cli");
    const auto result = bus.execute(K::mixerSetVolume, A::vaelBackup, A::vaelMixer, std::nullopt, std::nullopt, " 40 ",
                                    false, false, {tools.string()});
    // The fake tool prints its arguments, which shows " 40 " trimmed on the way. The tool is
    // preferred although the sibling is running, and the empty mailbox shows the command was not
    // sent twice.
    EXPECT_EQ(result.summary, "args: volume 40 --json");
    EXPECT_EQ(result.transport, T::cli("vaelmixer-cli"));
    EXPECT_FALSE(fs::exists(mailbox(A::vaelMixer)));

    // A payload the tool would take for an option goes to the running target's mailbox instead.
    const auto refused = bus.execute(K::mixerSetVolume, A::vaelBackup, A::vaelMixer, std::nullopt, std::nullopt,
                                     "--mute-all", false, false, {tools.string()});
    EXPECT_TRUE(refused.succeeded);
    EXPECT_EQ(refused.transport, T::liveDaemonSilentIPC());
    EXPECT_EQ(sibling.next(), "wake");
    // The mailbox carries the payload as data, so a leading dash, which rules out the tool, does
    // no harm here.
    EXPECT_EQ(bus.consumePendingCommand(A::vaelMixer, Clock::system().now(), 25)->payload, "--mute-all");
}

TEST_F(SendFixture, AHeadlessCommandWithoutToolReachesTheRunningTargetSilently) {
    VAEL_REQUIRE_PRIVATE_BUS();
    test::FakeSibling sibling(A::vaelFocus);
    ASSERT_TRUE(sibling.ready()) << sibling.errors();
    const auto result = bus.execute(K::focusStopSession, A::vaelBackup, A::vaelFocus, std::nullopt, std::nullopt,
                                    std::nullopt, false, true);
    // The call asked to bring the target forward, and the transport still is the silent one: for a
    // headless command that wish is not followed.
    EXPECT_EQ(result, (VaelSuiteCommandResult{true, 0, "", "", T::liveDaemonSilentIPC(), result.summary}));
    EXPECT_EQ(sibling.next(), "wake");
    // Empties the mailbox so that the send after it starts afresh.
    EXPECT_TRUE(bus.consumePendingCommand(A::vaelFocus, Clock::system().now(), 25));
    EXPECT_TRUE(bus.send(K::focusStopSession, A::vaelBackup, A::vaelFocus, std::nullopt, std::nullopt, std::nullopt,
                         false, true));
    EXPECT_EQ(sibling.next(), "wake");
    // Brought forward by neither: a request to come forward would arrive before this later
    // message of the same connection.
    center->post(VaelSuiteCommandBus::notificationName(A::vaelFocus));
    EXPECT_EQ(sibling.next(), "wake");
}

TEST_F(SendFixture, AScreenCommandToARunningTargetBringsItForwardOnlyWhenAskedAndOpenUI) {
    VAEL_REQUIRE_PRIVATE_BUS();
    test::FakeSibling sibling(A::vaelKill);
    ASSERT_TRUE(sibling.ready()) << sibling.errors();
    // Coming forward needs both the wish and a kind that opens a window: the toggle asks for it
    // and still gives only "wake".
    struct Case {
        K kind;
        bool bringToFront;
        std::vector<std::string> seen;
    } cases[] = {
        {K::killOpenAnalytics24h, false, {"wake"}},
        {K::killOpenAnalytics24h, true, {"wake", "activate"}},
        {K::killToggleQuickHUD, true, {"wake"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)) + (c.bringToFront ? " to front" : ""));
        const auto result = bus.execute(c.kind, A::vaelBackup, A::vaelKill, std::nullopt, std::nullopt, std::nullopt,
                                        false, c.bringToFront);
        EXPECT_EQ(result, (VaelSuiteCommandResult{true, 0, "", "", T::liveDaemonSilentIPC(), result.summary}));
        // Takes the command within the row, so a later row cannot pass on a mailbox left by this
        // one.
        EXPECT_EQ(bus.consumePendingCommand(A::vaelKill, Clock::system().now(), 25)->kind, c.kind);
        std::vector<std::string> seen;
        // Reads only as many lines as the row expects. A surplus "activate" is not lost: it would
        // turn up as the first line of the next row, or in place of the last "wake".
        for (std::size_t i = 0; i < c.seen.size(); ++i) seen.push_back(sibling.next().value_or("(nothing)"));
        EXPECT_EQ(seen, c.seen);
    }
    center->post(VaelSuiteCommandBus::notificationName(A::vaelKill));
    EXPECT_EQ(sibling.next(), "wake");
}

TEST_F(SendFixture, AScreenCommandOpensAnInstalledTargetThatReadsItWhenItListens) {
    VAEL_REQUIRE_PRIVATE_BUS();
    const A app = A::vaelPulse;
    const auto fifo = home.home() / "launches";
    const auto recorder = test::installLaunchRecorder(home.home() / "bin", fifo);
    auto launches = test::LineReader::fifo(fifo);
    test::installDesktopEntry(home.dataHome(), app, recorder.string());

    // A notification marks the end of what the sender posted: no wake-up may come before it.
    int wakeUps = 0;
    bool marked = false;
    auto wakeToken = center->addObserver(VaelSuiteCommandBus::notificationName(app), [&](const auto&) { ++wakeUps; });
    auto markToken = center->addObserver("com.zantheron.test.mark", [&](const auto&) { marked = true; });

    // The target is installed but not running and opening is not allowed, so the command is
    // refused and nothing stays in the mailbox for a later start to find.
    const auto notAsked =
        bus.execute(K::pulseOpenDashboard, A::vaelBackup, app, std::nullopt, std::nullopt, std::nullopt, false, true);
    EXPECT_EQ(notAsked.stderr, "VaelPulse is not installed or unavailable.");
    EXPECT_FALSE(fs::exists(mailbox(app)));

    struct Case {
        K kind;
        const char* activate;
    } cases[] = {{K::pulseOpenDashboard, "activate=1"}, {K::pulseToggleHUD, "activate=0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)));
        // Both flags are true in both rows, so the difference between activate=1 and activate=0
        // comes from the kind of command alone.
        const auto result = bus.execute(c.kind, A::vaelBackup, app, std::nullopt, std::nullopt, "x", true, true);
        EXPECT_EQ(result, (VaelSuiteCommandResult{true, 0, "", "", T::guiLaunch(), result.summary}));
        std::vector<std::string> lines;
        for (auto line = launches.next(); line && *line != "end"; line = launches.next()) lines.push_back(*line);
        // The desktop entry passes no arguments, so the wish to come forward is all the recorder
        // has to report before "end".
        EXPECT_EQ(lines, (std::vector<std::string>{c.activate}));

        // The opened program listens, and its catch-up read finds the command.
        VaelSuiteCommandBus target(std::nullopt,
                                   std::make_shared<VaelDistributedNotificationCenter>(nullptr, executor));
        std::optional<VaelSuiteCommandEnvelope> received;
        // This bus has no session bus behind it, so only the catch-up read can deliver. It takes
        // the file, which leaves the mailbox empty for the next row.
        auto listening = target.startListening(app, [&](const auto& e) { received = e; });
        ASSERT_TRUE(runUntil([&] { return received.has_value(); }));
        EXPECT_EQ(received->kind, c.kind);
    }
    center->post("com.zantheron.test.mark");
    ASSERT_TRUE(runUntil([&] { return marked; }));
    // Had a wake-up been posted, it would have been handled before the mark from the same centre.
    EXPECT_EQ(wakeUps, 0);

    EXPECT_TRUE(
        bus.send(K::pulseOpenDashboard, A::vaelBackup, app, std::nullopt, std::nullopt, std::nullopt, true, false));
    // The kind opens a window, but here the caller did not ask to bring it forward, and that alone
    // is enough for 0.
    EXPECT_EQ(launches.next(), "activate=0");
    // Opening is allowed, but this application has no desktop entry in the home, so there is
    // nothing to start.
    EXPECT_FALSE(
        bus.send(K::zenOpenSession, A::vaelBackup, A::vaelZen, std::nullopt, std::nullopt, std::nullopt, true, true));
}

TEST_F(SendFixture, SendRunsAFoundToolInTheBackground) {
    const auto fifo = home.home() / "tool-runs";
    ::mkfifo(fifo.c_str(), 0600);
    // Opening a pipe for writing waits for a reader, so the reader is set up before the tool can
    // run.
    auto runs = test::LineReader::fifo(fifo);
    // Found without extra folders: in ~/.local/bin.
    test::makeExecutable(home.home() / ".local" / "bin" / "vaelbeam-cli",
                         "#!/bin/sh\necho \"$*\" > '" + fifo.string() + "'\n");
    EXPECT_TRUE(
        bus.send(K::beamPauseAll, A::vaelBackup, A::vaelBeam, std::nullopt, std::nullopt, std::nullopt, false, false));
    // Waits for the line the tool writes in the background. The arguments are those of the
    // command's row, joined by the shell's "$*".
    EXPECT_EQ(runs.next(), "pause --all --json");
    // A command handed to a tool leaves no mailbox behind, so a target started later does not
    // carry it out again.
    EXPECT_FALSE(fs::exists(bus.commandsDirectory()));
}

}  // namespace
}  // namespace vael

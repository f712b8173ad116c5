/*
 * Drives the launch, reopen and single-instance behaviour of the activation code with real
 * widgets, real local sockets and a real log. The fixture points XDG_RUNTIME_DIR at a temporary
 * directory, and the delegate takes its scheduler as an argument, so a test can run the delayed
 * block at once or hold it back. In the single-instance tests both "launches" are objects in this
 * one process: the second start() sends a request, and the first reports it as a signal once the
 * test runs the event loop. Signal spies are therefore attached before the second start().
 */
#include "VaelKitUI/Activation/VaelAppActivationDelegate.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QWidget>

#include <memory>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace vael;

namespace {

class AppActivation : public ::testing::Test {
protected:
    // The main bundle is process-wide, so it is cleared here or the next test would inherit its
    // names. Windows still visible are hidden because hasVisibleWindows() is expected to start out
    // false.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->hide();
        VaelBundle::setMain(std::nullopt);
    }

    // Runs the delayed block at once, after checking its delay.
    VaelAppActivationDelegate::Scheduler immediate() {
        // The returned scheduler captures the fixture, so a delegate holding it must not outlive
        // the test.
        return [this](std::chrono::milliseconds delay, std::function<void()> block) {
            delays_.push_back(delay);
            block();
        };
    }

    // The caller owns the window and must keep the pointer for as long as the window should exist.
    // Waiting for exposure means later minimise and activation checks start from a window that is
    // really on screen.
    std::unique_ptr<QWidget> shownWindow(Qt::WindowType type, const char* title) {
        auto widget = std::make_unique<QWidget>(nullptr, type);
        widget->setWindowTitle(QString::fromLatin1(title));
        widget->resize(200, 120);
        widget->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        return widget;
    }

    test::TestHome home_;
    test::TempDir runtime_{"vael-runtime"};
    // Must stay declared after runtime_: members are initialised in declaration order, and this
    // one reads the directory's path.
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace

TEST_F(AppActivation, LaunchIsLoggedUnderTheBundlesName) {
    struct Case {
        std::optional<std::string> displayName;
        std::optional<std::string> bundleName;
        std::string expectedName;
    };
    // The display name wins over the bundle name, and the executable's name is the last resort.
    const Case cases[] = {
        {"Vael Display", "VaelBundleName", "Vael Display"},
        {std::nullopt, "VaelBundleOnly", "VaelBundleOnly"},
        {std::nullopt, std::nullopt, platform::executableName()},
    };
    for (const Case& c : cases) {
        VaelBundle bundle;
        if (c.displayName) bundle.info["CFBundleDisplayName"] = *c.displayName;
        if (c.bundleName) bundle.info["CFBundleName"] = *c.bundleName;
        bundle.info["CFBundleShortVersionString"] = std::string("2.1.0");
        VaelBundle::setMain(bundle);
        VaelAppActivationDelegate delegate(immediate());
        delegate.applicationDidFinishLaunching();

        // The logger is looked up by the expected name, so a launch logged under another name
        // fails here. For the first case the message begins "Vael Display v2.1.0 (100) launched
        // (".
        const auto entries = VaelAppLogger::shared(c.expectedName)->recentEntries(10, VaelLogLevel::debug);
        ASSERT_FALSE(entries.empty()) << c.expectedName;
        EXPECT_EQ(entries.front().category, "lifecycle");
        EXPECT_EQ(entries.front().level, VaelLogLevel::info);
        EXPECT_EQ(entries.front().message,
                  c.expectedName + " v2.1.0 (100) launched (" + QSysInfo::prettyProductName().toStdString() + ")");
    }
    // One delay of 100 ms for each of the three cases; a launch that scheduled twice would make
    // the vector longer and fail.
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
}

TEST_F(AppActivation, LaunchRaisesTheMainWindowPastPanelsWhenTheDelayRuns) {
    auto panel = shownWindow(Qt::Tool, "panel");
    auto main = shownWindow(Qt::Window, "main");
    main->showMinimized();
    // Holds the block until the test calls it, which separates what launching does at once from
    // what it does after the delay.
    std::function<void()> pending;
    VaelAppActivationDelegate delegate(
        [&](std::chrono::milliseconds, std::function<void()> block) { pending = std::move(block); });
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(main->isMinimized());  // nothing happens before the delay has passed

    pending();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
    EXPECT_FALSE(panel->isActiveWindow());
}

TEST_F(AppActivation, ReopenRaisesAVisibleWindowOrAsksForANewOne) {
    int reopenPosts = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(vaelReopenStudioWindow,
                                                                       [&](const Notification&) { ++reopenPosts; });
    VaelAppActivationDelegate delegate(immediate());

    EXPECT_FALSE(VaelAppActivationDelegate::hasVisibleWindows());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(reopenPosts, 1);

    auto main = shownWindow(Qt::Window, "main");
    main->showMinimized();
    // A minimised window still counts as visible to Qt, so reopening restores it and posts
    // nothing: the count stays at 1.
    EXPECT_TRUE(VaelAppActivationDelegate::hasVisibleWindows());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(reopenPosts, 1);
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
}

TEST_F(AppActivation, SecondLaunchAsksTheFirstToComeForward) {
    VaelSingleInstance first("Vael Backup");
    ASSERT_EQ(first.start(), VaelSingleInstance::Role::primary);
    ASSERT_TRUE(first.isListening());
    QSignalSpy requests(&first, &VaelSingleInstance::reopenRequested);

    // The name's punctuation and case do not make it another application.
    VaelSingleInstance second("vaelbackup");
    EXPECT_EQ(second.start(), VaelSingleInstance::Role::secondary);
    EXPECT_FALSE(second.isListening());
    // wait() succeeds only on a signal emitted while it runs, so the first instance must not have
    // handled the request before this point.
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.count(), 1);

    VaelSingleInstance other("VaelOther");
    EXPECT_EQ(other.start(), VaelSingleInstance::Role::primary);
}

TEST_F(AppActivation, SecondLaunchHandsItsArgumentsToTheFirst) {
    VaelSingleInstance first("VaelOpen");
    ASSERT_EQ(first.start(), VaelSingleInstance::Role::primary);
    QSignalSpy opened(&first, &VaelSingleInstance::openRequested);
    QSignalSpy reopened(&first, &VaelSingleInstance::reopenRequested);

    // The newline inside the second argument checks that a line break in a path does not split it
    // in two. Four arguments go in and three come out.
    const QStringList arguments{"vaelbackup://run?plan=Docs", "/home/u/Mes documents/a\nb", "", "/ü/ñ"};
    VaelSingleInstance second("VaelOpen");
    ASSERT_EQ(second.start(std::chrono::milliseconds(2000), arguments), VaelSingleInstance::Role::secondary);
    ASSERT_TRUE(opened.wait(5000));
    // Each argument arrives whole and in order; an empty one is left out.
    QStringList received;
    // Lists from all signals are joined, so the test does not depend on how arguments are grouped
    // into signals.
    for (const auto& signal : opened) received += signal.at(0).toStringList();
    EXPECT_EQ(received, (QStringList{"vaelbackup://run?plan=Docs", "/home/u/Mes documents/a\nb", "/ü/ñ"}));
    // A launch with arguments asks only for opening, with no separate reopen request.
    EXPECT_EQ(reopened.count(), 0);
}

TEST_F(AppActivation, ReopenRequestOfASecondLaunchRaisesTheWindow) {
    VaelSingleInstance first("VaelRaise");
    ASSERT_EQ(first.start(), VaelSingleInstance::Role::primary);
    VaelAppActivationDelegate delegate(immediate());
    delegate.handleReopenRequests(first);
    auto main = shownWindow(Qt::Window, "main");
    main->showMinimized();
    QSignalSpy requests(&first, &VaelSingleInstance::reopenRequested);

    VaelSingleInstance second("VaelRaise");
    ASSERT_EQ(second.start(), VaelSingleInstance::Role::secondary);
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_FALSE(main->isMinimized());
}

TEST_F(AppActivation, SocketLeftByACrashedInstanceIsTakenOver) {
    const QString path = VaelSingleInstance::socketPath("VaelCrashed");
    EXPECT_TRUE(path.startsWith(QString::fromStdString(runtime_.path().string())));
    {
        // An ordinary file stands in for the leftover socket: it occupies the path, but nothing
        // answers there, so start() has to replace it and become primary.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    VaelSingleInstance instance("VaelCrashed");
    EXPECT_EQ(instance.start(), VaelSingleInstance::Role::primary);
    EXPECT_TRUE(instance.isListening());
}

// The socket is private to its user already; with its permissions opened up, the server's own
// check of the peer's credentials still turns another user away.
TEST_F(AppActivation, RequestsFromAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
    VaelSingleInstance first("VaelGuarded");
    ASSERT_EQ(first.start(), VaelSingleInstance::Role::primary);
    QSignalSpy requests(&first, &VaelSingleInstance::reopenRequested);
    const QByteArray path = VaelSingleInstance::socketPath("VaelGuarded").toLocal8Bit();
    // Another user needs search permission on the directory and write permission on the socket to
    // connect. Without both changes the child would stop at connect() and the credential check
    // would never be reached.
    ASSERT_EQ(chmod(runtime_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.constData(), 0777), 0);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for a terminating zero, which the zero-initialised address
    // supplies after the copy.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Groups and group id are dropped before the user id, since setuid() gives up the privilege
    // the other two need. Exit codes 2, 3 and 4 tell which step failed.
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(3);
        static const char request[] = "reopen\n";
        // The array holds 8 bytes with its terminator; only the 7 of "reopen\n" are sent.
        if (write(fd, request, sizeof request - 1) != static_cast<ssize_t>(sizeof request - 1)) _exit(4);
        _exit(0);
    }
    int status = 0;
    // Blocking here does not stall the child: the kernel queues its connection and data until the
    // event loop runs.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not reach the socket";

    // Two requests of our own, made after the other user's: by the second, the other one has
    // long been handled.
    for (int round = 1; round <= 2; ++round) {
        VaelSingleInstance again("VaelGuarded");
        ASSERT_EQ(again.start(), VaelSingleInstance::Role::secondary);
        ASSERT_TRUE(requests.wait(5000));
    }
    // Delivers anything still queued, so a late signal for the other user's request would be
    // counted too. Two is exactly our own rounds; three would mean that request was accepted.
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.count(), 2);
}

#include "VaelKitUI/Activation/VaelAppActivationDelegate.hpp"
#include "VaelKitUI/Activation/VaelSingleInstance.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/TestSupport.hpp"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace vael;

namespace {

class AppActivation : public ::testing::Test {
protected:
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->hide();
        VaelBundle::setMain(std::nullopt);
    }

    // Runs the delayed block at once, after checking its delay.
    VaelAppActivationDelegate::Scheduler immediate() {
        return [this](std::chrono::milliseconds delay, std::function<void()> block) {
            delays_.push_back(delay);
            block();
        };
    }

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

        const auto entries = VaelAppLogger::shared(c.expectedName)->recentEntries(10, VaelLogLevel::debug);
        ASSERT_FALSE(entries.empty()) << c.expectedName;
        EXPECT_EQ(entries.front().category, "lifecycle");
        EXPECT_EQ(entries.front().level, VaelLogLevel::info);
        EXPECT_EQ(entries.front().message, c.expectedName + " v2.1.0 (100) launched (" +
                                               QSysInfo::prettyProductName().toStdString() + ")");
    }
    EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(100)));
}

TEST_F(AppActivation, LaunchRaisesTheMainWindowPastPanelsWhenTheDelayRuns) {
    auto panel = shownWindow(Qt::Tool, "panel");
    auto main = shownWindow(Qt::Window, "main");
    main->showMinimized();
    std::function<void()> pending;
    VaelAppActivationDelegate delegate([&](std::chrono::milliseconds, std::function<void()> block) {
        pending = std::move(block);
    });
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(main->isMinimized());  // nothing happens before the delay has passed

    pending();
    EXPECT_FALSE(main->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main.get()));
    EXPECT_FALSE(panel->isActiveWindow());
}

TEST_F(AppActivation, ReopenRaisesAVisibleWindowOrAsksForANewOne) {
    int reopenPosts = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        vaelReopenStudioWindow, [&](const Notification&) { ++reopenPosts; });
    VaelAppActivationDelegate delegate(immediate());

    EXPECT_FALSE(VaelAppActivationDelegate::hasVisibleWindows());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(reopenPosts, 1);

    auto main = shownWindow(Qt::Window, "main");
    main->showMinimized();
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
    ASSERT_TRUE(requests.wait(5000));
    EXPECT_EQ(requests.count(), 1);

    VaelSingleInstance other("VaelOther");
    EXPECT_EQ(other.start(), VaelSingleInstance::Role::primary);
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
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    VaelSingleInstance instance("VaelCrashed");
    EXPECT_EQ(instance.start(), VaelSingleInstance::Role::primary);
    EXPECT_TRUE(instance.isListening());
}

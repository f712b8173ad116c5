/*
 * Runs the launcher's event loop inside a test and checks its exit code, how often the delegate
 * was called and the title of the first menu. A second case makes a single-instance object primary
 * under the same name first, so the launcher hands over instead of launching.
 */
#include "VaelKitUI/Menu/VaelAppKitLauncher.hpp"

#include "VaelKitUI/Activation/VaelSingleInstance.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>

using namespace vael;

namespace {

class RecordingDelegate : public VaelApplicationDelegate {
public:
    explicit RecordingDelegate(std::function<void()> onLaunch) : onLaunch_(std::move(onLaunch)) {}
    void applicationDidFinishLaunching() override { onLaunch_(); }

private:
    std::function<void()> onLaunch_;
};

int runLauncher(const std::string& appName, std::unique_ptr<VaelApplicationDelegate> delegate) {
    return VaelAppKitLauncher::run(
        appName, std::move(delegate), [] { return VaelLanguage::en; }, {}, {}, {}, std::nullopt, {}, "w",
        kCommandModifier);
}

class AppKitLauncher : public ::testing::Test {
protected:
    test::TestHome home_;
    test::TempDir runtime_{"vael-runtime"};
    // Reads runtime_'s path, so it must stay declared after it.
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

}  // namespace

TEST_F(AppKitLauncher, RunsTheLoopWithTheMenuInTheFirstMainWindow) {
    std::unique_ptr<QMainWindow> window;
    QString firstMenuTitle;
    int launches = 0;
    auto delegate = std::make_unique<RecordingDelegate>([&] {
        ++launches;
        window = std::make_unique<QMainWindow>();
        window->show();
        if (auto* bar = qobject_cast<QMenuBar*>(window->menuWidget()))
            firstMenuTitle = bar->actions().value(0)->menu()->title();
        // A zero timer fires once the loop is running; exit() called before that would have no
        // effect, and run() would not return the 7.
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(runLauncher("LauncherApp", std::move(delegate)), 7);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(firstMenuTitle, QStringLiteral("LauncherApp"));
}

TEST_F(AppKitLauncher, SecondLaunchHandsOverToTheRunningInstanceAndReturns) {
    VaelSingleInstance running("LauncherSecond");
    ASSERT_EQ(running.start(), VaelSingleInstance::Role::primary);
    QSignalSpy requests(&running, &VaelSingleInstance::reopenRequested);
    int launches = 0;
    EXPECT_EQ(runLauncher("LauncherSecond", std::make_unique<RecordingDelegate>([&] { ++launches; })), 0);
    // wait() counts only signals that arrive while it runs, so the request has to be delivered
    // here and not during the launcher's call above.
    EXPECT_TRUE(requests.wait(5000));
    EXPECT_EQ(launches, 0);
}

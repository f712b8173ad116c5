/*
 * Takes the studio window's controller through its life: built on first use, closed, shown again
 * and restored in a later run. Each test starts a fixture, then builds controllers on its view
 * model and on a defaults file in its folder; a second controller over the same file plays the
 * next run of the program. Operations are simulated by starting and finishing the live progress
 * directly, so no backup runs.
 */
#include "VaelBackupApp/Shell/StudioWindowController.hpp"

#include "PlatformX11/X11WindowState.hpp"

#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"

#include <QGuiApplication>
#include <QScreen>

using namespace vael;

namespace {

// Each call opens the same file anew, which is how one controller's saved frame reaches the next.
// The file lies in the fixture's own folder, so tests do not see each other's frames.
platform::UserDefaults defaultsIn(const test::StudioFixture& f) {
    return platform::UserDefaults::atFile(f.dir.path() / "defaults.json");
}

}  // namespace

TEST(StudioWindowController, TheWindowIsBuiltOnceOnFirstUseAtItsSizeCentred) {
    test::StudioFixture f;
    f.start();
    StudioWindowController controller(*f.vm, defaultsIn(f));
    EXPECT_EQ(controller.window(), nullptr);

    MainStudioWindow& window = controller.ensureWindow();
    EXPECT_EQ(&controller.ensureWindow(), &window);
    EXPECT_EQ(window.size(), QSize(1280, 820));
    EXPECT_EQ(window.minimumSize(), QSize(1020, 660));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Integer halving can put each centre one pixel off per axis, hence a tolerance of 2 over both
    // axes together.
    EXPECT_LE((window.geometry().center() - screen.center()).manhattanLength(), 2);

    // Closing hides the window; showing again brings back the same one.
    controller.show();
    window.close();
    EXPECT_TRUE(window.isHidden());
    controller.show();
    EXPECT_EQ(controller.window(), &window);
    EXPECT_TRUE(window.isVisible());
}

TEST(StudioWindowController, TheFrameComesBackUnderItsAutosaveNameInALaterRun) {
    test::StudioFixture f;
    f.start();
    // Larger than the minimum of 1020 by 660 and different from the default size, so a restored
    // frame can be mistaken for neither.
    const QRect moved(40, 30, 1100, 700);
    {
        // The scope destroys the first controller before the later one is built, as the end of a
        // run would.
        StudioWindowController controller(*f.vm, defaultsIn(f));
        controller.show();
        controller.window()->setGeometry(moved);
        controller.window()->close();
        // The frame must be stored by the time the window has closed, not only when the controller
        // goes.
        EXPECT_TRUE(defaultsIn(f).string(StudioWindowController::frameAutosaveName));
    }
    StudioWindowController later(*f.vm, defaultsIn(f));
    EXPECT_EQ(later.ensureWindow().geometry(), moved);

    // A frame that cannot be read is forgotten: the window is centred at its size.
    defaultsIn(f).setString(StudioWindowController::frameAutosaveName, "not a frame");
    StudioWindowController damaged(*f.vm, defaultsIn(f));
    EXPECT_EQ(damaged.ensureWindow().size(), QSize(1280, 820));
}

TEST(StudioWindowController, ClosingDuringAnOperationSaysItGoesOnInTheTray) {
    test::StudioFixture f;
    f.start();
    StudioWindowController controller(*f.vm, defaultsIn(f));
    controller.show();
    controller.window()->close();
    EXPECT_FALSE(f.vm->toastMessage());  // nothing runs: no word

    controller.show();
    // Marks an operation as running; the same close without it left no toast above.
    f.vm->liveProgress().begin(Uuid::random(), "Docs", BackupPhase::chunkingAndStoring);
    controller.window()->close();
    EXPECT_TRUE(controller.window()->isHidden());
    EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>("Backup continues safely in the tray."));
    EXPECT_FALSE(f.vm->toastIsError());
    f.vm->liveProgress().finish();

    // Without a tray to come back from, the window is minimised and says nothing of one.
    f.vm->showToast("other", false);
    // "other" serves as a marker: toastMessage() gives the newest toast, so a tray message added
    // by the close would replace it in the check below.
    controller.setHidesOnClose(false);
    controller.show();
    f.vm->liveProgress().begin(Uuid::random(), "Docs", BackupPhase::chunkingAndStoring);
    controller.window()->close();
    EXPECT_EQ(f.vm->toastMessage(), std::optional<std::string>("other"));
    f.vm->liveProgress().finish();
}

// On an X server (run through scripts/with-xvfb.sh; skipped elsewhere): the window carries the
// taskbar hint as the settings say, each time it is shown.
TEST(StudioWindowX11, TheWindowCarriesTheTaskbarHintEachTimeItIsShown) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The native interface is null on other platforms, so it is tested before its connection is
    // asked for.
    if (QGuiApplication::platformName() != "xcb" || !x11 || !x11->connection()) GTEST_SKIP() << "not on an X server";
    test::StudioFixture f;
    f.start();
    StudioWindowController controller(*f.vm, defaultsIn(f));
    controller.setSkipsTaskbar(true);
    controller.show();
    // The id is read once and used for all three checks, which relies on closing to hide the
    // native window and not destroy it.
    const auto window = std::uint32_t(controller.window()->winId());
    EXPECT_TRUE(platform::x11SkipsTaskbar(x11->connection(), window));

    controller.window()->close();
    // Changed while the window is hidden; the next show has to apply it.
    controller.setSkipsTaskbar(false);
    controller.show();
    EXPECT_FALSE(platform::x11SkipsTaskbar(x11->connection(), window));
    controller.window()->close();
    controller.setSkipsTaskbar(true);
    controller.show();
    EXPECT_TRUE(platform::x11SkipsTaskbar(x11->connection(), window));
}

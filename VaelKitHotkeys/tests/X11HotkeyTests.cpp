// A real grab on a private X server: the test starts itself again under xvfb-run, whose server
// and display exist only for that run, and the child sends its key presses with xdotool.

#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"

#include "Platform/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace vael {
namespace {

constexpr const char* childMarker = "VAEL_HOTKEY_TEST_DISPLAY_CHILD";

int waitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the manager's loop until `done` holds; a minute without any event fails the test.
template <class Done>
bool runLoopUntil(VaelGlobalHotkeyManager& manager, Done done) {
    while (!done()) {
        pollfd fd{manager.fileDescriptor(), POLLIN, 0};
        if (poll(&fd, 1, 60'000) <= 0) return false;
        manager.processEvents();
    }
    return true;
}

// Starts an X client program (xdotool, setxkbmap) on the display.
platform::ChildProcess startClient(const std::string& program, std::vector<std::string> arguments) {
    platform::ChildProcessSpec launch;
    launch.executable = program;
    launch.searchPath = true;
    launch.pipeOutput = false;
    launch.arguments = std::move(arguments);
    return platform::spawnChildProcess(launch);
}

// Reads what the server has already sent: setxkbmap has made its requests and waited for their
// answers before it exits, so the map change's events are in the manager's socket by then.
void processWhatHasArrived(VaelGlobalHotkeyManager& manager) {
    for (pollfd fd{manager.fileDescriptor(), POLLIN, 0}; poll(&fd, 1, 0) > 0; fd.revents = 0) manager.processEvents();
}

void runOnDisplay() {
    VaelGlobalHotkeyManager manager;
    int studioRuns = 0;
    bool markerRan = false;
    const VaelHotkeyDescriptor studio{11, 6656};  // Control-Option-Shift-B
    ASSERT_TRUE(manager.registerHotkey(studio, [&] { ++studioRuns; }).has_value());
    ASSERT_TRUE(manager.registerHotkey({45, 4096 + 512}, [&] { markerRan = true; }).has_value());  // Control-Shift-N
    {
        // A second client of the server: the combination is taken, another one is free.
        VaelGlobalHotkeyManager other;
        EXPECT_EQ(other.registerHotkey(studio, [] {}), std::nullopt);
        EXPECT_TRUE(other.registerHotkey({11, VaelHotkeyDescriptor::cmdShiftFlag}, [] {}).has_value());
    }

    // The studio key three times: plain, with CapsLock on, with NumLock on. The marker comes
    // last, so when it has run every event of the studio presses has been delivered too.
    auto child = startClient("xdotool", {"key", "ctrl+alt+shift+b", "Caps_Lock", "ctrl+alt+shift+b", "Caps_Lock",
                                         "Num_Lock", "ctrl+alt+shift+b", "Num_Lock", "ctrl+shift+n"});
    ASSERT_TRUE(runLoopUntil(manager, [&] { return markerRan; }));
    EXPECT_EQ(waitForExit(child.pid()), 0);
    EXPECT_EQ(studioRuns, 3);  // once per press
}

// A held hot key: the server repeats the key's press for as long as it is down, and the action runs
// once for the whole hold.
TEST(X11HotkeysOnDisplay, DISABLED_HoldingTheKeyRunsTheActionOnce) {
    ASSERT_NE(std::getenv(childMarker), nullptr);
    VaelGlobalHotkeyManager manager;
    int runs = 0;
    bool markerRan = false;
    ASSERT_TRUE(manager.registerHotkey({11, 6656}, [&] { ++runs; }).has_value());             // Control-Option-Shift-B
    ASSERT_TRUE(manager.registerHotkey({45, 4096 + 512}, [&] { markerRan = true; }).has_value());  // Control-Shift-N
    // A second's hold (twenty-odd repeats at the server's rate), then a second, separate press.
    auto child = startClient("xdotool", {"keydown", "ctrl+alt+shift+b", "sleep", "1", "keyup", "ctrl+alt+shift+b",
                                         "key", "ctrl+alt+shift+b", "key", "ctrl+shift+n"});
    ASSERT_TRUE(runLoopUntil(manager, [&] { return markerRan; }));
    EXPECT_EQ(waitForExit(child.pid()), 0);
    EXPECT_EQ(runs, 2) << "once for the hold, once for the press after it";
}

// After a switch to another layout the hot key sits on the key that types its letter there, and
// the key at the old position no longer runs it.
TEST(X11HotkeysOnDisplay, DISABLED_TheHotKeyFollowsAKeyboardLayoutChange) {
    ASSERT_NE(std::getenv(childMarker), nullptr);
    VaelGlobalHotkeyManager manager;
    int runs = 0;
    bool markerRan = false;
    ASSERT_TRUE(manager.registerHotkey({11, 4096 + 512}, [&] { ++runs; }).has_value());             // Control-Shift-B
    ASSERT_TRUE(manager.registerHotkey({45, 4096 + 512}, [&] { markerRan = true; }).has_value());  // Control-Shift-N
    auto layout = startClient("setxkbmap", {"-layout", "us", "-variant", "dvorak"});
    ASSERT_EQ(waitForExit(layout.pid()), 0);
    processWhatHasArrived(manager);

    // In Dvorak, B is typed by the key that types N in the US layout, and the old B key types X.
    // Each press is followed by the marker, so its events have all been handled when it runs.
    for (const char* combination : {"ctrl+shift+b", "ctrl+shift+x"}) {
        markerRan = false;
        auto child = startClient("xdotool", {"key", combination, "key", "ctrl+shift+n"});
        ASSERT_TRUE(runLoopUntil(manager, [&] { return markerRan; }));
        EXPECT_EQ(waitForExit(child.pid()), 0);
        EXPECT_EQ(runs, 1) << "after " << combination;
    }

    auto back = startClient("setxkbmap", {"-layout", "us"});
    EXPECT_EQ(waitForExit(back.pid()), 0);
}

// The tests that need the private display; disabled, so that only the test below runs them.
TEST(X11HotkeysOnDisplay, DISABLED_RealGrabRunsTheActionOnceAndRefusesTheSameCombinationToAnotherClient) {
    ASSERT_NE(std::getenv(childMarker), nullptr);
    runOnDisplay();
}

TEST(X11HotkeysOnDisplay, DISABLED_WaylandSessionRefusesEveryRegistration) {
    ASSERT_NE(std::getenv(childMarker), nullptr);
    // An X server is reachable, but a Wayland session's grabs would not be global.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    {
        VaelGlobalHotkeyManager manager;
        EXPECT_EQ(manager.registerHotkey({11, 6656}, [] {}), std::nullopt);
        EXPECT_EQ(manager.registerHotkey({12, 6656}, [] {}), std::nullopt);
        EXPECT_EQ(manager.fileDescriptor(), -1);
    }
    unsetenv("WAYLAND_DISPLAY");
}

TEST(X11Hotkeys, TestsOnAPrivateDisplayPass) {
    platform::ChildProcessSpec run;
    run.executable = "xvfb-run";
    run.searchPath = true;
    run.pipeOutput = false;
    // The server keeps running between the tests' clients: one that resets when its last client
    // leaves refuses the next test's connection while it does.
    run.arguments = {"-a",
                     "-s",
                     "-noreset",
                     "env",
                     "-u",
                     "WAYLAND_DISPLAY",
                     "-u",
                     "XDG_SESSION_TYPE",
                     std::string(childMarker) + "=1",
                     std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_also_run_disabled_tests",
                     "--gtest_filter=X11HotkeysOnDisplay.*"};
    auto child = platform::spawnChildProcess(run);
    EXPECT_EQ(waitForExit(child.pid()), 0);
}

}  // namespace
}  // namespace vael

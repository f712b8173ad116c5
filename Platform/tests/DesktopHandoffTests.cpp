/*
 * Checks that handing a target to the desktop starts the opener with exactly one argument. A small
 * script placed first on PATH stands in for xdg-open and writes down what it was given. Each test
 * calls the platform function and then polls for that record, because the opener runs as a process
 * of its own and may still be working when the call returns.
 */
#include "Platform/Desktop.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// A stand-in xdg-open on PATH that records its arguments, one per line.
class PlatformDesktopHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        // The script writes record.tmp and then renames it within the same folder, so a polling
        // test finds either no record or a complete one.
        test::writeTextFile(bin_ / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                   (bin_ / "record.tmp").string() + "\"\nmv \"" +
                                                   (bin_ / "record.tmp").string() + "\" \"" + record().string() + "\"\n");
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    }
    fs::path record() const { return bin_ / "record"; }
    std::string waitForRecord() const {
        for (int i = 0; i < 3000 && !fs::exists(record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(record()) ? test::readTextFile(record()) : std::string("<nothing>");
    }

    test::TempDir bin_{"vael-bin"};
    // Built from bin_, so it must stay declared after it.
    test::ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
    // No bus listens at this address, which forces the reveal test onto its fallback.
    test::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vael-test-bus"};
    test::ScopedEnv display_{"DISPLAY", std::nullopt};
};

}  // namespace

TEST_F(PlatformDesktopHandoff, OpensWithOneArgumentAndNoShell) {
    const std::string target = "https://127.0.0.1/a b; touch " + (bin_ / "pwned").string();
    ASSERT_TRUE(platform::openWithDesktop(target));
    EXPECT_EQ(waitForRecord(), target + "\n");
    EXPECT_FALSE(fs::exists(bin_ / "pwned"));
}

TEST_F(PlatformDesktopHandoff, RevealFallsBackToOpeningTheFolderWithoutAFileManagerService) {
    test::TempDir folder("vael-reveal");
    test::writeTextFile(folder / "file.log", "x");
    ASSERT_TRUE(platform::revealInFileManager(folder / "file.log"));
    EXPECT_EQ(waitForRecord(), folder.path().string() + "\n");
}

/*
 * Exercises the bookmark store, the autostart entry and the permission helpers. Bookmarks live as
 * one dictionary under a defaults key that is read again on each resolve, so the tests change the
 * stored value or the folders between calls and look at the new result. The autostart and
 * permission tests set process-wide state, the main bundle and the desktop handoff, and reset it
 * at the end.
 */
#include "Platform/Autostart.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Bookmarks/VaelSecurityBookmarkStore.hpp"
#include "VaelKit/System/VaelLaunchAtLogin.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Members are built in declaration order and store_ takes defaults_ in its initialiser, so
// defaults_ has to come first.
class KitBookmarks : public ::testing::Test {
protected:
    platform::UserDefaults defaults_ = platform::UserDefaults::domain("bookmark-tests");
    VaelSecurityBookmarkStore store_{"bookmarks", defaults_};
    test::TestHome home_;
    test::TempDir files_{"vael-bookmarked"};
};

}  // namespace

TEST_F(KitBookmarks, SavesUnderStandardisedPathsAndResolvesSorted) {
    EXPECT_TRUE(store_.resolveAllBookmarks().empty());
    EXPECT_FALSE(defaults_.jsonValue("bookmarks"));  // reading writes nothing

    for (const char* sub : {"b", "a/z", "a"}) fs::create_directories(files_ / sub);
    store_.saveBookmark(files_ / "b");
    // This is stored as a/z, and "a/." below as a, so the four saves leave three entries. They
    // come back sorted by path, although b was saved first.
    store_.saveBookmark(files_ / "a/z/../z/");
    store_.saveBookmark(files_ / "a" / ".");
    store_.saveBookmark(files_ / "a");  // the same folder again: still one entry
    const auto root = files_.path();
    EXPECT_EQ(store_.resolveAllBookmarks(), (std::vector<fs::path>{root / "a", root / "a/z", root / "b"}));

    // A second store object on the same key sees the same dictionary.
    VaelSecurityBookmarkStore other("bookmarks", defaults_);
    EXPECT_EQ(other.resolveAllBookmarks().size(), 3u);

    EXPECT_THROW(store_.saveBookmark(files_ / "missing"), std::system_error);
    EXPECT_EQ(store_.resolveAllBookmarks().size(), 3u);
}

TEST_F(KitBookmarks, UnresolvableEntriesAreSkippedButKept) {
    fs::create_directories(files_ / "gone");
    fs::create_directories(files_ / "kept");
    store_.saveBookmark(files_ / "gone");
    store_.saveBookmark(files_ / "kept");
    fs::remove(files_ / "gone");
    // Resolving must leave the missing folder's entry in the store; if it were pruned, recreating
    // the folder below would give 1 instead of 2.
    EXPECT_EQ(store_.resolveAllBookmarks(), std::vector<fs::path>{files_ / "kept"});
    fs::create_directories(files_ / "gone");  // comes back: resolves again
    EXPECT_EQ(store_.resolveAllBookmarks().size(), 2u);

    store_.removeBookmark((files_ / "nothing-here").string());
    EXPECT_EQ(store_.resolveAllBookmarks().size(), 2u);
    // The folder still exists here, so its absence from the result comes from the removed entry
    // and not from a failed resolve.
    store_.removeBookmark((files_ / "gone").string());
    EXPECT_EQ(store_.resolveAllBookmarks(), std::vector<fs::path>{files_ / "kept"});
}

TEST_F(KitBookmarks, MalformedStoredValueCountsAsEmpty) {
    fs::create_directories(files_ / "x");
    // The malformed shapes are a string in place of the dictionary, a number as a value, text that
    // isn't base64, and an array.
    for (const char* stored : {R"("text")", R"({"/x": 5})", R"({"/x": "%%%"})", "[1,2]"}) {
        defaults_.setJSONValue("bookmarks", stored);
        EXPECT_TRUE(store_.resolveAllBookmarks().empty()) << stored;
    }
    store_.saveBookmark(files_ / "x");  // replaces the malformed value with a well-formed one
    EXPECT_EQ(store_.resolveAllBookmarks(), std::vector<fs::path>{files_ / "x"});

    defaults_.setJSONValue("bookmarks", R"({"/x": "bm90IGpzb24="})");  // valid base64, damaged data
    EXPECT_TRUE(store_.resolveAllBookmarks().empty());
}

TEST_F(KitBookmarks, ScopedAccessRunsTheBodyAndPassesFailuresOn) {
    EXPECT_EQ(store_.withScopedAccess(files_.path(), [] { return 42; }), 42);
    // The body only throws, so its return type has to be spelled out; it would otherwise be
    // deduced as void.
    EXPECT_THROW(store_.withScopedAccess(files_.path(), []() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
}

TEST(KitLaunchAtLogin, AutostartEntryPointsAtTheRealExecutable) {
    test::TestHome home;
    VaelBundle bundle;
    bundle.identifier = "com.zantheron.LaunchTest";
    bundle.info["CFBundleDisplayName"] = std::string("Launch Test");
    // The identifier becomes the name of the .desktop file and the display name its Name line, so
    // the bundle has to be set before the entry is written.
    VaelBundle::setMain(bundle);

    EXPECT_FALSE(VaelLaunchAtLogin::isEnabled());
    EXPECT_TRUE(VaelLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(VaelLaunchAtLogin::isEnabled());
    const auto file = home.configHome() / "autostart" / "com.zantheron.LaunchTest.desktop";
    const std::string entry = test::readTextFile(file);
    EXPECT_NE(entry.find("Name=Launch Test\n"), std::string::npos) << entry;
    // The expected path is quoted as an Exec argument, so the check also holds for a path with
    // spaces. The closing newline rules out further arguments.
    EXPECT_NE(entry.find("Exec=" + platform::quoteExecArgument(platform::currentExecutable().string()) + "\n"),
              std::string::npos) << entry;

    // A user who hid the entry in the session settings has it disabled.
    test::writeTextFile(file, entry + "Hidden=true\n");
    // The file is still there, so isEnabled has to read its content and not just test that it
    // exists.
    EXPECT_FALSE(VaelLaunchAtLogin::isEnabled());

    EXPECT_TRUE(VaelLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(VaelLaunchAtLogin::setEnabled(false));  // already off
    VaelBundle::setMain(std::nullopt);
}

TEST(KitPermissions, KindsAndSettingsHandOff) {
    EXPECT_EQ(allSystemPermissionKinds().size(), 3u);
    // Each kind must survive the trip to text and back; a spelling that matches no kind gives
    // nullopt.
    for (auto kind : allSystemPermissionKinds()) EXPECT_EQ(systemPermissionKindFromString(toString(kind)), kind);
    EXPECT_EQ(systemPermissionKindFromString("ScreenRecording"), std::nullopt);
    EXPECT_TRUE(VaelPermissionCenter::isAccessibilityGranted(false));
    EXPECT_TRUE(VaelPermissionCenter::isScreenRecordingGranted());

    std::vector<std::string> opened;
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& r) {
        opened.push_back(r.target);
        return true;
    });
    // The settings addresses are the other platform's; none of them reaches the desktop.
    for (auto kind : allSystemPermissionKinds()) VaelPermissionCenter::openSystemSettings(kind);
    // The handler captures opened by reference, so it is taken out before that vector goes out of
    // scope.
    platform::setDesktopHandoffForTesting(nullptr);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(settingsURL(VaelSystemPermissionKind::systemAudio),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AudioCapture");
}

#include "Platform/DesktopSettings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vael::platform;

namespace {

// Reads GNOME's window-manager schema (installed with the dependencies) through the memory backend,
// so the answers are the schema's defaults and no user's settings. The backend is chosen when
// GSettings is first used in the process, which nothing in these tests does before this one.
TEST(DesktopSettings, ReadsAStringKeyAndAnswersNothingForWhatIsNotThere) {
    setenv("GSETTINGS_BACKEND", "memory", 1);
    EXPECT_EQ(desktopSettingString("org.gnome.desktop.wm.preferences", "action-double-click-titlebar"),
              "toggle-maximize")
        << "an enumeration key reads as its nick";

    // Each of these would abort the process if handed to GSettings unchecked.
    EXPECT_EQ(desktopSettingString("org.example.not-installed", "action-double-click-titlebar"), std::nullopt);
    EXPECT_EQ(desktopSettingString("org.gnome.desktop.wm.preferences", "no-such-key"), std::nullopt);
    EXPECT_EQ(desktopSettingString("org.gnome.desktop.wm.preferences", "num-workspaces"), std::nullopt)
        << "an integer key";
}

TEST(DesktopSettings, ATestReaderAnswersInsteadOfGSettings) {
    setDesktopSettingsForTesting([](std::string_view schema, std::string_view key) -> std::optional<std::string> {
        return std::string(schema) + "/" + std::string(key);
    });
    EXPECT_EQ(desktopSettingString("org.example.not-installed", "k"), "org.example.not-installed/k");
    setDesktopSettingsForTesting(nullptr);
    EXPECT_EQ(desktopSettingString("org.example.not-installed", "k"), std::nullopt);
}

}  // namespace

/*
 * Converts the desktop settings to and from JSON and gives the close policy its stored names and
 * its labels. One table serves both directions of the name conversion, so what toJson writes is
 * what fromJson accepts. Settings built from arguments and settings read from JSON pass through
 * the same lower bound for free space.
 */
#include "VaelBackupCore/Plans/BackupAppSettings.hpp"

#include "VaelBackupCore/Plans/LabelledCases.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>

namespace vael {
namespace {

// Each row holds the value, its stored name, the English label and the Turkish label. The stored
// name goes into the settings JSON, so renaming one makes existing files fail to load, while the
// labels can change freely.
constexpr LabelledCase<ActiveBackupClosePolicy> kPolicies[] = {
    {ActiveBackupClosePolicy::ask, "ask", "Always Ask", "Her Zaman Sor"},
    {ActiveBackupClosePolicy::keepInMenuBar, "keepInMenuBar", "Keep Running in the Tray", "Sistem Tepsisinde Devam Et"},
    {ActiveBackupClosePolicy::cancelAndQuit, "cancelAndQuit", "Safely Stop & Quit", "Güvenle Durdur ve Çık"},
};

}  // namespace

std::string_view rawValue(ActiveBackupClosePolicy policy) { return labelledCaseOf(kPolicies, policy).name; }

std::optional<ActiveBackupClosePolicy> activeBackupClosePolicyFromRawValue(std::string_view text) {
    return labelledCaseNamed(kPolicies, text);
}

std::string label(ActiveBackupClosePolicy policy, std::optional<VaelLanguage> language) {
    return labelOfCase(kPolicies, policy, language);
}

// Raises a negative free-space figure to 0 and leaves the rest alone: -5 becomes 0, while 0 and 7
// stay as they are.
BackupAppSettings BackupAppSettings::make(bool hideDockIcon, bool startInMenuBarOnly, bool launchAtLogin,
                                          bool showNotifications, bool showThroughputSparkline,
                                          ActiveBackupClosePolicy closePolicy, std::int64_t minimumFreeSpaceGB) {
    // The values are matched to fields by position. They must follow the declaration order in the
    // struct, as two swapped bools would still compile.
    return {hideDockIcon,        startInMenuBarOnly, launchAtLogin, showNotifications, showThroughputSparkline,
            closePolicy,         std::max<std::int64_t>(minimumFreeSpaceGB, 0)};
}

BackupAppSettings BackupAppSettings::fromJson(const Json& o) {
    json::object(o, "settings");
    // Starts from the struct's own defaults, and each read below passes the current value as its
    // fallback, so a default is defined in one place only.
    BackupAppSettings s;
    s.hideDockIcon = json::value<bool>(o, "hideDockIcon", s.hideDockIcon);
    s.startInMenuBarOnly = json::value<bool>(o, "startInMenuBarOnly", s.startInMenuBarOnly);
    s.launchAtLogin = json::value<bool>(o, "launchAtLogin", s.launchAtLogin);
    s.showNotifications = json::value<bool>(o, "showNotifications", s.showNotifications);
    s.showThroughputSparkline = json::value<bool>(o, "showThroughputSparkline", s.showThroughputSparkline);
    // Without the key the policy stays at ask; a name that is not in the table is an error and
    // does not fall back.
    if (const Json* p = json::find(o, "closePolicy"))
        s.closePolicy = json::enumValue<ActiveBackupClosePolicy>(*p, "closePolicy", activeBackupClosePolicyFromRawValue);
    // 0 asks for no floor at all: a drive smaller than any floor can still take a backup.
    if (auto gb = json::optional<std::int64_t>(o, "minimumFreeSpaceGB")) s.minimumFreeSpaceGB = std::max<std::int64_t>(*gb, 0);
    return s;
}

Json BackupAppSettings::toJson() const {
    // Written out in full even where a value equals its default, so a later change of a default
    // does not alter settings already saved.
    return Json{{"hideDockIcon", hideDockIcon},
                {"startInMenuBarOnly", startInMenuBarOnly},
                {"launchAtLogin", launchAtLogin},
                {"showNotifications", showNotifications},
                {"showThroughputSparkline", showThroughputSparkline},
                {"closePolicy", std::string(rawValue(closePolicy))},
                {"minimumFreeSpaceGB", minimumFreeSpaceGB}};
}

}  // namespace vael

#pragma once
// Application-wide settings of the desktop application ("settings.json") and the policy for
// quitting while an operation runs.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class ActiveBackupClosePolicy { ask, keepInMenuBar, cancelAndQuit };

inline constexpr std::array<ActiveBackupClosePolicy, 3> allActiveBackupClosePolicies{
    ActiveBackupClosePolicy::ask, ActiveBackupClosePolicy::keepInMenuBar, ActiveBackupClosePolicy::cancelAndQuit};

std::string_view rawValue(ActiveBackupClosePolicy policy);
std::optional<ActiveBackupClosePolicy> activeBackupClosePolicyFromRawValue(std::string_view text);
std::string label(ActiveBackupClosePolicy policy, std::optional<VaelLanguage> language = std::nullopt);

struct BackupAppSettings {
    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool launchAtLogin = false;
    bool showNotifications = true;
    bool showThroughputSparkline = false;
    ActiveBackupClosePolicy closePolicy = ActiveBackupClosePolicy::ask;
    // Gigabytes of 1,073,741,824 bytes; never below 1.
    std::int64_t minimumFreeSpaceGB = 2;

    static BackupAppSettings make(bool hideDockIcon, bool startInMenuBarOnly, bool launchAtLogin,
                                  bool showNotifications, bool showThroughputSparkline,
                                  ActiveBackupClosePolicy closePolicy, std::int64_t minimumFreeSpaceGB);

    // Every key optional (missing or null takes the default); a wrong type or an unknown policy
    // throws JsonDecodeError.
    static BackupAppSettings fromJson(const nlohmann::json& object);
    // All seven keys, every time.
    nlohmann::json toJson() const;

    bool operator==(const BackupAppSettings&) const = default;
};

}  // namespace vael

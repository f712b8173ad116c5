#pragma once
// The six screens of the studio, in the order of its sidebar.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class BackupStudioTab { dashboard, plans, timeTravel, verifyAndPrune, drives, settings };

inline constexpr std::array<BackupStudioTab, 6> allBackupStudioTabs{
    BackupStudioTab::dashboard, BackupStudioTab::plans,  BackupStudioTab::timeTravel,
    BackupStudioTab::verifyAndPrune, BackupStudioTab::drives, BackupStudioTab::settings};

// The case name, which is also the tab's identity.
std::string_view rawValue(BackupStudioTab tab);
// Exact and case-sensitive; anything else is no tab.
std::optional<BackupStudioTab> backupStudioTabFromRawValue(std::string_view text);
std::string_view symbolName(BackupStudioTab tab);
std::string title(BackupStudioTab tab, VaelLanguage language);

}  // namespace vael

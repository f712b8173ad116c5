/*
 * Keeps the fixed facts of the studio's tabs in one table and answers each lookup, by tab or by
 * raw name, from it.
 */
#include "VaelBackupApp/Studio/BackupStudioTab.hpp"

#include "VaelKit/Localization/VaelText.hpp"

namespace vael {
namespace {

struct TabFacts {
    std::string_view raw;
    std::string_view symbol;
    std::string_view en;
    std::string_view tr;
};

// Indexed by the enum's value, so the rows must stay in the order of its cases. A missing row
// would still compile and leave empty texts.
constexpr std::array<TabFacts, 6> kTabs{{
    {"dashboard", "shield.checkered", "Overview", "Genel Bakış"},
    {"plans", "square.stack.3d.up.fill", "Backup Plans", "Yedek Planları"},
    {"timeTravel", "clock.arrow.circlepath", "Time-Travel", "Zaman Yolculuğu"},
    {"verifyAndPrune", "checkmark.seal.fill", "Verify & Prune", "Doğrula & Temizle"},
    {"drives", "externaldrive.fill.badge.checkmark", "Drives & SMART", "Diskler & SMART"},
    {"settings", "gearshape.fill", "Settings & Logs", "Ayarlar & Loglar"},
}};

// Unchecked: the tab must be one of the declared cases.
const TabFacts& facts(BackupStudioTab tab) { return kTabs[static_cast<std::size_t>(tab)]; }

}  // namespace

std::string_view rawValue(BackupStudioTab tab) { return facts(tab).raw; }

// Compares against each tab's raw name, so "plans" is found and "Plans" is not.
std::optional<BackupStudioTab> backupStudioTabFromRawValue(std::string_view text) {
    for (const BackupStudioTab tab : allBackupStudioTabs)
        if (rawValue(tab) == text) return tab;
    return std::nullopt;
}

std::string_view symbolName(BackupStudioTab tab) { return facts(tab).symbol; }

std::string title(BackupStudioTab tab, VaelLanguage language) {
    return vaelText(facts(tab).en, facts(tab).tr, language);
}

}  // namespace vael

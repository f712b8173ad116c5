// What the dashboard asks of the view model beyond the operations every screen shares.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

namespace vael {

// Deletes the stored run history once the user agrees, and keeps the list in memory in step with
// the store. An empty history returns before any question is asked. The store is cleared first and
// history_ only after that has succeeded, so a failed delete leaves the shown list as it was and
// is told by a toast and a log line.
void BackupStudioViewModel::clearRunHistory() {
    if (history_.empty()) return;
    // Taken before the clear: the closing log line still needs the number when history_ is already
    // empty.
    const std::size_t count = history_.size();
    StudioAlert alert{StudioAlert::Style::warning,
                      text("Clear the Run History?", "Çalışma Geçmişi Temizlensin mi?"),
                      text(fmt::format("All {} recorded runs are deleted, with their times, outcomes and messages. "
                                       "Snapshots in the vaults are not touched.",
                                       count),
                           fmt::format("Kayıtlı {} çalışmanın tümü zamanları, sonuçları ve mesajlarıyla silinecek. "
                                       "Kasalardaki anlık görüntülere dokunulmaz.",
                                       count)),
                      {text("Clear History", "Geçmişi Temizle"), text("Cancel", "Vazgeç")}};
    // Button 1 is Cancel, so the default answer deletes nothing.
    alert.defaultButton = 1;
    if (runAlert(alert) != 0u) return;
    try {
        store().clearHistory();
    } catch (const std::exception& error) {
        // The card would otherwise look empty while the file keeps every record.
        log(VaelLogLevel::error, "history",
            "Clearing the run history failed: " + localizedDescription(error, VaelLanguage::en));
        showToast(localizedDescription(error, language_), true);
        return;
    }
    history_.clear();
    changed();
    log(VaelLogLevel::info, "history", fmt::format("Run history cleared ({} records)", count));
}

}  // namespace vael

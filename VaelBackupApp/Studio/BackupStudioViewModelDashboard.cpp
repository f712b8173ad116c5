// What the dashboard asks of the view model beyond the operations every screen shares.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Localization/VaelError.hpp"

namespace vael {

void BackupStudioViewModel::clearRunHistory() {
    try {
        store().clearHistory();
    } catch (const std::exception& error) {
        // The card would otherwise look empty while the file keeps every record.
        showToast(localizedDescription(error, language_), true);
        return;
    }
    history_.clear();
    changed();
}

}  // namespace vael

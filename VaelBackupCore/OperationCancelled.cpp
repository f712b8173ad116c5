/*
 * Words a cancellation in the user's language and recognises a stop by the exception's dynamic
 * type, in either of its two forms.
 */
#include "VaelBackupCore/OperationCancelled.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

std::string OperationCancelled::localizedDescription(std::optional<VaelLanguage> language) const {
    return vaelText(what(), "İşlem iptal edildi.", std::nullopt, language);
}

bool isOperationStop(const std::exception& error) {
    if (dynamic_cast<const OperationCancelled*>(&error)) return true;
    // A BackupError of any other case counts as a failure.
    const auto* backupError = dynamic_cast<const BackupError*>(&error);
    return backupError && backupError->errorCase() == BackupError::Case::cancelled;
}

}  // namespace vael

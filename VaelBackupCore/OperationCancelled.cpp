#include "VaelBackupCore/OperationCancelled.hpp"

#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

std::string OperationCancelled::localizedDescription(std::optional<VaelLanguage> language) const {
    return vaelText(what(), "İşlem iptal edildi.", std::nullopt, language);
}

}  // namespace vael

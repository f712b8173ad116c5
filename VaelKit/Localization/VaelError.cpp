#include "VaelKit/Localization/VaelError.hpp"

namespace vael {

std::string localizedDescription(const std::exception& error, std::optional<VaelLanguage> language) {
    if (const auto* typed = dynamic_cast<const VaelError*>(&error)) return typed->localizedDescription(language);
    return error.what();
}

}  // namespace vael

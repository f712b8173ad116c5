#include "VaelBackupCore/History/SavingsPercentText.hpp"

#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vael {

std::string savingsPercentText(double percent, VaelLanguage language) {
    std::int64_t whole = std::isfinite(percent) ? std::max<std::int64_t>(std::int64_t(std::round(percent)), 0) : 0;
    // Something was stored: not everything was saved.
    if (whole >= 100 && percent < 100) whole = 99;
    // Something was saved: the saved bytes shown beside it are not contradicted by a "0%".
    if (whole == 0 && percent > 0) return vaelText("<1%", "%1'den az", language);
    return vaelText(std::to_string(whole) + "%", "%" + std::to_string(whole), language);
}

}  // namespace vael

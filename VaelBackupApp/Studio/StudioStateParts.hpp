#pragma once
// Small helpers the studio's view states share: a text in both languages, and the studio's accent.

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <string>
#include <string_view>

namespace vael::studio {

inline std::string pair(std::string_view en, std::string_view tr, VaelLanguage language) {
    return vaelText(en, tr, language);
}

inline VaelColor accent() { return accentColor(VaelProductPalette::deepEmerald); }

}  // namespace vael::studio

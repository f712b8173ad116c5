#pragma once
// Small helpers the studio's view states share: a text in both languages, the nouns counted most
// often, and the studio's accent.

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <string>
#include <string_view>

namespace vael::studio {

inline std::string pair(std::string_view en, std::string_view tr, VaelLanguage language) {
    return vaelText(en, tr, language);
}

inline constexpr VaelCountedNoun files{"file", "files", "dosya"};
inline constexpr VaelCountedNoun snapshots{"snapshot", "snapshots", "anlık görüntü"};
inline constexpr VaelCountedNoun chunks{"chunk", "chunks", "blok"};
inline constexpr VaelCountedNoun plans{"plan", "plans", "plan"};

inline VaelColor accent() { return accentColor(VaelProductPalette::deepEmerald); }

}  // namespace vael::studio

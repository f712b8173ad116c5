#pragma once
// What the version badge shows and how it is styled; the kit's widgets draw it.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <string>

namespace vael {

struct VaelVersionBadge {
    VaelAppVersion version;
    bool showBuild = false;

    // "v1.4.2", with " (142)" when showBuild.
    std::string text() const { return "v" + version.shortVersion + (showBuild ? " (" + version.buildNumber + ")" : ""); }

    // Semibold monospaced system font, in a capsule with a 1-point inner border.
    static constexpr double fontPointSize = 10;
    static constexpr double horizontalPadding = 7;
    static constexpr double verticalPadding = 2.5;
    static constexpr double borderWidth = 1;
    static constexpr VaelColor textColor = VaelGlassTokens::textSecondary;
    static constexpr VaelColor fillColor = VaelGlassTokens::surface2;
    static constexpr VaelColor borderColor = VaelGlassTokens::borderSubtle;
};

}  // namespace vael

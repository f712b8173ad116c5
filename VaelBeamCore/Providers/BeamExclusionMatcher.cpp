/*
 * Splits the patterns once into lower-cased suffixes and whole names, so that testing a name
 * lower-cases it at most once before the suffix comparisons, and compares whole names only when no
 * suffix fits.
 */
#include "VaelBeamCore/Providers/BeamExclusionMatcher.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>

namespace vael {

BeamExclusionMatcher::BeamExclusionMatcher(const std::vector<std::string>& patterns) {
    for (const auto& raw : patterns) {
        std::string pattern = text::trimmed(raw);
        if (pattern.empty()) continue;
        // Only the star is cut: "*.TMP" is kept as ".tmp", which fits "a.tmp" but not "atmp".
        if (pattern.starts_with("*."))
            suffixes_.push_back(text::lowercased(std::string_view(pattern).substr(1)));
        else
            names_.push_back(std::move(pattern));
    }
}

bool BeamExclusionMatcher::excludes(std::string_view name) const {
    if (!suffixes_.empty()) {
        const std::string lower = text::lowercased(name);
        for (const auto& suffix : suffixes_)
            if (lower.ends_with(suffix)) return true;
    }
    return std::any_of(names_.begin(), names_.end(),
                       [&](const std::string& n) { return text::equalsIgnoringCase(name, n); });
}

}  // namespace vael

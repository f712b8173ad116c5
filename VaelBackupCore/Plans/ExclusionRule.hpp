#pragma once
// One rule that leaves items out of a plan's walk, as the plan and the ignore files give it; the
// engine's BackupExclusionMatcher applies them.

#include <string>

namespace vael {

struct ExclusionRule {
    std::string pattern;  // as written
    bool exactCase = false;
    // Where the rule comes from, as reports name it ("Developer Artifacts preset").
    std::string origin{};

    bool operator==(const ExclusionRule&) const = default;
};

}  // namespace vael

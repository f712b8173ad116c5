#pragma once
// The exclusion patterns of transfers and sync plans, prepared once for many names. A pattern is
// trimmed of white space; "*.ext" matches every name ending in ".ext" (".ext" itself included),
// any other pattern one whole name, both without regard to letter case; an empty pattern matches
// nothing. There are no other wildcards, and only names are tested, never paths.

#include <string>
#include <string_view>
#include <vector>

namespace vael {

class BeamExclusionMatcher {
public:
    explicit BeamExclusionMatcher(const std::vector<std::string>& patterns);

    bool excludes(std::string_view name) const;
    bool empty() const { return suffixes_.empty() && names_.empty(); }

private:
    std::vector<std::string> suffixes_;  // lower case, with the leading dot
    std::vector<std::string> names_;
};

}  // namespace vael

#pragma once
// The exclusion rules of one walk: the plan's patterns, or the lines of the ignore files met so
// far. An immutable value, safe to share between threads.
//
// A pattern is trimmed of white space and of every "/" at both ends; empty patterns and those
// beginning with "#" are dropped. What is left is, lower-cased:
//  - a glob when it holds "*" or "?": tested with wildcardMatch against the whole relative path
//    when it holds "/", else against the entry's name;
//  - else a path fragment when it holds "/": matches whole components anywhere in the path
//    ("a/b" excludes a/b, a/b/c, x/a/b/c and x/a/b, never a/bc or xa/b);
//  - else an exact name, matched against the entry's own name.
// Names and fragments compare as Unicode text (canonically equivalent forms are equal); globs
// compare UTF-8 bytes. Ancestors are not tested: walkers do not descend into an excluded folder.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vael {

class BackupExclusionMatcher {
public:
    BackupExclusionMatcher() = default;  // excludes nothing
    explicit BackupExclusionMatcher(const std::vector<std::string>& patterns);

    // `relativePath`: the entry's path inside the root being walked, "/" between components and
    // no leading "/"; `name`: its last component.
    bool isExcluded(std::string_view relativePath, std::string_view name) const;

    // "*" matches any run of bytes ("/" included), "?" exactly one byte; no classes or escapes.
    // Case-sensitive. A "*" of the text meets a "*" of the pattern as a literal first and leaves
    // no backtracking point, so "*.tmp" does not match "*x.tmp".
    static bool wildcardMatch(std::string_view pattern, std::string_view text);

    const std::unordered_set<std::string>& exactNames() const { return exactNames_; }
    const std::vector<std::string>& subpathFragments() const { return subpathFragments_; }
    const std::vector<std::string>& globPatterns() const { return globPatterns_; }
    bool isEmpty() const { return exactNames_.empty() && subpathFragments_.empty() && globPatterns_.empty(); }

private:
    struct Glob {
        bool matchesPath;      // holds "/": tested against the whole path
        std::string literal;   // its longest run without "*" or "?": any match holds it verbatim
    };

    bool matchesFragment(const std::string& path, const std::vector<std::size_t>& componentStarts) const;

    std::unordered_set<std::string> exactNames_;
    std::vector<std::string> subpathFragments_;
    std::vector<std::string> globPatterns_;
    std::vector<Glob> globForms_;          // parallel to globPatterns_
};

}  // namespace vael

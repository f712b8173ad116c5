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
//
// A rule marked `exactCase` (the ready-made presets' rules) is classified the same way but keeps
// its case and compares bytes: on Linux "Target" and "target" name different folders. A trailing
// "/" makes such a rule leave out folders only, so a name meant for a build folder never takes a
// file of that name with it.

#include "VaelBackupCore/Plans/ExclusionRule.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vael {

class BackupExclusionMatcher {
public:
    BackupExclusionMatcher() = default;  // excludes nothing
    // Each pattern by the plain rules.
    explicit BackupExclusionMatcher(const std::vector<std::string>& patterns);
    explicit BackupExclusionMatcher(std::vector<ExclusionRule> rules);

    // `relativePath`: the entry's path inside the root being walked, "/" between components and
    // no leading "/"; `name`: its last component. `isDirectory` matters only to rules that leave
    // out folders alone; a caller that cannot tell passes false.
    bool isExcluded(std::string_view relativePath, std::string_view name, bool isDirectory = false) const {
        return matchingRule(relativePath, name, isDirectory) != nullptr;
    }
    // The rule that leaves the entry out, or null. Exact names are tried first, then fragments,
    // then globs, each kind in the order given.
    const ExclusionRule* matchingRule(std::string_view relativePath, std::string_view name,
                                      bool isDirectory = false) const;

    // "*" matches any run of bytes ("/" included), "?" exactly one byte; no classes or escapes.
    // Case-sensitive. A "*" of the text meets a "*" of the pattern as a literal first and leaves
    // no backtracking point, so "*.tmp" does not match "*x.tmp".
    static bool wildcardMatch(std::string_view pattern, std::string_view text);

    // The plain rules' classified forms.
    const std::unordered_set<std::string>& exactNames() const { return exactNames_; }
    const std::vector<std::string>& subpathFragments() const { return subpathFragments_; }
    const std::vector<std::string>& globPatterns() const { return globPatterns_; }
    bool isEmpty() const { return rules_.empty(); }

private:
    // One classified pattern: its compared form and the rule it came from.
    struct Form {
        std::string text;
        std::size_t rule;
        bool foldersOnly;
    };
    struct Glob {
        Form form;
        bool matchesPath;      // holds "/": tested against the whole path
        std::string literal;   // its longest run without "*" or "?": any match holds it verbatim
    };
    // Looked up by a view of the entry's name, without a copy of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using NameTable = std::unordered_map<std::string, Form, NameHash, std::equal_to<>>;
    // The rules of one kind of comparison.
    struct Group {
        NameTable names;        // the first rule of each name
        NameTable folderNames;  // names that leave out folders only
        std::vector<Form> fragments;
        std::vector<Glob> globs;
        bool isEmpty() const { return names.empty() && folderNames.empty() && fragments.empty() && globs.empty(); }
    };

    void add(std::size_t ruleIndex);
    const ExclusionRule* matchFragment(const Group& group, std::string_view path, bool isDirectory) const;
    const ExclusionRule* matchGlob(const Group& group, std::string_view path, std::string_view name,
                                   bool isDirectory) const;

    std::vector<ExclusionRule> rules_;
    Group plain_;      // compared lower-cased
    Group exactCase_;  // compared byte for byte
    std::unordered_set<std::string> exactNames_;
    std::vector<std::string> subpathFragments_;
    std::vector<std::string> globPatterns_;
};

}  // namespace vael

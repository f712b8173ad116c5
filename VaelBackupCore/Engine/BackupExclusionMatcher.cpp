#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>

namespace vael {
namespace {

// Locale-independent Unicode lower-casing; ASCII text, the common case of a scan, skips ICU.
// A name that is not valid UTF-8 (Linux allows any bytes) keeps its other bytes as they are.
std::string lower(std::string_view s) {
    if (!text::isAscii(s) && text::isValidUtf8(s)) return text::lowercased(s);
    return text::asciiLowercased(s);
}

// The form in which names and fragments are compared, so canonically equivalent texts are equal.
std::string comparable(std::string_view s) {
    std::string lowered = lower(s);
    return text::isAscii(lowered) || !text::isValidUtf8(lowered) ? lowered : text::nfc(lowered);
}

// Patterns that are not UTF-8 keep their bytes; only ASCII white space is trimmed from them.
std::string trimmedText(std::string_view s) {
    if (text::isValidUtf8(s)) return text::trimmed(s);
    const auto first = s.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(" \t\n\r\v\f") - first + 1));
}

std::string_view trimmedSlashes(std::string_view s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of('/') - first + 1);
}

std::string longestLiteral(std::string_view glob) {
    std::string_view best;
    std::size_t start = 0;
    while (start < glob.size()) {
        const std::size_t end = std::min(glob.find_first_of("*?", start), glob.size());
        if (end - start > best.size()) best = glob.substr(start, end - start);
        start = end + 1;
    }
    return std::string(best);
}

}  // namespace

BackupExclusionMatcher::BackupExclusionMatcher(const std::vector<std::string>& patterns) {
    rules_.reserve(patterns.size());
    for (const auto& pattern : patterns) rules_.push_back({pattern});
    for (std::size_t i = 0; i < rules_.size(); ++i) add(i);
    if (exactNames_.empty() && subpathFragments_.empty() && globPatterns_.empty()) rules_.clear();
}

BackupExclusionMatcher::BackupExclusionMatcher(std::vector<ExclusionRule> rules) : rules_(std::move(rules)) {
    for (std::size_t i = 0; i < rules_.size(); ++i) add(i);
    if (plain_.isEmpty() && exactCase_.isEmpty()) rules_.clear();
}

void BackupExclusionMatcher::add(std::size_t ruleIndex) {
    const ExclusionRule& rule = rules_[ruleIndex];
    const std::string trimmed = trimmedText(rule.pattern);
    const std::string_view pattern = trimmedSlashes(trimmed);
    if (pattern.empty() || pattern.front() == '#') return;
    const bool foldersOnly = rule.exactCase && trimmed.ends_with('/');
    Group& group = rule.exactCase ? exactCase_ : plain_;
    if (pattern.find_first_of("*?") != std::string_view::npos) {
        std::string text = rule.exactCase ? std::string(pattern) : lower(pattern);
        if (!rule.exactCase) globPatterns_.push_back(text);
        std::string literal = longestLiteral(text);
        group.globs.push_back({{std::move(text), ruleIndex, foldersOnly}, pattern.find('/') != std::string_view::npos,
                               std::move(literal)});
    } else if (pattern.find('/') != std::string_view::npos) {
        std::string text = rule.exactCase ? std::string(pattern) : comparable(pattern);
        if (!rule.exactCase) subpathFragments_.push_back(text);
        group.fragments.push_back({std::move(text), ruleIndex, foldersOnly});
    } else {
        std::string text = rule.exactCase ? std::string(pattern) : comparable(pattern);
        if (!rule.exactCase) exactNames_.insert(text);
        auto& names = foldersOnly ? group.folderNames : group.names;
        names.try_emplace(text, Form{text, ruleIndex, foldersOnly});
    }
}

const ExclusionRule* BackupExclusionMatcher::matchingRule(std::string_view relativePath, std::string_view name,
                                                          bool isDirectory) const {
    if (rules_.empty()) return nullptr;
    if (!plain_.isEmpty()) {
        // Each side is lower-cased once; its canonical form differs from that only outside ASCII.
        const std::string lowerName = lower(name);
        const std::string comparedName = text::isAscii(lowerName) ? lowerName : comparable(name);
        if (const auto found = plain_.names.find(comparedName); found != plain_.names.end())
            return &rules_[found->second.rule];
        if (!plain_.fragments.empty() || !plain_.globs.empty()) {
            const std::string lowerPath = lower(relativePath);
            if (!plain_.fragments.empty()) {
                const std::string path = text::isAscii(lowerPath) ? lowerPath : comparable(relativePath);
                if (const ExclusionRule* rule = matchFragment(plain_, path, isDirectory)) return rule;
            }
            if (const ExclusionRule* rule = matchGlob(plain_, lowerPath, lowerName, isDirectory)) return rule;
        }
    }
    if (exactCase_.isEmpty()) return nullptr;
    if (const auto found = exactCase_.names.find(name); found != exactCase_.names.end())
        return &rules_[found->second.rule];
    if (isDirectory) {
        if (const auto found = exactCase_.folderNames.find(name); found != exactCase_.folderNames.end())
            return &rules_[found->second.rule];
    }
    if (const ExclusionRule* rule = matchFragment(exactCase_, relativePath, isDirectory)) return rule;
    return matchGlob(exactCase_, relativePath, name, isDirectory);
}

// A fragment matches when it covers whole components: it starts where a component starts and ends
// at the end of the path or before a "/". That is exactly "equals, begins with f/, contains /f/ or
// ends with /f". Ending before a "/", it names a folder on the way, so even a fragment meant for
// folders alone matches there.
const ExclusionRule* BackupExclusionMatcher::matchFragment(const Group& group, std::string_view path,
                                                          bool isDirectory) const {
    for (const Form& fragment : group.fragments) {
        for (std::size_t start = 0;;) {
            const std::size_t end = start + fragment.text.size();
            if (end > path.size()) break;
            const bool atEnd = end == path.size();
            if ((atEnd || path[end] == '/') && !(atEnd && fragment.foldersOnly && !isDirectory) &&
                path.substr(start, fragment.text.size()) == fragment.text)
                return &rules_[fragment.rule];
            const std::size_t slash = path.find('/', start);
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
    return nullptr;
}

const ExclusionRule* BackupExclusionMatcher::matchGlob(const Group& group, std::string_view path,
                                                      std::string_view name, bool isDirectory) const {
    for (const Glob& glob : group.globs) {
        if (glob.form.foldersOnly && !isDirectory) continue;
        const std::string_view text = glob.matchesPath ? path : name;
        if (text.find(glob.literal) != std::string_view::npos && wildcardMatch(glob.form.text, text))
            return &rules_[glob.form.rule];
    }
    return nullptr;
}

bool BackupExclusionMatcher::wildcardMatch(std::string_view pattern, std::string_view text) {
    constexpr std::size_t none = std::string_view::npos;
    const std::size_t m = pattern.size();
    const std::size_t n = text.size();
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = none;
    std::size_t starText = 0;
    // Equality is tried before "*" on purpose: that order is the documented behaviour.
    while (t < n) {
        if (p < m && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < m && pattern[p] == '*') {
            star = p;
            starText = t;
            ++p;
        } else if (star != none) {
            t = ++starText;
            p = star + 1;
        } else {
            return false;
        }
    }
    while (p < m && pattern[p] == '*') ++p;
    return p == m;
}

}  // namespace vael

#include "VaelBackupCore/Engine/BackupExclusionMatcher.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>

namespace vael {
namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Locale-independent Unicode lower-casing; ASCII text, the common case of a scan, skips ICU.
// A name that is not valid UTF-8 (Linux allows any bytes) keeps its other bytes as they are.
std::string lower(std::string_view s) {
    if (!isAscii(s) && text::isValidUtf8(s)) return text::lowercased(s);
    return text::asciiLowercased(s);
}

// The form in which names and fragments are compared, so canonically equivalent texts are equal.
std::string comparable(std::string_view s) {
    std::string lowered = lower(s);
    return isAscii(lowered) || !text::isValidUtf8(lowered) ? lowered : text::nfc(lowered);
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
    for (const auto& raw : patterns) {
        const std::string trimmed = trimmedText(raw);
        const std::string_view pattern = trimmedSlashes(trimmed);
        if (pattern.empty() || pattern.front() == '#') continue;
        if (pattern.find_first_of("*?") != std::string_view::npos) {
            globPatterns_.push_back(lower(pattern));
            globForms_.push_back({pattern.find('/') != std::string_view::npos, longestLiteral(globPatterns_.back())});
        } else if (pattern.find('/') != std::string_view::npos) {
            subpathFragments_.push_back(comparable(pattern));
        } else {
            exactNames_.insert(comparable(pattern));
        }
    }
}

bool BackupExclusionMatcher::isExcluded(std::string_view relativePath, std::string_view name) const {
    if (isEmpty()) return false;
    // Each side is lower-cased once; its canonical form differs from that only outside ASCII.
    const std::string lowerName = lower(name);
    if (!exactNames_.empty() && exactNames_.contains(isAscii(lowerName) ? lowerName : comparable(name))) return true;
    if (subpathFragments_.empty() && globPatterns_.empty()) return false;

    const std::string lowerPath = lower(relativePath);
    if (!subpathFragments_.empty()) {
        const std::string path = isAscii(lowerPath) ? lowerPath : comparable(relativePath);
        std::vector<std::size_t> componentStarts{0};
        for (std::size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1))
            componentStarts.push_back(i + 1);
        if (matchesFragment(path, componentStarts)) return true;
    }
    for (std::size_t i = 0; i < globPatterns_.size(); ++i) {
        const std::string& text = globForms_[i].matchesPath ? lowerPath : lowerName;
        if (text.find(globForms_[i].literal) != std::string::npos && wildcardMatch(globPatterns_[i], text)) return true;
    }
    return false;
}

// A fragment matches when it covers whole components: it starts where a component starts and ends
// at the end of the path or before a "/". That is exactly "equals, begins with f/, contains /f/ or
// ends with /f".
bool BackupExclusionMatcher::matchesFragment(const std::string& path, const std::vector<std::size_t>& componentStarts) const {
    for (const auto& fragment : subpathFragments_) {
        for (const std::size_t start : componentStarts) {
            const std::size_t end = start + fragment.size();
            if (end > path.size()) break;
            if ((end == path.size() || path[end] == '/') && path.compare(start, fragment.size(), fragment) == 0)
                return true;
        }
    }
    return false;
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

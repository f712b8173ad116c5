/*
 * Turns the text of ignore files into plain exclusion patterns. Each chosen file is read whole,
 * checked as UTF-8, split into lines, and each surviving line is stripped of its outer slashes and
 * given the directory's prefix. A file that cannot be used is skipped, so loading goes on with the
 * next one.
 */
#include "VaelBackupCore/Engine/IgnoreFiles.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <array>

namespace vael::MacOSMetadataHelper {
namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Length of the line break at `i` (CR LF counts as one), 0 when there is none: LF, CR, VT, FF,
// U+0085, U+2028 and U+2029.
std::size_t lineBreakLength(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // These breaks take several bytes in UTF-8. Their first bytes cannot occur inside another
    // character, so the byte-by-byte scan in splitLines() finds no false match in valid text.
    const std::string_view rest = s.substr(i);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

// The returned views point into `s`, which must outlive them. Empty lines are left out: "a\r\n\nb"
// gives "a" and "b".
std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = lineBreakLength(s, i)) {
            if (i > start) lines.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    // The last line may end without a line break and is added here.
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

std::optional<std::string> readUtf8(const std::filesystem::path& file) {
    try {
        auto content = platform::readFileText(file);
        // A missing file, invalid UTF-8 and a read error that throws all come back as nullopt, so
        // the caller has one case to handle.
        if (!content || !text::isValidUtf8(*content)) return std::nullopt;
        return content;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<std::string> ignorePatternsFromText(std::string_view content, std::string_view relativeDirPrefix) {
    // Left in place, the mark would become part of the first line and hide a leading "#" from the
    // test below.
    if (content.starts_with(byteOrderMark)) content.remove_prefix(byteOrderMark.size());
    std::vector<std::string> patterns;
    for (const auto rawLine : splitLines(content)) {
        const std::string line = text::trimmed(rawLine);
        if (line.empty() || line.front() == '#' || line.front() == '!') continue;
        const auto first = line.find_first_not_of('/');
        // A line made only of slashes has nothing left to match and is dropped.
        if (first == std::string::npos) continue;
        // For "//build//" the first other character is at 2 and the last at 6, giving the 5
        // characters "build"; with the prefix "src" the pattern is "src/build". Slashes inside the
        // line stay.
        const std::string pattern = line.substr(first, line.find_last_not_of('/') - first + 1);
        patterns.push_back(relativeDirPrefix.empty() ? pattern : std::string(relativeDirPrefix) + "/" + pattern);
    }
    return patterns;
}

std::vector<std::string> loadIgnorePatterns(const std::filesystem::path& directory, std::string_view relativeDirPrefix,
                                            bool includeVaelIgnore, bool includeGitIgnore) {
    std::vector<std::string_view> fileNames;
    if (includeVaelIgnore) fileNames.push_back(".vaelbackupignore");
    if (includeGitIgnore) fileNames.push_back(".gitignore");

    std::vector<std::string> patterns;
    for (const auto fileName : fileNames) {
        const auto content = readUtf8(directory / fileName);
        if (!content) continue;
        auto more = ignorePatternsFromText(*content, relativeDirPrefix);
        // Patterns are appended in file order and duplicates are kept.
        patterns.insert(patterns.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return patterns;
}

}  // namespace vael::MacOSMetadataHelper

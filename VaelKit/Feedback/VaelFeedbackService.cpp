/*
 * Describes the application and the system to the feedback site and builds the address of its
 * prefilled web form. webFeedbackURL joins the resolved site address with a path for the language,
 * checks the result, then appends what the other functions report as a query. openInBrowser passes
 * that address to the desktop. Nothing is cached here, so each call works from the settings it
 * finds.
 */
#include "VaelKit/Feedback/VaelFeedbackService.hpp"

#include "Platform/Desktop.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Net/ServiceAddress.hpp"

#include <sys/utsname.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vael {

namespace VaelFeedbackService {

std::string resolvedBaseURL(std::optional<std::string_view> override) {
    return resolvedServiceAddress(override, baseURLEnvironmentVariable, baseURLDefaultsKey, defaultBaseURL);
}

// Walks the lower-cased UTF-8 one code point at a time and copies the original bytes of those it
// keeps: "Photo Tool 2!" becomes "phototool2".
std::string normalizedAppSlug(std::string_view appName) {
    const std::string lower = text::lowercased(appName);
    std::string slug;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    const auto length = static_cast<std::int32_t>(lower.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        // U8_NEXT gives a negative value for ill-formed bytes but still moves the offset on, so
        // they are dropped and the loop ends.
        if (scalar < 0) continue;
        const auto mask = U_GET_GC_MASK(scalar);
        // Marks count as well as letters, otherwise scripts that write vowels as combining marks
        // would lose them.
        if (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) slug.append(lower, start, offset - start);
    }
    return slug;
}

std::string currentOSDescription() {
    utsname system{};
    // uname leaves nothing usable on failure, so the bare system name is the answer.
    if (uname(&system) != 0) return "Linux";
    return std::string(system.sysname) + " " + system.release + " (" + system.machine + ")";
}

std::string resolvedCurrentAppName(const VaelBundle& bundle, std::string_view fallback) {
    // All three candidates are gathered before the first is tried. A missing one and one that is
    // blank after trimming are both passed over.
    for (const auto& candidate : {bundle.stringInfo("CFBundleDisplayName"), bundle.stringInfo("CFBundleName"),
                                  std::optional<std::string>(program_invocation_short_name)}) {
        if (!candidate) continue;
        std::string name = text::trimmed(*candidate);
        if (!name.empty()) return name;
    }
    return std::string(fallback);
}

std::optional<std::string> webFeedbackURL(std::string_view appName, const VaelAppVersion& version,
                                          VaelFeedbackKind kind, VaelLanguage language,
                                          std::optional<std::string_view> baseURL) {
    // Turkish has a translated path; every other language uses its code followed by "/feedback".
    const std::string path = language == VaelLanguage::tr ? std::string("/tr/geri-bildirim")
                                                          : "/" + std::string(code(language)) + "/feedback";
    std::string address = resolvedBaseURL(baseURL) + path;
    // The form's own query replaces any query or fragment the site address carried.
    if (const auto cut = address.find_first_of("?#"); cut != std::string::npos) address.erase(cut);
    // Checked after the path is joined and the cut is made, so the test sees the very address the
    // query is added to.
    if (!isSecureOrLoopbackURL(address)) return std::nullopt;

    std::vector<std::pair<std::string_view, std::string>> items{
        {"type", std::string(rawValue(kind))},
        {"source", "desktop_app"},
        {"os", currentOSDescription()},
    };
    // An application name made only of punctuation gives an empty slug; the parameter is then left
    // out rather than sent empty.
    if (auto slug = normalizedAppSlug(appName); !slug.empty()) items.emplace_back("app", std::move(slug));
    if (!version.shortVersion.empty()) items.emplace_back("version", version.shortVersion);

    std::string query;
    // Names are plain literals and go in as they are; only values are encoded. The first pair gets
    // "?", later ones "&", as in "?type=bug&source=desktop_app&os=...".
    for (const auto& [name, value] : items) {
        query += query.empty() ? "?" : "&";
        query += std::string(name) + "=" + percentEncodedQueryValue(value);
    }
    return address + query;
}

void openInBrowser(std::string_view appName, const VaelAppVersion& version, VaelFeedbackKind kind,
                   VaelLanguage language, std::optional<std::string_view> baseURL) {
    if (auto address = webFeedbackURL(appName, version, kind, language, baseURL)) platform::openWithDesktop(*address);
}

}  // namespace VaelFeedbackService
}  // namespace vael

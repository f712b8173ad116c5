/*
 * Resolving an address passes through two steps: the three settings are gathered and the first
 * non-blank one wins, then its outer slashes go, while the fallback skips both steps.
 */
#include "VaelKit/Net/ServiceAddress.hpp"

#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <array>
#include <cstdlib>

namespace vael {

// Slashes inside stay: "//host/api/" gives "host/api", and a value of slashes alone gives an empty
// string.
std::string strippedOfSlashes(std::string_view value) {
    const auto first = value.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const auto last = value.find_last_not_of('/');
    return std::string(value.substr(first, last - first + 1));
}

std::optional<std::string> firstConfiguredValue(std::optional<std::string_view> override,
                                                std::string_view environmentVariable, std::string_view defaultsKey) {
    // A string_view need not end in a null character, which getenv() requires, hence the copy.
    const char* environment = std::getenv(std::string(environmentVariable).c_str());
    const std::array<std::optional<std::string>, 3> sources{
        override ? std::optional<std::string>(std::string(*override)) : std::nullopt,
        environment ? std::optional<std::string>(environment) : std::nullopt,
        platform::UserDefaults::standard().string(defaultsKey),
    };
    for (const auto& source : sources) {
        if (!source) continue;
        // Trimming comes before the test, so a variable set to "  " counts as missing and the next
        // source is tried.
        std::string value = text::trimmed(*source);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string resolvedServiceAddress(std::optional<std::string_view> override, std::string_view environmentVariable,
                                   std::string_view defaultsKey, std::string_view fallback) {
    const auto value = firstConfiguredValue(override, environmentVariable, defaultsKey);
    return value ? strippedOfSlashes(*value) : std::string(fallback);
}

}  // namespace vael

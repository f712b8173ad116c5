#pragma once
// Where a web service of the maker is: a caller's override, else an environment variable, else a
// text in the program's user defaults, else the built-in address. Read afresh on every call, so a
// changed setting takes effect at the next request.

#include <optional>
#include <string>
#include <string_view>

namespace vael {

// `value` without every leading and trailing "/".
std::string strippedOfSlashes(std::string_view value);

// The first of `override`, the variable and the user default under `defaultsKey` that is not
// blank, trimmed of white space; none when every one is blank or missing.
std::optional<std::string> firstConfiguredValue(std::optional<std::string_view> override,
                                                std::string_view environmentVariable, std::string_view defaultsKey);

// firstConfiguredValue() trimmed of "/" at both ends too; `fallback` unchanged when there is none.
std::string resolvedServiceAddress(std::optional<std::string_view> override, std::string_view environmentVariable,
                                   std::string_view defaultsKey, std::string_view fallback);

}  // namespace vael

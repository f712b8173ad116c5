/*
 * Finds the joined network in nmcli's terse output by taking one line at a time, splitting it into
 * unescaped fields and stopping at the first active one.
 */
#include "Platform/Network/WifiNetworkName.hpp"

namespace vael::platform::WifiNetworkName {
namespace {

// Splits one terse line at its first unescaped ":" and undoes the escapes of both fields.
std::vector<std::string> terseFields(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // An escaped character is taken literally and never splits: "yes:a\:b" gives "yes" and
        // "a:b". A lone backslash at the end of the line is kept.
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::optional<std::string> parseActiveSSID(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        const auto fields = terseFields(line);
        if (fields.size() != 2 || fields[0] != "yes") continue;
        // An active network without a name ends the search; later lines are not consulted.
        if (fields[1].empty()) return std::nullopt;
        return fields[1];
    }
    return std::nullopt;
}

}  // namespace vael::platform::WifiNetworkName

// vaelbackup's argument list comes from scripts and from other programs' bridges, and the names
// it prints come from vaults and plans written elsewhere. Any list (NUL-separated elements) must
// follow the argument rules, any name must come out free of terminal controls and of characters
// that reorder or hide the text around them, and any JSON document must come out as valid UTF-8
// that parses back.
#include "VaelBackupCLI/CLIArguments.hpp"
#include "VaelBackupCLI/CLIOutput.hpp"
#include "VaelBackupCLI/VaelBackupCLI.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void checkArguments(const vael::cli::Arguments& arguments) {
    using namespace vael::cli;
    for (const std::string& positional : positionalArgs({}, arguments))
        if (positional.starts_with('-')) std::abort();
    if (positionalArgs({}, arguments).size() + 1 > std::max<std::size_t>(arguments.size(), 1)) std::abort();
    for (const CLICommand& command : commandTable()) {
        for (std::string_view option : command.valueOptions) {
            const auto value = optionValue(option, arguments);
            const auto first = std::find(arguments.begin(), arguments.end(), option);
            if (value.has_value() != (first != arguments.end() && std::next(first) != arguments.end())) std::abort();
            if (value && *value != *std::next(first)) std::abort();
        }
    }
    if (isJSONMode(arguments) != hasFlag("--json", arguments)) std::abort();
}

void checkEscaped(const std::string& text) {
    const std::string escaped = vael::cli::escapeControlCharacters(text);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto byte = static_cast<unsigned char>(escaped[i]);
        if (byte < 0x20 || byte == 0x7F) std::abort();
        if (byte == 0xC2 && i + 1 < escaped.size()) {
            const auto next = static_cast<unsigned char>(escaped[i + 1]);
            if (next >= 0x80 && next <= 0x9F) std::abort();
        }
    }
    // Whatever the bytes around them, no bidirectional control or other hidden character is left.
    for (std::size_t at = 0; at < escaped.size();) {
        const std::size_t start = at;
        UChar32 c = 0;
        U8_NEXT(escaped.data(), at, escaped.size(), c);
        if (c < 0) continue;
        const std::string character = escaped.substr(start, at - start);
        if (vael::text::withHiddenCharactersShown(character) != character) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    vael::cli::Arguments arguments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            arguments.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    checkArguments(arguments);
    checkEscaped(input);

    std::ostringstream out, err;
    vael::cli::CLIOutput output(out, err);
    vael::cli::printJSON(output, vael::Json(arguments));
    if (!vael::text::isValidUtf8(out.str())) std::abort();
    if (vael::json::parse(out.str()).size() != arguments.size()) std::abort();
    return 0;
}

#include "VaelBackupCLI/CLIOutput.hpp"

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>

namespace vael::cli {

// Flushed at once, line by line: a run that is killed keeps what it printed (a new vault's
// recovery key above all), and a reader of a pipe sees progress as it happens.
void CLIOutput::line(std::string_view text) {
    out_ << text << '\n';
    out_.flush();
}

void CLIOutput::error(std::string_view text) {
    out_.flush();
    err_ << text;
    err_.flush();
}

void CLIOutput::flush() { out_.flush(); }

bool CLIOutput::finish() {
    out_.flush();
    return !out_.fail();
}

void printJSON(CLIOutput& output, const nlohmann::json& value) {
    std::string text = json::encodePretty(value);
    if (!text::isValidUtf8(text)) text = text::validUtf8(text);
    output.line(text);
}

std::string escapeControlCharacters(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\x{:02X}", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escaped += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

}  // namespace vael::cli

#include "VaelBackupCLI/CLIOutput.hpp"

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <unicode/utf8.h>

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
    // Bytes that are no UTF-8 (a file name may hold any) pass as they are; each run of valid text
    // between them is shown as the desktop program shows a name.
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        UChar32 c = 0;
        U8_NEXT(text.data(), at, text.size(), c);
        if (c >= 0) continue;
        escaped += text::withHiddenCharactersShown(text.substr(run, start - run));
        escaped.append(text.substr(start, at - start));
        run = at;
    }
    escaped += text::withHiddenCharactersShown(text.substr(run));
    return escaped;
}

}  // namespace vael::cli

#pragma once
// Where a command's output goes and how a command ends. Results go to standard output one line
// at a time; errors go to standard error, and standard output is flushed before each of them so
// a reader of both streams sees them in the order they were made.

#include <nlohmann/json_fwd.hpp>

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vael::cli {

// Ends the command at once with `status`; what it wants said has been said already.
struct CLIExit {
    int status = 0;
};

// A usage error: its one line goes to standard error and the status is 2.
class CLIUsageError : public std::runtime_error {
public:
    explicit CLIUsageError(const std::string& line) : std::runtime_error(line) {}
};

class CLIOutput {
public:
    CLIOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // `text` and a newline on standard output, flushed.
    void line(std::string_view text);
    // `text` as it stands (it carries its own newline) on standard error.
    void error(std::string_view text);
    // Hands what standard output holds to the system now: a line that must survive the process
    // being killed right after it.
    void flush();
    // Flushes standard output; false when anything written to it was lost.
    bool finish();

private:
    std::ostream& out_;
    std::ostream& err_;
};

// One JSON document, pretty-printed with sorted keys. Bytes that are not UTF-8 (file names on
// Linux may be any bytes) are replaced by U+FFFD rather than dropping the whole document.
void printJSON(CLIOutput& output, const nlohmann::json& value);

// A name taken from a vault or a plan, made safe for a terminal and shown as what it holds, as
// the desktop program shows names (text::withHiddenCharactersShown): C0 controls and DEL become
// "\xHH", C1 controls "\u00HH", and bidirectional controls, zero-width and other invisible
// characters and every space but U+0020 "\uHHHH". Bytes that are no UTF-8 pass unchanged.
std::string escapeControlCharacters(std::string_view text);

}  // namespace vael::cli

/*
 * Writes, queries and removes the desktop files that start a program at login. All three take
 * their path from the same id check, so they agree on the file. Writing quotes each argument for
 * the Exec key, then escapes the joined line again as a string value; the two layers must stay in
 * that order. The query parses the file afresh and looks only for keys that switch the entry off.
 */
#include "Platform/Autostart.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"

#include <stdexcept>

namespace vael::platform {
namespace {

// A slash would let the id lead into another folder, and a NUL would end the path early in the
// system call.
void checkID(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
        id.find('\0') != std::string_view::npos)
        throw std::invalid_argument("invalid autostart entry id");
}

// Values of desktop-entry string keys may not hold raw line breaks.
std::string escapeValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

// Line feeds are not in the set because the caller has already split at them; the carriage return
// is, so CRLF files parse alike.
std::string trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

std::filesystem::path autostartFile(std::string_view id) {
    checkID(id);
    return configFolder() / "autostart" / (std::string(id) + ".desktop");
}

std::string quoteExecArgument(std::string_view argument) {
    // The Exec key's own quoting; the string-value escaping of the whole key comes on top.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument becomes "", or it would vanish between the spaces of the line.
    const bool needsQuotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out = needsQuotes ? "\"" : "";
    for (char c : argument) {
        // Exec reads % as the start of a field code, so 50% becomes 50%%, with or without quotes.
        if (c == '%') out += '%';
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needsQuotes) out += '"';
    return out;
}

void writeAutostartEntry(std::string_view id, const AutostartEntry& entry) {
    const auto file = autostartFile(id);
    std::string exec;
    for (const auto& argument : entry.exec) exec += (exec.empty() ? "" : " ") + quoteExecArgument(argument);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escapeValue(entry.name) + "\n";
    if (entry.comment) text += "Comment=" + escapeValue(*entry.comment) + "\n";
    // Escaping doubles the backslashes that quoting added: the argument a$b is quoted as "a\$b"
    // and stored as "a\\$b".
    text += "Exec=" + escapeValue(exec) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    createPrivateFolder(FileSystem::real(), file.parent_path());
    writeFileAtomically(FileSystem::real(), file, text, 0600);
}

bool isAutostartEntryEnabled(std::string_view id) {
    std::optional<std::string> text;
    // A bad id counts as not enabled here, whereas writing and removing throw on it.
    try {
        text = readFileText(FileSystem::real(), autostartFile(id));
    } catch (const std::exception&) {
        return false;
    }
    if (!text) return false;
    bool inMainGroup = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string line = trim(rest.substr(0, newline));
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(std::string_view(line).substr(0, equals));
        const std::string value = trim(std::string_view(line).substr(equals + 1));
        // One match decides at once; a file with neither setting counts as enabled.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return false;
    }
    return true;
}

bool removeAutostartEntry(std::string_view id) {
    std::error_code ec;
    std::filesystem::remove(autostartFile(id), ec);
    // Removing a file that does not exist sets no error, so that also gives true.
    return !ec;
}

std::filesystem::path currentExecutable() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

}  // namespace vael::platform

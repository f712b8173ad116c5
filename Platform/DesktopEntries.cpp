/*
 * Finds desktop entry files, turns their Exec key into an argument list and starts the program. An
 * id goes through the folder search to a path; the path is then parsed afresh by each function
 * that needs the command, so no state is kept between calls. Failures along the way come back as
 * nullopt or false.
 */
#include "Platform/DesktopEntries.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Folders.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace vael::platform {
namespace {

// "%f" and the like as a whole argument go; inside an argument the code is removed; "%%" is "%".
std::optional<std::string> withoutFieldCodes(const std::string& argument) {
    // "--file=%f" becomes "--file=", "%U" alone becomes nullopt and "100%%" becomes "100%".
    std::string out;
    bool hadCode = false;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // A lone "%" at the very end has no code letter after it and is kept as text.
        if (argument[i] != '%' || i + 1 == argument.size()) {
            out += argument[i];
            continue;
        }
        const char code = argument[++i];
        if (code == '%') {
            out += '%';
        } else {
            hadCode = true;
        }
    }
    // hadCode separates an argument emptied by a dropped code from one that was quoted as empty in
    // the entry; the latter stays, so the arguments after it keep their positions.
    if (hadCode && out.empty()) return std::nullopt;
    return out;
}

// A launcher runs an absolute program as it is and looks a bare name up on PATH.
std::optional<std::filesystem::path> programFile(const std::filesystem::path& program) {
    if (program.is_absolute()) return program;
    if (program.has_parent_path()) return std::nullopt;  // relative to nothing a launcher knows
    gchar* found = g_find_program_in_path(program.c_str());
    if (!found) return std::nullopt;
    std::filesystem::path path = found;
    g_free(found);
    return path;
}

}  // namespace

std::vector<std::filesystem::path> desktopEntryFolders() {
    std::vector<std::filesystem::path> folders{applicationSupport()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    // Relative and empty parts are skipped: "/a::b:/c" adds /a and /c. Each pass cuts off one part
    // with its colon, and the last part leaves rest empty, which ends the loop.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
}

std::optional<std::filesystem::path> findDesktopEntry(std::string_view desktopFileID) {
    // The id is joined to folder paths below, so a slash or a dot name must not lead out of
    // "applications". A NUL would cut the name short once it reaches the system call.
    if (desktopFileID.empty() || desktopFileID.find('/') != std::string_view::npos ||
        desktopFileID.find('\0') != std::string_view::npos || desktopFileID == "." || desktopFileID == "..")
        return std::nullopt;
    const std::string fileName = std::string(desktopFileID) + ".desktop";
    for (const auto& folder : desktopEntryFolders()) {
        const auto candidate = folder / "applications" / fileName;
        std::error_code ec;
        // With the error_code overload a folder that cannot be read counts as not having the file,
        // and the search goes on instead of throwing.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> desktopEntryCommand(const std::filesystem::path& entry) {
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), g_key_file_free);
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    // Key file escapes are undone here, before the shell-style split below; the quoting rules
    // apply to the unescaped text.
    gchar* exec = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec) return std::nullopt;
    gint count = 0;
    gchar** argv = nullptr;
    // Only splits and unquotes, without expanding variables or running anything. It fails on an
    // unclosed quote or an empty line, and then argv has nothing to free.
    const gboolean parsed = g_shell_parse_argv(exec, &count, &argv, nullptr);
    g_free(exec);
    if (!parsed) return std::nullopt;
    std::vector<std::string> command;
    for (gint i = 0; i < count; ++i)
        if (auto argument = withoutFieldCodes(argv[i])) command.push_back(std::move(*argument));
    g_strfreev(argv);
    // Callers rely on this: a returned command has at least one element and a non-empty program
    // name. "gedit --new %U" gives {"gedit", "--new"}.
    if (command.empty() || command.front().empty()) return std::nullopt;
    return command;
}

std::optional<std::filesystem::path> desktopEntryProgram(const std::filesystem::path& entry) {
    const auto command = desktopEntryCommand(entry);
    return command ? programFile(command->front()) : std::nullopt;
}

bool launchDesktopEntry(const std::filesystem::path& entry, const std::map<std::string, std::string>& environment) {
    const auto command = desktopEntryCommand(entry);
    // The program is resolved before the launch, so an entry whose bare name is not on PATH
    // returns false without starting anything.
    const auto program = command ? programFile(command->front()) : std::nullopt;
    if (!program) return false;
    ChildProcessSpec launch;
    launch.executable = *program;
    launch.arguments.assign(command->begin() + 1, command->end());
    launch.environment = environment;
    return startDetachedProcess(std::move(launch));
}

}  // namespace vael::platform

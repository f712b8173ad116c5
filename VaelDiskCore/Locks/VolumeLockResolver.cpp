/*
 * Finds the processes that hold a path open and can signal one of them to let go. A scan
 * normalises the path, picks the lsof arguments by what the path is, and parses the printed table
 * into records completed from the proc folder. A record from a scan can later be released: its
 * process is pinned and compared with the record before the signal goes out. Scan errors end in an
 * empty list, so an empty result does not prove that the path is free.
 */
#include "VaelDiskCore/Locks/VolumeLockResolver.hpp"

#include "Platform/Mounts.hpp"

#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace vael {
namespace {

// Splits at runs of whitespace and yields no empty columns. The cast matters: isspace is undefined
// for negative char values, which UTF-8 bytes can be.
std::vector<std::string> splitColumns(std::string_view line) {
    std::vector<std::string> columns;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) columns.emplace_back(line.substr(start, i - start));
    }
    return columns;
}

// Returns a view into the given text, so that text must outlive the result.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole text must be a number that fits: "+42" gives 42, while "42x", "+" and 99999999999 give
// nullopt. This also drops lines that are not table rows.
std::optional<std::int32_t> parsePid(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads to the end of the stream without asking for a size, as files in proc report 0. A file that
// cannot be opened gives empty text, and the closing newline is removed so that names compare
// cleanly.
std::string readSmallFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Called by number, without needing wrappers in the C library. A kernel without these calls
// returns -1, which releaseProcess treats as a refusal.
int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int fd, int sig) { return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

VolumeLockResolver::VolumeLockResolver(std::optional<std::filesystem::path> lsofPath, std::filesystem::path procFolder,
                                       std::shared_ptr<VaelProcessLauncher> launcher)
    : lsofPath_(std::move(lsofPath)),
      procFolder_(std::move(procFolder)),
      launcher_(VaelProcessLauncher::orSystem(std::move(launcher))) {}

// Works on the text alone and follows no symbolic links: "/mnt/../media/usb/" becomes
// "/media/usb", while "/" keeps its slash. The mount point comparison in scanLocks needs this
// form.
std::string VolumeLockResolver::standardizePath(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// At a mount root +f asks for open files on the whole file system. For another directory +d covers
// it and its direct entries without walking the tree. -nP spares the lookups of host and port
// names.
std::vector<std::string> VolumeLockResolver::lsofArguments(const std::string& standardizedPath, bool isDirectory,
                                                           bool isMountRoot) {
    if (isDirectory && isMountRoot) return {"-nP", "+f", "--", standardizedPath};
    if (isDirectory) return {"-nP", "+d", standardizedPath};
    return {"-nP", "--", standardizedPath};
}

std::vector<VolumeLockProcess> VolumeLockResolver::scanLocks(const std::string& path) const {
    try {
        const auto lsof = lsofPath_ ? lsofPath_ : VaelBinaryLocator::locate("lsof");
        // Without a usable lsof the scan ends as if nothing held the path.
        if (!lsof || !launcher_->isExecutable(*lsof)) return {};
        const std::string standardized = standardizePath(path);
        struct stat st {};
        if (::stat(standardized.c_str(), &st) != 0) return {};
        const bool isDirectory = S_ISDIR(st.st_mode);
        const auto points = platform::mountPoints();
        // Exact comparison with the mounted paths; a directory below a mount point is not a mount
        // root and gets the narrower search.
        const bool isMountRoot =
            isDirectory && std::find(points.begin(), points.end(), std::filesystem::path(standardized)) != points.end();
        const auto result = launcher_->run({.executable = *lsof,
                                            .arguments = lsofArguments(standardized, isDirectory, isMountRoot),
                                            .captureFullStdout = true});
        // lsof exits 1 both when nothing holds the path and on partial failures: the table is
        // read whatever the status.
        return parseLsofOutput(result.stdoutString(), standardized, procFolder_);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<VolumeLockProcess> VolumeLockResolver::parseLsofOutput(std::string_view output,
                                                                   const std::string& defaultPath,
                                                                   const std::filesystem::path& procFolder) {
    std::vector<VolumeLockProcess> records;
    std::set<std::string> seen;
    while (!output.empty()) {
        const auto newline = output.find('\n');
        const std::string_view line = trimBlanks(output.substr(0, newline));
        output = newline == std::string_view::npos ? std::string_view{} : output.substr(newline + 1);
        // The heading row is recognised by its first word, so a process whose name starts with
        // COMMAND would be skipped too.
        if (line.empty() || line.starts_with("COMMAND")) continue;
        const auto columns = splitColumns(line);
        // The columns are command, pid, user, descriptor, type, device, size, node and name, so
        // the name starts at index 8. In "bash 4321 root cwd DIR 8,17 4096 2 /mnt/usb/My Files" it
        // was split in two and is joined again below.
        if (columns.size() < 9) continue;
        const auto pid = parsePid(columns[1]);
        if (!pid) continue;
        std::string lockedPath;
        for (std::size_t i = 8; i < columns.size(); ++i) {
            if (i > 8) lockedPath += ' ';
            lockedPath += columns[i];
        }
        if (lockedPath.empty()) lockedPath = defaultPath;
        // The scan's own lsof (and the child it forks) has ended before its table is read.
        std::error_code ec;
        // Another lsof that is still running has its folder in proc and stays listed.
        if (columns[0] == "lsof" && !std::filesystem::exists(procFolder / std::to_string(*pid), ec)) continue;
        VolumeLockProcess record{*pid, columns[0], resolveExecutablePath(*pid, procFolder), columns[3],
                                 lockedPath, columns[2]};
        // Of records with the same id the first one is kept.
        if (seen.insert(record.id()).second) records.push_back(std::move(record));
    }

    // Protected system processes go last, and names are compared without regard to case within
    // each group. The stable sort leaves equal names in lsof's order.
    std::stable_sort(records.begin(), records.end(), [&](const VolumeLockProcess& a, const VolumeLockProcess& b) {
        const bool pa = a.isProtectedSystemProcess(procFolder), pb = b.isProtectedSystemProcess(procFolder);
        if (pa != pb) return !pa;
        return text::compareCaseInsensitive(a.processName, b.processName) < 0;
    });
    return records;
}

// The link cannot be read once the process has ended or when it belongs to another user without
// sufficient rights; the path is then empty.
std::string VolumeLockResolver::resolveExecutablePath(std::int32_t pid, const std::filesystem::path& procFolder) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(procFolder / std::to_string(pid) / "exe", ec);
    if (ec) return "";
    return text::validUtf8(target.string());
}

bool VolumeLockResolver::releaseProcess(std::int32_t pid, bool force) const {
    // kill gives 0 and negative numbers a wider meaning, process groups or every reachable
    // process, and 1 is init. The program's own pid is refused as well.
    if (pid < 2 || pid == ::getpid()) return false;
    return ::kill(pid, force ? SIGKILL : SIGTERM) == 0;
}

bool VolumeLockResolver::releaseProcess(const VolumeLockProcess& holder, bool force) const {
    if (holder.pid < 2 || holder.pid == ::getpid()) return false;
    // The pidfd pins the process: once it is open, the checks below and the signal concern the
    // same process even if the pid is recycled meanwhile.
    const int fd = pidfdOpen(holder.pid);
    if (fd < 0) return false;
    const std::filesystem::path proc = procFolder_ / std::to_string(holder.pid);
    // An executable deleted or replaced since the scan changes the link's text, so the holder no
    // longer matches and gets no signal.
    const bool sameExecutable = resolveExecutablePath(holder.pid, procFolder_) == holder.executablePath;
    // The kernel keeps 15 bytes of the command name; lsof prints at most 9 by default.
    const std::string comm = readSmallFile(proc / "comm");
    const std::string& name = holder.processName;
    // Either name may be the shortened one, so a common beginning suffices: "gnome-terminal-" from
    // comm matches "gnome-ter" from lsof. An empty comm means it could not be read, and counts as
    // no match.
    const bool sameName = !comm.empty() && (comm.starts_with(name) || name.starts_with(comm));
    bool delivered = false;
    // Sent through the descriptor, not the pid, which is what ties the signal to the process just
    // checked. False covers both a failed match and a refused signal.
    if (sameExecutable && sameName) delivered = pidfdSendSignal(fd, force ? SIGKILL : SIGTERM) == 0;
    ::close(fd);
    return delivered;
}

}  // namespace vael

/*
 * Answers questions about processes from the numbered folders of /proc and, for a single id, with
 * a signal probe. Both folder walks keep only entries whose whole name is a positive number, then
 * read that process's files. Processes can exit during a walk, so an entry that can no longer be
 * read is skipped or yields empty names, and a result describes only the moment each entry was
 * read.
 */
#include "Platform/RunningProcesses.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vael::platform {
namespace {

std::string fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<UserProcess> userProcesses() {
    std::vector<UserProcess> processes;
    const uid_t user = ::geteuid();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [next, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Parsing must consume the whole name, which drops entries such as "self" and "meminfo".
        if (error != std::errc() || next != name.data() + name.size() || pid <= 0) continue;
        struct stat info {};
        if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != user) continue;

        UserProcess process;
        process.pid = pid;
        std::error_code linkError;
        // When the link cannot be read, the error code keeps this from throwing and the path stays
        // empty; the first argument may still name the process.
        std::string executable = std::filesystem::read_symlink(it->path() / "exe", linkError).string();
        // A replaced or removed executable keeps its old name with this mark.
        constexpr std::string_view deletedMark = " (deleted)";
        if (executable.ends_with(deletedMark)) executable.resize(executable.size() - deletedMark.size());
        process.executableName = fileNameOf(executable);
        process.executable = executable;
        std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
        // Arguments are separated by NUL bytes, so this stops after the first one and keeps any
        // blanks in it.
        std::string first;
        std::getline(cmdline, first, '\0');
        process.argumentName = fileNameOf(first);
        if (process.executableName.empty() && process.argumentName.empty()) continue;
        processes.push_back(std::move(process));
    }
    return processes;
}

bool groupHasRunningMembers(pid_t group, pid_t except) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [next, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || next != name.data() + name.size() || pid <= 0 || pid == except) continue;
        std::ifstream file(it->path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        // "pid (name) state ppid pgrp …": the name may hold blanks and parentheses of its own.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 1 40" the last parenthesis leaves " S 1 40": state S, parent 1, group
        // 40. Cutting at the first one would misread the fields.
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        // A zombie stays listed with its group until its parent reaps it, so counting it would
        // make a finished group look busy.
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') return true;
    }
    return false;
}

// The range check comes first because kill takes 0 and negative ids as process groups. An unreaped
// zombie still counts as alive here, unlike in groupHasRunningMembers.
bool isProcessAlive(std::int32_t pid) { return pid >= 1 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace vael::platform

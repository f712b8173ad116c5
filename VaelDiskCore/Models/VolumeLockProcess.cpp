/*
 * Decides which processes holding files open must not be signalled, and converts such a record to
 * JSON and back. The check goes from cheap to costly: the pid, then the name against a fixed list,
 * then the kernel's stat file for that pid. Names are compared in ASCII lower case.
 */
#include "VaelDiskCore/Models/VolumeLockProcess.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace vael {

// The pid alone would not be unique, since one process can hold many files and the same file under
// several descriptors.
std::string VolumeLockProcess::id() const { return fmt::format("{}-{}-{}", pid, fileDescriptor, lockedPath); }

namespace {

// Entries must be lower case, because hasProtectedName lowers only the name it is given.
constexpr std::string_view protectedNames[] = {
    "kernel_task", "launchd",   "windowserver", "loginwindow", "gnome-shell", "kwin_wayland", "kwin_x11",
    "plasmashell", "xorg",      "xwayland",     "mutter",      "weston",      "sway",         "systemd",
    "(sd-pam)",    "dbus-daemon", "dbus-broker", "dbus-broker-launch",
};
// lsof prints at most this many characters of a command name unless told otherwise.
constexpr std::size_t lsofNameWidth = 9;

// Kernel threads carry PF_KTHREAD in the flags field of their stat line.
bool isKernelThread(std::int32_t pid, const std::filesystem::path& procFolder) {
    // A process that has ended has no such file; the read then fails and the answer is false.
    std::ifstream in(procFolder / std::to_string(pid) / "stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name stands in parentheses and may itself contain spaces or ")". Searching from
    // the end finds the bracket that closes it, so the fields after it are counted correctly.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // state, ppid, pgrp, session, tty_nr, tpgid, then flags.
    for (int i = 0; i < 7 && (fields >> field); ++i) {
    }
    constexpr unsigned long pfKthread = 0x00200000;
    try {
        // Flags of 2129984 (0x208040) contain the bit, 4194304 (0x400000) do not. Text that is no
        // number makes stoul throw and counts as not a kernel thread.
        return (std::stoul(field) & pfKthread) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

// "dbus-daem" has nine characters and begins "dbus-daemon", so it is protected; "dbus-dae" has
// eight and is not.
bool hasProtectedName(const std::string& processName) {
    const std::string name = text::asciiLowercased(processName);
    for (std::string_view p : protectedNames)
        if (name == p || (name.size() == lsofNameWidth && p.starts_with(name))) return true;
    return false;
}

}  // namespace

bool VolumeLockProcess::isProtectedSystemProcess(const std::filesystem::path& procFolder) const {
    // Also catches 0 and negative pids, which kill() would take as process groups or as all
    // processes.
    if (pid < 3 || pid == ::getpid()) return true;
    // The stat file is read only when the name has not already settled it.
    return hasProtectedName(processName) || isKernelThread(pid, procFolder);
}

bool VolumeLockProcess::isSpotlightOrPreviewDaemon() const {
    const std::string name = text::asciiLowercased(processName);
    // "mds" is a prefix, so "mds_stores" counts as well; "finder" and "fseventsd" must match in
    // full.
    return name.starts_with("mds") || name.find("quicklook") != std::string::npos || name == "finder" ||
           name == "fseventsd";
}

std::string VolumeLockProcess::encode() const {
    Json o = Json::object();
    o["pid"] = pid;
    o["processName"] = processName;
    o["executablePath"] = executablePath;
    o["fileDescriptor"] = fileDescriptor;
    o["lockedPath"] = lockedPath;
    o["user"] = user;
    return json::encodePretty(o);
}

VolumeLockProcess VolumeLockProcess::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "VolumeLockProcess");
    // Filled by position in field order; the five texts share a type, so a swap would compile.
    return {json::required<int>(o, "pid"),
            json::required<std::string>(o, "processName"),
            json::required<std::string>(o, "executablePath"),
            json::required<std::string>(o, "fileDescriptor"),
            json::required<std::string>(o, "lockedPath"),
            json::required<std::string>(o, "user")};
}

}  // namespace vael

#pragma once
// The processes of this user, as /proc shows them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vael::platform {

struct UserProcess {
    pid_t pid = 0;
    // The file name of the running executable (empty when the kernel does not say), and the
    // file name of the first argument the process was started with. Neither is cut short, as
    // the kernel's 15-byte command name is.
    std::string executableName;
    std::string argumentName;
    // The running executable's whole path; empty when the kernel does not say.
    std::filesystem::path executable;
};

// Every process whose /proc entry belongs to this process's user, this one included.
std::vector<UserProcess> userProcesses();

// Whether a process of the group `group` other than `except` is still running (not a zombie),
// as /proc shows it.
bool groupHasRunningMembers(pid_t group, pid_t except);

// Whether a process with this id exists, whoever it belongs to: signal 0 reaches it, or is
// refused only for lack of permission (EPERM). Ids below 1 never exist.
bool isProcessAlive(std::int32_t pid);

}  // namespace vael::platform

// vael-flash-helper: the one program that writes a disk image onto a disk with administrator
// rights, run through pkexec under its own polkit action (or directly by root).
//
//   vael-flash-helper <device name> <image path> <identity line>
//
// It checks the device name against the allow-list, compares the disk's identity ("SIZE MODEL
// SERIAL" as `lsblk -dbnr` prints it) with the one the user chose, unmounts what is mounted on
// the disk, opens it exclusively (the kernel refuses while anything still holds it), copies the
// image in 4 MiB blocks, flushes and ejects. The image is opened with the invoking user's file
// rights, so the helper never reads a file for someone who could not read it themselves.
//
// Exit status: 0 written; 2 usage or refused name; 3 the disk is gone or changed; 4 the disk is
// in use; 5 the image cannot be read or the copy failed.

#include "Platform/ChildProcess.hpp"
#include "VaelDiskCore/Discovery/BlockDeviceName.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* toolFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr std::size_t blockSize = 4194304;

[[noreturn]] void refuse(int status, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

std::optional<std::string> findTool(const char* name) {
    for (const char* folder : toolFolders) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs a system tool from the fixed folders; its error output is passed on as the helper's.
ToolResult runTool(const char* name, std::vector<std::string> arguments) {
    const auto path = findTool(name);
    if (!path) return {};
    vael::platform::ChildProcessSpec launch;
    launch.executable = *path;
    launch.arguments = std::move(arguments);
    launch.environment = std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    ToolResult result;
    try {
        vael::platform::ChildProcess child = vael::platform::spawnChildProcess(launch);
        char buffer[4096];
        for (ssize_t n; (n = ::read(child.stdoutFd(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            result.out.append(buffer, std::size_t(n));
        }
        for (ssize_t n; (n = ::read(child.stderrFd(), buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || !writeAll(STDERR_FILENO, buffer, std::size_t(n))) break;
        }
        int status = 0;
        while (::waitpid(child.pid(), &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    } catch (const std::exception&) {
    }
    return result;
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Opens the image with the file rights of the user who asked for the flash.
int openImageAsCaller(const char* image) {
    const char* uidText = std::getenv("PKEXEC_UID");
    if (!uidText) uidText = std::getenv("SUDO_UID");
    if (!uidText || ::getuid() != 0) return ::open(image, O_RDONLY | O_CLOEXEC);
    const uid_t uid = static_cast<uid_t>(std::strtoul(uidText, nullptr, 10));
    const passwd* user = ::getpwuid(uid);
    const gid_t gid = user ? user->pw_gid : static_cast<gid_t>(uid);
    ::setfsgid(gid);
    ::setfsuid(uid);
    const int fd = ::open(image, O_RDONLY | O_CLOEXEC);
    const int err = errno;
    ::setfsuid(0);
    ::setfsgid(0);
    errno = err;
    return fd;
}

void unmountEverythingOn(const std::string& node) {
    const auto listed = runTool("lsblk", {"-lnr", "-o", "KNAME,MOUNTPOINT", "--", node});
    std::size_t start = 0;
    while (start < listed.out.size()) {
        std::size_t end = listed.out.find('\n', start);
        if (end == std::string::npos) end = listed.out.size();
        const std::string line = listed.out.substr(start, end - start);
        start = end + 1;
        const auto space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size() || line[space + 1] != '/') continue;
        const std::string kname = line.substr(0, space);
        if (!vael::BlockDeviceName::isAllowed(kname)) continue;
        if (runTool("umount", {"--", "/dev/" + kname}).status != 0)
            refuse(4, "/dev/" + kname + " cannot be unmounted; nothing was written.");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) refuse(2, "usage: vael-flash-helper <device name> <image path> <identity line>");
    const std::string device = argv[1];
    const char* image = argv[2];
    const std::string identity = argv[3];
    if (!vael::BlockDeviceName::isAllowed(device)) refuse(2, "Refused target name: " + device);
    const std::string node = "/dev/" + device;

    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        refuse(3, "The target disk is gone; nothing was written.");
    const auto now = runTool("lsblk", {"-dbnr", "-o", "SIZE,MODEL,SERIAL", "--", node});
    if (now.status != 0 || withoutLineEnd(now.out) != identity)
        refuse(3, "The target disk changed since it was chosen; nothing was written.");

    const int in = openImageAsCaller(image);
    if (in < 0) refuse(5, std::string("Cannot read the image: ") + std::strerror(errno));
    unmountEverythingOn(node);
    // O_EXCL on a block device fails while a file system, RAID, LVM or crypt mapping holds it.
    const int out = ::open(node.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC);
    if (out < 0) {
        if (errno == EBUSY) refuse(4, "The target disk is in use by the system; nothing was written.");
        refuse(5, "Cannot open " + node + ": " + std::strerror(errno));
    }

    std::vector<char> buffer(blockSize);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(5, std::string("Reading the image failed: ") + std::strerror(errno));
        if (n == 0) break;
        if (!writeAll(out, buffer.data(), std::size_t(n)))
            refuse(5, "Writing " + node + " failed: " + std::strerror(errno));
    }
    if (::fsync(out) != 0) refuse(5, "Flushing " + node + " failed: " + std::strerror(errno));
    ::close(out);
    ::close(in);
    ::sync();
    runTool("eject", {"--", node});
    return 0;
}

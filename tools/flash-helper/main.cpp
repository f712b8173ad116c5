// vael-flash-helper: the one program that writes a disk image onto a disk with administrator
// rights, run through pkexec under its own polkit action (or directly by root).
//
//   vael-flash-helper <device name> <image path> <identity line>
//
// It checks the device name against the allow-list, compares the disk's identity ("SIZE MODEL
// SERIAL" as `lsblk -dbnr` prints it) with the one the user chose, refuses a disk the running
// system stands on or another device is built on, unmounts what is mounted on the disk, opens it
// exclusively (the kernel refuses while anything still holds it), copies the image in 4 MiB
// blocks, flushes and ejects. The image is opened with the invoking user's file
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

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

struct BlockDevice {
    std::string kname;
    std::vector<std::string> mountpoints;
};

// The disk and its partitions with where each is mounted. A listing that fails or cannot be
// read refuses the flash: what is mounted on the disk would then be unknown.
std::vector<BlockDevice> devicesOn(const std::string& node) {
    const auto listed = runTool("lsblk", {"--json", "--list", "-o", "KNAME,MOUNTPOINTS", "--", node});
    if (listed.status != 0) refuse(4, "Cannot list what is mounted on " + node + "; nothing was written.");
    std::vector<BlockDevice> devices;
    try {
        const auto document = nlohmann::json::parse(listed.out);
        for (const auto& item : document.at("blockdevices")) {
            BlockDevice device{item.at("kname").get<std::string>(), {}};
            if (const auto points = item.find("mountpoints"); points != item.end() && points->is_array())
                for (const auto& point : *points)
                    if (point.is_string()) device.mountpoints.push_back(point.get<std::string>());
            devices.push_back(std::move(device));
        }
    } catch (const std::exception&) {
        refuse(4, "Cannot read what is mounted on " + node + "; nothing was written.");
    }
    if (devices.empty()) refuse(4, "Cannot list what is mounted on " + node + "; nothing was written.");
    return devices;
}

// The system runs from these: unmounting them would not even work, and the disk must never be
// written over, whatever was chosen.
bool isSystemMount(const std::string& point) {
    return point == "/" || point == "/usr" || point == "/boot" || point.starts_with("/usr/") ||
           point.starts_with("/boot/");
}

// A device some other block device is built on (LVM, RAID, an encrypted volume) has holders.
bool hasHolders(const std::string& kname) {
    std::error_code ec;
    const std::filesystem::path holders = "/sys/class/block/" + kname + "/holders";
    for (std::filesystem::directory_iterator it(holders, ec), end; !ec && it != end; it.increment(ec)) return true;
    return false;
}

// Refuses a disk the system stands on or another device is built on, then unmounts the rest.
void unmountEverythingOn(const std::string& node) {
    const std::vector<BlockDevice> devices = devicesOn(node);
    for (const BlockDevice& device : devices) {
        if (!vael::BlockDeviceName::isAllowed(device.kname))
            refuse(4, "Unexpected device " + device.kname + " on " + node + "; nothing was written.");
        for (const std::string& point : device.mountpoints)
            if (isSystemMount(point))
                refuse(4, "/dev/" + device.kname + " holds " + point + " of the running system; nothing was written.");
        if (hasHolders(device.kname))
            refuse(4, "/dev/" + device.kname + " is used by another device (LVM, RAID or encryption); nothing was "
                      "written.");
    }
    for (const BlockDevice& device : devices) {
        const bool mounted = std::any_of(device.mountpoints.begin(), device.mountpoints.end(),
                                         [](const std::string& point) { return point.starts_with('/'); });
        if (!mounted) continue;
        // Every mount of the device at once, so a device mounted twice is not left half mounted.
        if (runTool("umount", {"--all-targets", "--", "/dev/" + device.kname}).status != 0)
            refuse(4, "/dev/" + device.kname + " cannot be unmounted; nothing was written.");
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

#include "VaelKit/System/VaelSingleInstanceSocket.hpp"

#include "VaelKit/Feedback/VaelFeedbackService.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vael::VaelSingleInstanceSocket {
namespace {

namespace fs = std::filesystem;

// A connected socket to the application's listener when it belongs to this user, else -1.
int connectToListener(std::string_view appName) {
    const std::string socketPath = path(appName).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Non-blocking, so a listener whose queue is full cannot hold the caller.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A socket file another user made in a shared temporary folder is not this user's program.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

fs::path path(std::string_view appName) {
    fs::path folder;
    std::error_code error;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && fs::is_directory(runtime, error))
        folder = runtime;
    else if (const char* temporary = std::getenv("TMPDIR"); temporary && *temporary)
        folder = temporary;
    else
        folder = "/tmp";
    std::string slug = VaelFeedbackService::normalizedAppSlug(appName);
    if (slug.empty()) slug = "app";
    return folder / ("vael-" + slug + "-" + std::to_string(::getuid()) + ".sock");
}

bool isListening(std::string_view appName) {
    const int fd = connectToListener(appName);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool requestReopen(std::string_view appName) {
    const int fd = connectToListener(appName);
    if (fd < 0) return false;
    const ssize_t written = ::send(fd, reopenRequest.data(), reopenRequest.size(), MSG_NOSIGNAL);
    ::close(fd);
    return written == static_cast<ssize_t>(reopenRequest.size());
}

}  // namespace vael::VaelSingleInstanceSocket

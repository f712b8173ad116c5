#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vael::platform {

std::system_error systemError(int err, const std::string& what) {
    return std::system_error(err, std::generic_category(), what);
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const std::uint8_t* p, size_t n, const std::string& what) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, "write " + what);
        }
        p += w;
        n -= size_t(w);
    }
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw systemError(errno, "open " + lockFile.string());
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd_);
        throw systemError(err, "lock " + lockFile.string());
    }
}

FileLock::~FileLock() { ::close(fd_); }

void syncFolder(const std::filesystem::path& folder) {
    Fd d{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd < 0) throw systemError(errno, "open folder " + folder.string());
    if (::fsync(d.fd) != 0 && errno != EINVAL) throw systemError(errno, "fsync folder " + folder.string());
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data, unsigned mode) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd f{::mkostemp(tmpl.data(), O_CLOEXEC)};
    if (f.fd < 0) throw systemError(errno, "create temporary file for " + path.string());
    const std::string tmp = tmpl;
    try {
        if (::fchmod(f.fd, mode) != 0) throw systemError(errno, "chmod " + tmp);
        writeAll(f.fd, data.data(), data.size(), tmp);
        if (::fsync(f.fd) != 0) throw systemError(errno, "fsync " + tmp);
        if (::close(f.fd) != 0) {
            f.fd = -1;
            throw systemError(errno, "close " + tmp);
        }
        f.fd = -1;
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw systemError(errno, "rename to " + path.string());
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    syncFolder(folder);
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw systemError(errno, "open " + path.string());
    }
    std::vector<std::uint8_t> out;
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(f.fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, "read " + path.string());
        }
        if (r == 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

std::optional<std::string> readFileText(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void createPrivateFolder(const std::filesystem::path& path, unsigned mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return;
    if (path.has_parent_path() && path.parent_path() != path) createPrivateFolder(path.parent_path(), mode);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw systemError(errno, "mkdir " + path.string());
}

}  // namespace vael::platform

#include "Platform/FileClone.hpp"

#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vael::platform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // close(2) can report a failed write-back; a copy that ends there is not complete.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

constexpr int sourceFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
constexpr int newFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

class KernelCloner final : public FileCloner {
public:
    bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination) const override {
        Fd in{::open(source.c_str(), sourceFlags)};
        struct stat st {};
        if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        Fd out{::open(destination.c_str(), newFileFlags, 0600)};
        if (!out.valid()) return false;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        const bool cloned = ::ioctl(out.get(), FICLONE, in.get()) == 0 && ::fchmod(out.get(), st.st_mode & 0777) == 0 &&
                            ::futimens(out.get(), times) == 0;
        if (out.close() == 0 && cloned) return true;
        ::unlink(destination.c_str());
        return false;
    }
};

// Plain read/write for the cases copy_file_range refuses (some file systems, older kernels).
void copyByReading(int in, int out, const std::filesystem::path& source) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw systemError(errno, "read " + source.string());
        if (n == 0) return;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throw systemError(errno, "write");
            done += w;
        }
    }
}

void copyOpenFiles(int in, int out, const std::filesystem::path& source) {
    for (bool first = true;; first = false) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        // Nothing has moved yet, so the offsets are still at 0 and a plain copy can take over.
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyByReading(in, out, source);
        throw systemError(errno, "copy_file_range " + source.string());
    }
}

}  // namespace

const FileCloner& FileCloner::system() {
    static const KernelCloner cloner;
    return cloner;
}

void copyFileContents(const std::filesystem::path& source, const std::filesystem::path& destination, unsigned mode) {
    Fd in{::open(source.c_str(), sourceFlags)};
    if (!in.valid()) throw systemError(errno, "open " + source.string());
    Fd out{::open(destination.c_str(), newFileFlags, 0600)};
    if (!out.valid()) throw systemError(errno, "create " + destination.string());
    try {
        copyOpenFiles(in.get(), out.get(), source);
        if (::fchmod(out.get(), mode & 0777) != 0) throw systemError(errno, "fchmod " + destination.string());
        if (out.close() != 0) throw systemError(errno, "close " + destination.string());
    } catch (...) {
        ::unlink(destination.c_str());
        throw;
    }
}

bool setModificationTime(const std::filesystem::path& item, const timespec& modified) {
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vael::platform

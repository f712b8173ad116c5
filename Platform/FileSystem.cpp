/*
 * Implements the file system on Linux calls, in two forms: operations on plain paths, and
 * operations below a FolderRoot that refuse to pass through symbolic links. The second form first
 * splits and checks the relative path, then pins the parent folder as an open descriptor and acts
 * on the last name relative to it, so a folder swapped meanwhile cannot redirect the operation.
 * Durable writes go to a temporary file beside the target, which commit syncs, closes and renames
 * before it syncs the folder. Failures are thrown with the errno as code, which callers here test
 * to tell a missing item from a real error.
 */
#include "Platform/FileSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <random>

namespace vael::platform {

namespace fs = std::filesystem;

// The generic category makes the code comparable with std::errc values, as the callers that look
// for a missing or too large file do.
std::system_error systemError(int err, const std::string& what) {
    return std::system_error(err, std::generic_category(), what);
}

namespace {
// filesystem_error derives from std::system_error, so a handler for the latter catches both kinds
// thrown here, while the message also names the path.
std::filesystem::filesystem_error pathError(int err, const std::string& what, const std::filesystem::path& path) {
    return std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}
}  // namespace

// Closes the descriptor held so far and drops any error from that close. Without the self check, a
// move onto itself would close the descriptor it is meant to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Returns 0 or the errno of the close; an empty holder counts as success. The field is cleared
// even when close fails, because Linux has released the number by then and a second close could
// hit a descriptor another thread has just been given.
int UniqueFd::reset() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

// Reports failure as an errno value instead of throwing, so each caller can add its own path to
// the error. Empty data returns 0 without a system call. After a failure part of the data may
// already be written.
int writeAll(int fd, std::span<const std::uint8_t> data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that makes no progress would loop for ever; it only happens on a full device.
        if (n == 0) return ENOSPC;
        p += n;
        left -= std::size_t(n);
    }
    return 0;
}

namespace {

// With `cachedBytes`, the start of the file the page cache held already is read first, without
// waiting on the disk, and its length given there: a caller that drops what it read from the
// cache keeps those pages, which were there before it.
std::vector<std::uint8_t> readAllNotingCache(int fd, std::size_t limit, std::size_t* cachedBytes) {
    std::vector<std::uint8_t> out;
    if (cachedBytes) *cachedBytes = 0;
    struct stat st {};
    // A size of 0 proves nothing: files under /proc report it and still have content. Those, and
    // files whose status fails, are read by the buffered loop further down.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Tested before the allocation, so a file known to be too large costs no memory.
        if (std::uint64_t(st.st_size) > limit) throw systemError(EFBIG, "read");
        // The size the file has now is read straight into place, in as few calls as the kernel
        // allows; what it gained since is read on below.
        out.resize(std::size_t(st.st_size));
        std::size_t held = 0;
        if (cachedBytes) {
            // Fails (EAGAIN) when the first page is not in the cache, or where the kernel cannot
            // read without waiting (EOPNOTSUPP): nothing was cached then, as far as anyone knows.
            struct iovec into {out.data(), out.size()};
            ssize_t n;
            do {
                // The offset -1 means the current file position, which the call also advances. The
                // plain reads below therefore continue right after the cached part, with no seek.
                n = ::preadv2(fd, &into, 1, -1, RWF_NOWAIT);
            } while (n < 0 && errno == EINTR);
            if (n > 0) held = *cachedBytes = std::size_t(n);
        }
        // Fills the rest of the expected size. A count of 0 means the file became shorter since
        // fstat.
        while (held < out.size()) {
            const ssize_t n = ::read(fd, out.data() + held, out.size() - held);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno, "read");
            }
            if (n == 0) break;
            held += std::size_t(n);
        }
        // Cuts off the zero bytes that the resize put in and no read replaced.
        out.resize(held);
        if (held < std::size_t(st.st_size)) return out;  // it shrank: the end is reached
    }
    // Reads what lies beyond the size fstat gave, up to end of file; for a file that did not
    // change, this is one read that returns 0.
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        // The min keeps the subtraction from wrapping. Once the limit is used up, one byte is
        // still asked for: with a limit of 100 and 100 bytes held, room is 0 and want is 1, so a
        // read of 0 means the file just fits and a read of 1 throws EFBIG.
        const std::size_t room = limit - std::min(limit, out.size());
        const std::size_t want = std::min<std::size_t>(buffer.size(), room == 0 ? 1 : room);
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, "read");
        }
        if (n == 0) break;
        if (std::size_t(n) > room) throw systemError(EFBIG, "read");
        out.insert(out.end(), buffer.data(), buffer.data() + n);
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> readAll(int fd, std::size_t limit) { return readAllNotingCache(fd, limit, nullptr); }

// Relies on ReadableFile::read filling the whole span unless the file ends, so a short count is
// the end. With a limit of 65536, a file of that size fills the first step, then a 1-byte request
// gets 0 and the data is returned; one byte more makes the size 65537 and throws. The extra byte
// is added only when room is below a step, so the largest possible limit cannot overflow.
std::vector<std::uint8_t> readToEnd(ReadableFile& file, std::size_t limit) {
    constexpr std::size_t step = 65536;
    std::vector<std::uint8_t> out;
    for (;;) {
        // One byte past the limit tells a file that is too long from one that just fits.
        const std::size_t room = limit - out.size();
        const std::size_t want = room < step ? room + 1 : step;
        const std::size_t held = out.size();
        out.resize(held + want);
        const std::size_t got = file.read(std::span(out.data() + held, want));
        out.resize(held + got);
        if (out.size() > limit) throw systemError(EFBIG, "read");
        if (got < want) return out;
    }
}

namespace {

// The sum is in nanoseconds; the cast drops whatever the system clock's own unit cannot hold.
std::chrono::system_clock::time_point timeOf(const struct timespec& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                        std::chrono::nanoseconds(t.tv_nsec)));
}

struct timespec timespecOf(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec out {};
    out.tv_sec = time_t(ns / 1'000'000'000);
    out.tv_nsec = long(ns % 1'000'000'000);
    // Division rounds towards zero, so times before 1970 leave a negative remainder, which the
    // kernel rejects. One nanosecond before the epoch gives 0 s and -1 ns, corrected here to -1 s
    // and 999999999 ns.
    if (out.tv_nsec < 0) {
        out.tv_nsec += 1'000'000'000;
        out.tv_sec -= 1;
    }
    return out;
}

// Folders get size 0, because the kernel's figure describes their own storage and differs between
// file systems. The mode keeps the permission, set-id and sticky bits and drops the file type,
// which the three flags carry.
FileStatus statusOf(const struct stat& st) {
    FileStatus s;
    s.isDirectory = S_ISDIR(st.st_mode);
    s.isSymlink = S_ISLNK(st.st_mode);
    s.isRegularFile = S_ISREG(st.st_mode);
    s.size = s.isDirectory ? 0 : std::int64_t(st.st_size);
    s.mode = unsigned(st.st_mode & 07777);
    s.owner = unsigned(st.st_uid);
    s.modifiedAt = timeOf(st.st_mtim);
    s.accessedAt = timeOf(st.st_atim);
    s.device = std::uint64_t(st.st_dev);
    s.inode = std::uint64_t(st.st_ino);
    return s;
}

// Lists a folder opened for reading, and closes it.
std::vector<FolderEntry> listOpenFolder(DIR* opened, const fs::path& folder, ListingDetail detail) {
    // Owns the stream from here on, so it is closed on each way out, including a throw. Closing it
    // also closes dirFd, which must not be closed separately.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
    const int dirFd = ::dirfd(dir.get());
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and
        // readdir leaves it unchanged at the end.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) throw pathError(errno, "list", folder);
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry{std::string(name), {}};
        struct stat st {};
        // The kind in the directory entry saves one status call per item, but then size, mode,
        // times and the other fields keep their defaults. File systems that do not record the kind
        // report DT_UNKNOWN, and the item is looked up after all.
        if (detail == ListingDetail::namesAndKinds && item->d_type != DT_UNKNOWN) {
            entry.status.isDirectory = item->d_type == DT_DIR;
            entry.status.isSymlink = item->d_type == DT_LNK;
            entry.status.isRegularFile = item->d_type == DT_REG;
        } else if (::fstatat(dirFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.status = statusOf(st);
        } else {
            // The lookup failed, for instance because the item was removed since it was read. It
            // stays in the list, with only its being a folder or not filled in.
            entry.status.isDirectory = item->d_type == DT_DIR;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

class RealWritableFile final : public WritableFile {
public:
    RealWritableFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    void write(std::span<const std::uint8_t> data) override {
        if (const int err = writeAll(fd_.get(), data)) throw pathError(err, "write", path_);
    }

    // pwrite takes its own offset and leaves the file position alone, so calls to write continue
    // where they were. After a partial write of 30 bytes at offset 100, the next round writes at
    // 130.
    void writeAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::pwrite(fd_.get(), data.data() + done, data.size() - done, off_t(offset) + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            // A write that makes no progress happens only on a full device.
            if (n <= 0) throw pathError(n < 0 ? errno : ENOSPC, "write", path_);
            done += std::size_t(n);
        }
    }

    void resize(std::int64_t size) override {
        if (::ftruncate(fd_.get(), off_t(size)) != 0) throw pathError(errno, "truncate", path_);
    }

    void setMode(unsigned mode) override {
        if (::fchmod(fd_.get(), mode_t(mode)) != 0) throw pathError(errno, "chmod", path_);
    }

    unsigned setModeWithOwners(unsigned mode, const ModeOwners& owners) override {
        return applyMode(fd_.get(), mode, owners);
    }

    // Copies from the current position of the source to the current position here. The kernel copy
    // is tried first, as it needs no buffer in this process and may share blocks. Passing null
    // offsets makes it move both file positions, so the buffered loop can take over after a
    // partial copy without repeating or skipping bytes.
    void copyFrom(ReadableFile& source) override {
        constexpr std::size_t step = 1 << 20;
        for (;;) {
            const ssize_t n = ::copy_file_range(source.descriptor(), nullptr, fd_.get(), nullptr, step, 0);
            if (n > 0) continue;
            if (n == 0) return;
            if (errno == EINTR) continue;
            // These four mean that the kernel cannot copy between this pair of files, not that the
            // copy failed; other errors, such as a full disk, are final.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                throw pathError(errno, "copy to", path_);
            break;
        }
        std::vector<std::uint8_t> buffer(step);
        for (;;) {
            std::size_t n = 0;
            try {
                n = source.read(buffer);
            } catch (const std::system_error& e) {
                // The source's error is thrown again with the path of the file being written,
                // keeping its errno.
                throw pathError(e.code().value(), "read for", path_);
            }
            write(std::span(buffer.data(), n));
            // read fills the buffer unless the file ends, so a short count is the last part. A
            // length that is an exact multiple of the step takes one more round, which writes
            // nothing.
            if (n < buffer.size()) return;
        }
    }

    void setTimes(std::chrono::system_clock::time_point accessed,
                  std::chrono::system_clock::time_point modified) override {
        const struct timespec times[2] = {timespecOf(accessed), timespecOf(modified)};
        if (::futimens(fd_.get(), times) != 0) throw pathError(errno, "set times of", path_);
    }

    void sync() override {
        if (::fsync(fd_.get()) != 0) throw pathError(errno, "fsync", path_);
    }

    // Starts writing dirty pages to disk without waiting for them; offset 0 and length 0 cover the
    // whole file. It is only a head start and makes nothing durable: that takes sync.
    void startWriteback() override { ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE); }

    // Some file systems report a failed write only at close, so the error is thrown here. The
    // descriptor is gone afterwards, and further operations on this object fail.
    void close() override {
        if (const int err = fd_.reset()) throw pathError(err, "close", path_);
    }

private:
    UniqueFd fd_;
    fs::path path_;
};

class RealReadableFile final : public ReadableFile {
public:
    RealReadableFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    // Loops over partial reads until the buffer is full or the file ends. readToEnd and copyFrom
    // take a short count as end of file, so returning early would cut their data short.
    std::size_t read(std::span<std::uint8_t> buffer) override {
        std::size_t held = 0;
        while (held < buffer.size()) {
            const ssize_t n = ::read(fd_.get(), buffer.data() + held, buffer.size() - held);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw pathError(errno, "read", path_);
            }
            if (n == 0) break;
            held += std::size_t(n);
        }
        return held;
    }

    FileStatus status() override {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) throw pathError(errno, "status of", path_);
        return statusOf(st);
    }

    void seek(std::int64_t offset) override {
        if (::lseek(fd_.get(), off_t(offset), SEEK_SET) < 0) throw pathError(errno, "seek in", path_);
    }

    // Advice is only a hint to the page cache, so its failure is ignored.
    void advise(ReadAdvice advice, std::int64_t offset, std::int64_t length) override {
        const int flag = advice == ReadAdvice::sequential ? POSIX_FADV_SEQUENTIAL
                         : advice == ReadAdvice::willNeed ? POSIX_FADV_WILLNEED
                                                          : POSIX_FADV_DONTNEED;
        (void)::posix_fadvise(fd_.get(), off_t(offset), off_t(length), flag);
    }

    // The descriptor is lent, not handed over: it stays owned by this object, and reads through it
    // move the same file position.
    int descriptor() const override { return fd_.get(); }

private:
    UniqueFd fd_;
    fs::path path_;
};

class RealFileSystem final : public FileSystem {
public:
    std::unique_ptr<WritableFile> createFile(const fs::path& file, unsigned mode) override {
        return create(file, mode, true);
    }

    // The caller passes the umask in force, which saves the fchmod when the umask would remove
    // none of the wanted bits. Mode 0600 under 022 has no bit in common with it and needs no call;
    // 0644 under 077 would lose 044, so the mode is set explicitly.
    std::unique_ptr<WritableFile> createFileUnderUmask(const fs::path& file, unsigned mode, unsigned umask) override {
        return create(file, mode, (mode & umask & 07777) != 0);
    }

    std::unique_ptr<WritableFile> create(const fs::path& file, unsigned mode, bool setMode) {
        // O_EXCL refuses an existing name, a symbolic link included, so the file removed after a
        // failed chmod is one created here.
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode)));
        if (!fd) throw pathError(errno, "create", file);
        // The umask must not decide who may read a vault key or a plan.
        if (setMode && ::fchmod(fd.get(), mode_t(mode)) != 0) {
            // Saved first, because the close and the unlink can both change errno.
            const int err = errno;
            fd.reset();
            ::unlink(file.c_str());
            throw pathError(err, "chmod", file);
        }
        return std::make_unique<RealWritableFile>(std::move(fd), file);
    }

    // O_APPEND puts each write at the current end of the file, also when other processes append.
    // The mode counts only when the file is created, and the umask applies to it. Nothing is
    // synced.
    void appendToFile(const fs::path& file, std::span<const std::uint8_t> data, unsigned mode) override {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode_t(mode)));
        if (!fd) throw pathError(errno, "open", file);
        if (const int err = writeAll(fd.get(), data)) throw pathError(err, "write", file);
        if (const int err = fd.reset()) throw pathError(err, "close", file);
    }

    std::unique_ptr<ReadableFile> openForReading(const fs::path& file, const OpenOptions& options) override {
        // O_NONBLOCK lets the open of a pipe return at once instead of waiting for a writer;
        // O_NOFOLLOW concerns only the last part of the path.
        const int flags = O_RDONLY | O_CLOEXEC | (options.noFollow ? O_NOFOLLOW : 0) |
                          (options.nonBlocking ? O_NONBLOCK : 0);
        UniqueFd fd(::open(file.c_str(), flags));
        if (!fd) throw pathError(errno, "open", file);
        return std::make_unique<RealReadableFile>(std::move(fd), file);
    }

    std::optional<std::vector<std::uint8_t>> readFile(const fs::path& file, const ReadOptions& options) override {
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            // Only a missing name gives nullopt; a file in the place of a parent folder (ENOTDIR)
            // is thrown.
            if (errno == ENOENT) return std::nullopt;
            throw pathError(errno, "open", file);
        }
        std::vector<std::uint8_t> out;
        std::size_t cachedBytes = 0;
        try {
            out = readAllNotingCache(fd.get(), options.maxBytes, options.uncached ? &cachedBytes : nullptr);
        } catch (const std::system_error& e) {
            throw pathError(e.code().value(), "read", file);
        }
        // Only the pages this read brought in: those the cache held before stay for their readers.
        if (options.uncached && cachedBytes < out.size()) {
            // The start is rounded down to a page boundary, as the cache is dropped in whole
            // pages: 10000 cached bytes with 4096-byte pages give 8192. The length 0 reaches to
            // the end of the file.
            static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
            ::posix_fadvise(fd.get(), off_t(cachedBytes / page * page), 0, POSIX_FADV_DONTNEED);
        }
        return out;
    }

    void rename(const fs::path& from, const fs::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) throw pathError(errno, "rename to", to);
    }

    bool renameNoReplace(const fs::path& from, const fs::path& to) override {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) return false;
        // Either error can mean that the flag is not supported, so the link below gets its chance.
        // Linux makes no hard links to folders, so on such file systems only other items can be
        // moved this way.
        if (errno != EINVAL && errno != ENOSYS) throw pathError(errno, "rename to", to);
        // File systems without the flag: a hard link is created only when the name is free.
        if (::link(from.c_str(), to.c_str()) != 0) {
            if (errno == EEXIST) return false;
            throw pathError(errno, "link to", to);
        }
        ::unlink(from.c_str());
        return true;
    }

    bool remove(const fs::path& item) override {
        if (::unlink(item.c_str()) == 0) return true;
        if (errno == ENOENT) return false;
        // unlink does not remove folders and answers with one of these errors, so rmdir is tried.
        // It takes only empty folders; for a full one its ENOTEMPTY is what gets thrown.
        if (errno == EISDIR || errno == EPERM) {
            if (::rmdir(item.c_str()) == 0) return true;
            if (errno == ENOENT) return false;
        }
        throw pathError(errno, "remove", item);
    }

    bool createFolders(const fs::path& folder, unsigned mode) override {
        struct stat st {};
        // stat follows links, so a link to a folder counts as an existing folder and is left as it
        // is, mode included.
        if (::stat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return false;
            throw pathError(ENOTDIR, "create folder", folder);
        }
        // Creates missing parents first, by recursion. It stops at an existing folder, at a
        // relative name without a parent, or at "/", whose parent is itself.
        if (folder.has_parent_path() && folder.parent_path() != folder) createFolders(folder.parent_path(), mode);
        if (::mkdir(folder.c_str(), mode_t(mode)) != 0) {
            // Someone else created it since the check above; it counts as already there and its
            // mode is not touched.
            if (errno == EEXIST) return false;
            throw pathError(errno, "create folder", folder);
        }
        ::chmod(folder.c_str(), mode_t(mode));
        return true;
    }

    void syncFolder(const fs::path& folder) override {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) throw pathError(errno, "open folder", folder);
        // Some file systems cannot sync a folder and say so with EINVAL; their renames are as
        // durable as they get.
        if (::fsync(fd.get()) != 0 && errno != EINVAL) throw pathError(errno, "fsync folder", folder);
    }

    void syncFileSystem(const fs::path& anyPath) override {
        UniqueFd fd(::open(anyPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) throw pathError(errno, "open", anyPath);
        if (::syncfs(fd.get()) != 0) throw pathError(errno, "sync file system of", anyPath);
    }

    // lstat describes a link itself, not its target. A missing item, or a file where a parent
    // folder should be, gives nullopt.
    std::optional<FileStatus> status(const fs::path& item) override {
        struct stat st {};
        if (::lstat(item.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            throw pathError(errno, "status of", item);
        }
        return statusOf(st);
    }

    std::vector<FolderEntry> listFolder(const fs::path& folder, ListingDetail detail) override {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) throw pathError(errno, "list", folder);
        return listOpenFolder(dir, folder, detail);
    }
};

std::string randomSuffix() {
    // The array holds 62 characters and a final zero byte, 63 in all, so the highest index to pick
    // is 63 - 2 = 61. The generator is one per thread and needs no lock. The names only have to
    // differ from each other: the exclusive create settles a clash.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string out(6, '0');
    for (auto& c : out) c = letters[pick(generator)];
    return out;
}

}  // namespace

// ---- below a folder root --------------------------------------------------------------------

namespace {

// The pieces of a path below a root; anything that could climb out or start elsewhere is refused.
std::vector<std::string> piecesBelow(const fs::path& relative, const fs::path& root) {
    if (relative.is_absolute()) throw pathError(EINVAL, "not below its folder", root / relative);
    std::vector<std::string> pieces;
    for (const auto& piece : relative) {
        std::string name = piece.string();
        if (name.empty()) continue;  // after a trailing "/"
        if (name == "." || name == "..") throw pathError(EINVAL, "not below its folder", root / relative);
        pieces.push_back(std::move(name));
    }
    return pieces;
}

// The whole path in one call, the kernel refusing every link on the way; -1 with errno otherwise
// (ENOSYS or EPERM where the call is not offered).
int openBeneath(int folder, const fs::path& relative, std::uint64_t flags) {
    // Must start out zeroed: the kernel refuses a non-zero mode when no file is to be created.
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
}

// One piece below `folder`, which must be a folder itself.
UniqueFd openPiece(int folder, const std::string& name, const fs::path& shown) {
    // With O_PATH and O_NOFOLLOW together, opening a link succeeds and yields the link itself, so
    // its kind has to be checked afterwards. Checking the open descriptor also means the item
    // judged is the item used.
    UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw pathError(errno, "open folder", shown);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw pathError(errno, "status of", shown);
    if (S_ISLNK(st.st_mode)) throw pathError(ELOOP, "symbolic link in the way at", shown);
    if (!S_ISDIR(st.st_mode)) throw pathError(ENOTDIR, "not a folder", shown);
    return fd;
}

}  // namespace

// The root's own path is resolved in the ordinary way, links included; the strict rules start
// below it. From then on the open descriptor stands for the root, so renaming the folder does not
// redirect later operations. path_ serves messages.
FolderRoot::FolderRoot(fs::path folder) : path_(std::move(folder)) {
    fd_ = UniqueFd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) throw pathError(errno, "open folder", path_);
}

UniqueFd FolderRoot::openFolder(const fs::path& relative) const {
    const auto pieces = piecesBelow(relative, path_);
    if (pieces.empty()) {
        // The caller gets a descriptor of its own to close, so the root's is duplicated rather
        // than lent.
        UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!fd) throw pathError(errno, "open folder", path_);
        return fd;
    }
    if (const int fd = openBeneath(fd_.get(), relative, O_PATH | O_DIRECTORY); fd >= 0) return UniqueFd(fd);
    // Piece by piece where the kernel cannot do it in one call, and to name what is in the way.
    UniqueFd folder;
    fs::path shown = path_;
    for (const auto& piece : pieces) {
        shown /= piece;
        // The next piece is opened relative to the current folder before the assignment closes
        // that one. The first round starts from the root's descriptor, as folder is still empty.
        folder = openPiece(folder ? folder.get() : fd_.get(), piece, shown);
    }
    return folder;
}

// Splits a path into an open parent folder and a last name: "a/b/c" gives the folder a/b and the
// name c, and "c" gives a duplicate of the root. The name is not looked up, so it may be missing,
// be a link, or change later; callers use calls that do not follow it.
FolderRoot::Pinned FolderRoot::pin(const fs::path& relative) const {
    const auto pieces = piecesBelow(relative, path_);
    if (pieces.empty()) throw pathError(EINVAL, "no item named below", path_);
    return Pinned{openFolder(relative.parent_path()), pieces.back()};
}

// Gives path-based calls a way to reach the pinned item. The text is valid only in this process
// and only while this object keeps the folder's descriptor open.
std::string FolderRoot::Pinned::path() const { return "/proc/self/fd/" + std::to_string(folder.get()) + "/" + name; }

// Returns false, without throwing, when the item is missing, is no folder, or could not be given
// all that was asked. Failures to pin the parent folder are still thrown.
bool FolderRoot::setFolderTimeAndMode(const fs::path& relative,
                                      std::optional<std::chrono::system_clock::time_point> modified,
                                      std::optional<unsigned> mode, const ModeOwners& owners,
                                      unsigned* bitsLeftOff) const {
    const Pinned item = pin(relative);
    struct stat st {};
    if (::fstatat(item.folder.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Both act on the name itself: a link put in the folder's place meanwhile is changed or
    // refused, never followed.
    bool done = true;
    if (modified) {
        // UTIME_OMIT leaves the access time as it is.
        const struct timespec times[2] = {{0, UTIME_OMIT}, timespecOf(*modified)};
        done = ::utimensat(item.folder.get(), item.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (mode) {
        const unsigned leftOff = applyModeAt(item.folder.get(), item.name, *mode, owners);
        // Added to what is there, so a caller can collect the bits over many folders; the variable
        // must be initialised before the first call.
        if (bitsLeftOff) *bitsLeftOff |= leftOff;
        // Only missing read, write or execute bits make the result false. A left-off set-group-id
        // bit, 02000, has nothing in common with 0777 and shows up in bitsLeftOff alone. The mode
        // is attempted even when setting the time failed.
        done = done && (leftOff & 0777) == 0;
    }
    return done;
}

std::unique_ptr<WritableFile> FileSystem::createFileBelow(const FolderRoot& root, const fs::path& relative,
                                                          unsigned mode) {
    const fs::path shown = root.path() / relative;
    // item stays alive to the end of the function, so a failed chmod removes the name from the
    // same folder it was created in, even if that folder was moved meanwhile.
    const auto item = root.pin(relative);
    UniqueFd fd(::openat(item.folder.get(), item.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode_t(mode)));
    if (!fd) throw pathError(errno, "create", shown);
    if (::fchmod(fd.get(), mode_t(mode)) != 0) {
        const int err = errno;
        fd.reset();
        ::unlinkat(item.folder.get(), item.name.c_str(), 0);
        throw pathError(err, "chmod", shown);
    }
    return std::make_unique<RealWritableFile>(std::move(fd), shown);
}

namespace {

// The folders of a rename's two names, opened once when they are the same folder (as for a part
// file beside its target).
struct RenamePair {
    FolderRoot::Pinned source;
    std::optional<FolderRoot::Pinned> elsewhere;
    std::string targetName;

    // For "a/x.part" to "a/x", both parents are "a" and one open folder serves both names.
    // Comparing the texts is enough: spellings that differ for the same folder only cost a second
    // open.
    RenamePair(const FolderRoot& root, const fs::path& from, const fs::path& to) : source(root.pin(from)) {
        if (from.parent_path() == to.parent_path()) {
            const auto pieces = piecesBelow(to, root.path());
            if (pieces.empty()) throw pathError(EINVAL, "no item named below", root.path());
            targetName = pieces.back();
        } else {
            elsewhere = root.pin(to);
            targetName = elsewhere->name;
        }
    }
    // Borrowed from the pair, which must outlive the rename that uses it.
    int targetFolder() const { return elsewhere ? elsewhere->folder.get() : source.folder.get(); }
};

}  // namespace

void FileSystem::renameBelow(const FolderRoot& root, const fs::path& from, const fs::path& to) {
    const RenamePair names(root, from, to);
    if (::renameat(names.source.folder.get(), names.source.name.c_str(), names.targetFolder(),
                   names.targetName.c_str()) != 0)
        throw pathError(errno, "rename to", root.path() / to);
}

// Returns false, leaving both names as they were, when the target name is taken. In the fallback
// the item has both names for a moment, between the link and the removal of the old one.
bool FileSystem::renameNoReplaceBelow(const FolderRoot& root, const fs::path& from, const fs::path& to) {
    const RenamePair names(root, from, to);
    const int source = names.source.folder.get();
    const char* sourceName = names.source.name.c_str();
    if (::renameat2(source, sourceName, names.targetFolder(), names.targetName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw pathError(errno, "rename to", root.path() / to);
    // File systems without the flag: a hard link is made only when the name is free.
    if (::linkat(source, sourceName, names.targetFolder(), names.targetName.c_str(), 0) != 0) {
        if (errno == EEXIST) return false;
        throw pathError(errno, "link to", root.path() / to);
    }
    ::unlinkat(source, sourceName, 0);
    return true;
}

bool FileSystem::removeBelow(const FolderRoot& root, const fs::path& relative) {
    const auto item = root.pin(relative);
    if (::unlinkat(item.folder.get(), item.name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    // The name is a folder: it needs AT_REMOVEDIR, which takes only an empty one.
    if (errno == EISDIR || errno == EPERM) {
        if (::unlinkat(item.folder.get(), item.name.c_str(), AT_REMOVEDIR) == 0) return true;
        if (errno == ENOENT) return false;
    }
    throw pathError(errno, "remove", root.path() / relative);
}

// Returns true only when the last folder itself was created by this call; newly made parents do
// not count. An empty path means the root, which exists.
bool FileSystem::createFoldersBelow(const FolderRoot& root, const fs::path& relative, unsigned mode) {
    const auto pieces = piecesBelow(relative, root.path());
    if (pieces.empty()) return false;
    // Opened only to learn whether the folder is already there. Failure is not examined, as the
    // steps below find the reason and report it.
    if (const int fd = openBeneath(root.descriptor(), relative, O_PATH | O_DIRECTORY); fd >= 0) {
        ::close(fd);
        return false;
    }
    // Folders are mostly made parents first, as a restore makes them: the parent, when it is there,
    // is opened in one call instead of piece by piece.
    UniqueFd folder;
    std::size_t first = 0;
    fs::path shown = root.path();
    if (pieces.size() > 1) {
        fs::path parent;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) parent /= pieces[i];
        if (const int fd = openBeneath(root.descriptor(), parent, O_PATH | O_DIRECTORY); fd >= 0) {
            folder = UniqueFd(fd);
            // Only the last piece is left to do. If the parent could not be opened, first stays 0
            // and the loop walks from the root.
            first = pieces.size() - 1;
            shown /= parent;
        }
    }
    bool created = false;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const int parent = folder ? folder.get() : root.descriptor();
        shown /= piece;
        // Reset for each piece, so that the final value speaks of the last one. For "a/b/c" with
        // only a present, it goes false, true, true.
        created = false;
        if (::mkdirat(parent, piece.c_str(), mode_t(mode)) == 0) {
            // An existing name passes too, whatever it is; openPiece then throws if it is a file
            // or a link.
            created = true;
        } else if (errno != EEXIST) {
            throw pathError(errno, "create folder", shown);
        }
        // A link put there meanwhile is refused, not followed.
        folder = openPiece(parent, piece, shown);
        // Exactly `mode`, whatever the umask, on the folder just opened.
        if (created) ::chmod(("/proc/self/fd/" + std::to_string(folder.get())).c_str(), mode_t(mode));
    }
    return created;
}

// Gives a final link's own status, not its target's. A link in the parent path is no missing item:
// pin throws ELOOP for it, and that is passed on.
std::optional<FileStatus> FileSystem::statusBelow(const FolderRoot& root, const fs::path& relative) {
    std::optional<FolderRoot::Pinned> item;
    try {
        item = root.pin(relative);
    } catch (const fs::filesystem_error& e) {
        // As for a path: a missing folder, or a file where a folder should be, holds nothing.
        if (e.code().value() == ENOENT || e.code().value() == ENOTDIR) return std::nullopt;
        throw;
    }
    struct stat st {};
    if (::fstatat(item->folder.get(), item->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw pathError(errno, "status of", root.path() / relative);
    }
    return statusOf(st);
}

std::vector<FolderEntry> FileSystem::listFolderBelow(const FolderRoot& root, const fs::path& relative,
                                                     ListingDetail detail) {
    const fs::path shown = root.path() / relative;
    const UniqueFd folder = root.openFolder(relative);
    // openFolder returns an O_PATH descriptor, which cannot be listed. Opening "." relative to it
    // gives a readable one for the very same folder, without going through the path again.
    const int readable = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) throw pathError(errno, "list", shown);
    // On success the stream owns the descriptor, and listOpenFolder closes both; only on failure
    // is it still to be closed here.
    DIR* dir = ::fdopendir(readable);
    if (!dir) {
        const int err = errno;
        ::close(readable);
        throw pathError(err, "list", shown);
    }
    return listOpenFolder(dir, shown, detail);
}

// The target text is stored as given and is not resolved, so it may name something that does not
// exist. A name already taken fails with EEXIST.
void FileSystem::createSymlinkBelow(const FolderRoot& root, const fs::path& relative, const std::string& target) {
    const auto item = root.pin(relative);
    if (::symlinkat(target.c_str(), item.folder.get(), item.name.c_str()) != 0)
        throw pathError(errno, "create symbolic link", root.path() / relative);
}

// The umask system call can read the mask only by replacing it, which would affect files that
// other threads create at that moment; the status file shows it without a change. nullopt when the
// file or its line cannot be read.
std::optional<unsigned> processUmask() {
    std::optional<std::vector<std::uint8_t>> status;
    try {
        status = FileSystem::real().readFile("/proc/self/status", {.maxBytes = 1 << 20, .uncached = false});
    } catch (const std::system_error&) {
    }
    if (!status) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(status->data()), status->size());
    // The leading line break ties the match to the start of a line.
    constexpr std::string_view key = "\nUmask:";
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    unsigned mask = 0;
    std::size_t digits = 0;
    // The digits are octal: "0022" goes 0, 0, 2, 18, and 18 is 022.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '7'; ++i, ++digits) mask = mask * 8 + unsigned(text[i] - '0');
    // An unexpected form gives nullopt rather than a wrong mask: no digits, more than four, or
    // anything but a line end after them.
    if (digits == 0 || digits > 4 || (i < text.size() && text[i] != '\n')) return std::nullopt;
    return mask;
}

// Created on first use, which the language makes thread-safe, and shared by all callers; it holds
// no state of its own.
FileSystem& FileSystem::real() {
    static RealFileSystem fileSystem;
    return fileSystem;
}

// If the write or the commit throws, the destructor of write removes the temporary file and the
// target keeps its old content. The result is false only when replacing was not allowed and the
// target exists.
bool FileSystem::writeDurably(const fs::path& target, std::span<const std::uint8_t> data,
                              const DurableWriteOptions& options) {
    DurableWrite write(*this, target, options);
    write.file().write(data);
    return write.commit();
}

DurableWrite::DurableWrite(FileSystem& fileSystem, fs::path target, DurableWriteOptions options)
    : fileSystem_(fileSystem), target_(std::move(target)), options_(std::move(options)) {
    // The temporary file goes into the target's own folder, because a rename cannot cross file
    // systems. A bare file name means the current folder.
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    constexpr std::string_view placeholder = "XXXXXX";
    // For "plan.json" the pattern is ".plan.json.tmp-XXXXXX", with the last six characters drawn
    // anew for each attempt. A caller's name without that ending is used as it is.
    const std::string pattern =
        options_.temporaryName.empty() ? "." + target_.filename().string() + ".tmp-XXXXXX" : options_.temporaryName;
    const bool random = pattern.ends_with(placeholder);
    for (int attempt = 0;; ++attempt) {
        const std::string name =
            random ? pattern.substr(0, pattern.size() - placeholder.size()) + randomSuffix() : pattern;
        temporary_ = folder / name;
        try {
            file_ = fileSystem_.createFile(temporary_, options_.mode);
            return;
        } catch (const std::system_error& e) {
            // Only a taken name is worth another draw, and nine attempts (0 to 8) are made in all.
            // A fixed name gets a single attempt, since it would clash again.
            if (e.code().value() != EEXIST || !random || attempt >= 8) throw;
        }
    }
}

// Removes the temporary file unless commit has put it in place. The file is closed first.
DurableWrite::~DurableWrite() {
    if (done_) return;
    file_.reset();
    try {
        fileSystem_.remove(temporary_);
    } catch (...) {
    }
}

// The order is what makes the write durable: the content reaches the disk before the rename gives
// it the target's name, so after a crash the target holds the old or the new content and not a
// part of it. To be called once, after all the writing, as it closes the file.
bool DurableWrite::commit() {
    file_->sync();
    file_->close();
    bool placed = true;
    if (options_.replaceExisting) {
        fileSystem_.rename(temporary_, target_);
    } else {
        placed = fileSystem_.renameNoReplace(temporary_, target_);
        if (!placed) return false;  // the destructor removes the temporary file
    }
    // Set before the folder sync: the temporary name is gone by now, so if the sync throws, the
    // destructor must not try to remove it. In that case the new content is in place, but the
    // rename may not survive a crash.
    done_ = true;
    fileSystem_.syncFolder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
    return placed;
}

}  // namespace vael::platform

#pragma once
// The one door to files. Library code that writes, renames, syncs or reads files does it through
// a `FileSystem`, the real one by default, so a test can put a wrapper in between that fails a
// chosen call or forgets everything not yet synced, as a crash or a full disk would.
//
// Every failure is a std::system_error carrying the errno value, so callers map ENOSPC, EDQUOT or
// ENOENT the same way whatever file system is underneath.

#include "Platform/ItemMode.hpp"

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vael::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now. close(2) can report a deferred write error: its errno is returned (0 on success).
    int reset();

private:
    int fd_ = -1;
};

// Writes every byte (retrying short writes and EINTR). Returns 0 or the errno of the failure
// (ENOSPC for a write that makes no progress).
int writeAll(int fd, std::span<const std::uint8_t> data) noexcept;
// Reads from the current position to the end. More than `limit` bytes: std::system_error with
// EFBIG, after reading at most limit + 1 bytes. Other failures: std::system_error with the errno.
std::vector<std::uint8_t> readAll(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

std::system_error systemError(int err, const std::string& what);

struct FileStatus {
    bool isDirectory = false;
    bool isSymlink = false;
    bool isRegularFile = false;  // false for folders, links, FIFOs, sockets and devices
    std::int64_t size = 0;
    unsigned mode = 0;  // permission bits
    unsigned owner = 0;  // the owning user's id
    std::chrono::system_clock::time_point modifiedAt{};
    std::chrono::system_clock::time_point accessedAt{};
    // The file system holding the item: a sync of one item's file system covers every item with
    // the same device.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What a reader tells the kernel about the pages of the part it names (all of it for length 0).
// Advice only: a failure costs speed, never data, so it is never reported.
enum class ReadAdvice {
    sequential,  // read once from start to end: read ahead further
    willNeed,    // start reading it in now
    dontNeed,    // consumed: drop it from the page cache, sparing other programs' data
};

// A file open for reading. Reads go straight into the caller's buffer: the handle keeps no
// buffer of its own, so a hot reader pays for no copy.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;  // closes
    // Fills `buffer` from the current position, reading again after a short read, and returns
    // how many bytes it holds: fewer than its size only at the end of the file. Failures (an
    // empty non-blocking FIFO among them: EAGAIN) as std::system_error with the errno.
    virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;
    // The open file's own status (a path renamed or replaced since does not matter).
    virtual FileStatus status() = 0;
    // The next read starts `offset` bytes from the start.
    virtual void seek(std::int64_t offset) = 0;
    virtual void advise(ReadAdvice advice, std::int64_t offset = 0, std::int64_t length = 0) = 0;
    // The descriptor, owned by this object, for a copy the kernel makes between two files.
    virtual int descriptor() const = 0;
};

// The rest of `file` from its current position. More than `limit` bytes: std::system_error with
// EFBIG, after reading at most limit + 1 bytes; other failures as the file's reads throw them.
std::vector<std::uint8_t> readToEnd(ReadableFile& file, std::size_t limit = std::numeric_limits<std::size_t>::max());

struct OpenOptions {
    // A symbolic link at the path fails with ELOOP instead of being followed.
    bool noFollow = false;
    // Opening never waits: a FIFO without a writer opens at once, and a read that would wait
    // fails with EAGAIN. Regular files read as always.
    bool nonBlocking = false;
};

// A file being written. Nothing written counts as durable before `sync()`, or before the whole
// file system has been synced after `close()`.
class WritableFile {
public:
    virtual ~WritableFile() = default;  // closes when still open, ignoring errors
    virtual void write(std::span<const std::uint8_t> data) = 0;
    // Writes at `offset` from the start, past the end too (a gap reads as zeros), for data that
    // arrives out of order; where `write` goes next does not change.
    virtual void writeAt(std::int64_t offset, std::span<const std::uint8_t> data) = 0;
    // Cuts the file to `size` bytes, or makes it that long with zeros.
    virtual void resize(std::int64_t size) = 0;
    // Appends everything from `source`'s current position to its end.
    virtual void copyFrom(ReadableFile& source) = 0;
    // The permission bits, exactly.
    virtual void setMode(unsigned mode) = 0;
    // The permission bits `mode` (07777) as applyMode gives them, set-id bits only with their
    // owners; returns the bits of `mode` the file does not hold.
    virtual unsigned setModeWithOwners(unsigned mode, const ModeOwners& owners) {
        (void)owners;
        setMode(mode & 01777);
        return mode & 06000;
    }
    virtual void setTimes(std::chrono::system_clock::time_point accessed,
                          std::chrono::system_clock::time_point modified) = 0;
    virtual void sync() = 0;
    // Asks the kernel to start writing the data back without waiting; promises nothing.
    virtual void startWriteback() = 0;
    virtual void close() = 0;
};

struct FolderEntry {
    std::string name;
    FileStatus status;
};

// How much a folder listing learns of each entry. Statuses cost one inode read per entry, which a
// folder of a million chunks on a slow disk feels; names and kinds come with the listing itself.
enum class ListingDetail { namesAndKinds, fullStatus };

struct ReadOptions {
    // A larger file fails with EFBIG before anything but its size is read.
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    // The data is read once: what it brought into the page cache is dropped afterwards, sparing
    // other data; what the cache held before stays.
    bool uncached = false;
};

struct DurableWriteOptions {
    // The file's exact mode, whatever the umask.
    unsigned mode = 0600;
    // The temporary file's name beside the target. A trailing "XXXXXX" becomes six random letters
    // and digits, drawn again while the name is taken. Empty: "." + name + ".tmp-XXXXXX".
    std::string temporaryName;
    // When false an existing target is never replaced: the write then reports that it found one.
    bool replaceExisting = true;
};

// A folder opened once, below which items are reached without following any symbolic link. The
// folder itself is reached as its path says (links included: the caller chose it); below it every
// piece of a path is taken as it stands on disk, so a link, or anything but a folder, where a
// folder of the path must be fails the call instead of leading elsewhere: ELOOP for a link,
// ENOTDIR for anything else, as a std::filesystem::filesystem_error naming that piece's full path.
// A path below the root never starts with "/" and holds no "." or ".." piece (EINVAL).
class FolderRoot {
public:
    // Fails with a std::filesystem::filesystem_error when `folder` cannot be opened as a folder.
    explicit FolderRoot(std::filesystem::path folder);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return fd_.get(); }

    // The folder `relative` (the root itself when empty), opened only to name it (O_PATH).
    UniqueFd openFolder(const std::filesystem::path& relative) const;

    // An item held by its folder as opened now: calls that take a path reach the item through
    // `path()` with no link on the way followed; the item's own name is resolved by the call.
    struct Pinned {
        UniqueFd folder;
        std::string name;
        std::string path() const;  // through /proc/self/fd
    };
    Pinned pin(const std::filesystem::path& relative) const;

    // Gives the folder `relative` the modification time and the permission bits (masked 07777)
    // that are set, never through a link: nothing changes when the item there is not a folder.
    // Set-id bits go on only with the owners they name (see applyMode); the bits of `mode` the
    // folder does not hold afterwards are added to `*bitsLeftOff` when it is given. Returns false
    // when it is not a folder, or the time or the plain permission bits could not be set.
    bool setFolderTimeAndMode(const std::filesystem::path& relative,
                              std::optional<std::chrono::system_clock::time_point> modified,
                              std::optional<unsigned> mode, const ModeOwners& owners = {},
                              unsigned* bitsLeftOff = nullptr) const;

private:
    std::filesystem::path path_;
    UniqueFd fd_;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The process's real file system.
    static FileSystem& real();

    // Creates a new file exclusively (EEXIST when the name is taken) with exactly `mode`.
    virtual std::unique_ptr<WritableFile> createFile(const std::filesystem::path& file, unsigned mode) = 0;
    // As createFile, for a caller that creates many files and read the process's umask
    // (`processUmask`) shortly before: when that umask takes no bit of `mode` away, the mode the
    // file is created with is already exact and is not set a second time.
    virtual std::unique_ptr<WritableFile> createFileUnderUmask(const std::filesystem::path& file, unsigned mode,
                                                               unsigned umask) {
        (void)umask;
        return createFile(file, mode);
    }
    // Adds `data` at the end of `file` in one write (O_APPEND: a writer in another process never
    // lands inside it), creating a missing file with `mode` less the umask.
    virtual void appendToFile(const std::filesystem::path& file, std::span<const std::uint8_t> data, unsigned mode) = 0;
    // Opens for reading; ENOENT and every other failure as std::system_error.
    virtual std::unique_ptr<ReadableFile> openForReading(const std::filesystem::path& file,
                                                         const OpenOptions& options = {}) = 0;
    // The whole file, or nullopt when it does not exist.
    virtual std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file,
                                                              const ReadOptions& options = {}) = 0;

    // Replaces `to` when it exists.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Never replaces: returns false, changing nothing, when `to` exists.
    virtual bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file or an empty folder; false when there was nothing.
    virtual bool remove(const std::filesystem::path& item) = 0;

    // Creates the folder and its missing parents, each new one with exactly `mode`. Returns
    // whether the folder itself was created.
    virtual bool createFolders(const std::filesystem::path& folder, unsigned mode) = 0;
    // Makes the names in a folder (creations, renames, removals) durable.
    virtual void syncFolder(const std::filesystem::path& folder) = 0;
    // Makes everything written on the file system holding `anyPath` durable, names included.
    virtual void syncFileSystem(const std::filesystem::path& anyPath) = 0;

    // nullopt when nothing is there; a symbolic link is described as itself.
    virtual std::optional<FileStatus> status(const std::filesystem::path& item) = 0;
    // Every entry but "." and "..", in the order the file system gives them. With namesAndKinds
    // only `isDirectory`, `isSymlink` and `isRegularFile` of each status are filled in.
    virtual std::vector<FolderEntry> listFolder(const std::filesystem::path& folder,
                                                ListingDetail detail = ListingDetail::fullStatus) = 0;

    bool exists(const std::filesystem::path& item) { return status(item).has_value(); }

    // The same calls on items below a folder root (see FolderRoot): no link on the way is
    // followed, nor the item's own name. What they do otherwise is what the calls above do; the
    // real file system's are these, and a wrapper sees `root.path() / relative` as the path.
    virtual std::unique_ptr<WritableFile> createFileBelow(const FolderRoot& root,
                                                          const std::filesystem::path& relative, unsigned mode);
    virtual void renameBelow(const FolderRoot& root, const std::filesystem::path& from,
                             const std::filesystem::path& to);
    virtual bool renameNoReplaceBelow(const FolderRoot& root, const std::filesystem::path& from,
                                      const std::filesystem::path& to);
    virtual bool removeBelow(const FolderRoot& root, const std::filesystem::path& relative);
    virtual bool createFoldersBelow(const FolderRoot& root, const std::filesystem::path& relative, unsigned mode);
    // nullopt when nothing is at the name, or a folder of its path is missing.
    virtual std::optional<FileStatus> statusBelow(const FolderRoot& root, const std::filesystem::path& relative);
    virtual std::vector<FolderEntry> listFolderBelow(const FolderRoot& root, const std::filesystem::path& relative,
                                                     ListingDetail detail = ListingDetail::fullStatus);
    // A symbolic link holding `target` as it is given.
    virtual void createSymlinkBelow(const FolderRoot& root, const std::filesystem::path& relative,
                                    const std::string& target);

    // The one durable writer: the data goes to a temporary file beside `target`, which is synced,
    // renamed over (or, without replaceExisting, next to nothing at) `target`, and the folder is
    // synced. On failure the temporary file is removed and the old target is untouched. Returns
    // false only when replaceExisting is off and `target` existed; nothing is written then.
    bool writeDurably(const std::filesystem::path& target, std::span<const std::uint8_t> data,
                      const DurableWriteOptions& options = {});
};

// A durable write whose content is produced piece by piece (a copy, for instance): the temporary
// file exists from construction; `commit` syncs it, renames it into place and syncs the folder.
// Destroyed without a commit, or after a failed one, it removes the temporary file.
class DurableWrite {
public:
    DurableWrite(FileSystem& fileSystem, std::filesystem::path target, DurableWriteOptions options = {});
    ~DurableWrite();
    DurableWrite(const DurableWrite&) = delete;
    DurableWrite& operator=(const DurableWrite&) = delete;

    WritableFile& file() { return *file_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // See FileSystem::writeDurably for the result.
    bool commit();

private:
    FileSystem& fileSystem_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    DurableWriteOptions options_;
    std::unique_ptr<WritableFile> file_;
    bool done_ = false;
};

// Errno values that mean the storage is full for this writer.
inline bool isOutOfSpace(int err) { return err == ENOSPC || err == EDQUOT; }

// The process's file-creation mask, read without changing it; nullopt where the kernel does not
// tell it (then every creation sets its mode explicitly).
std::optional<unsigned> processUmask();

}  // namespace vael::platform

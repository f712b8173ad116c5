/*
 * Puts small file helpers on top of a FileSystem: atomic writes, whole-file and head reads,
 * bounded reads of regular files, and a file lock. Writes end in FileSystem::writeDurably. Bounded
 * reads open the file first, judge the open descriptor, and only then load the content through
 * readToEnd. Their refusals carry a separate error category, so callers can tell a refused file
 * from a failed system call. Only the lock calls the system directly.
 */
#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vael::platform {

FileLock::FileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // errno must be read here, before another call can overwrite it.
    if (!fd_) throw systemError(errno, "open " + lockFile.string());
    // A signal can interrupt the wait for the lock; that is no failure, so the wait starts again.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        throw systemError(errno, "lock " + lockFile.string());
    }
}

void writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& path, std::span<const std::uint8_t> data,
                         unsigned mode) {
    fileSystem.writeDurably(path, data, {.mode = mode, .temporaryName = {}, .replaceExisting = true});
}

void writeFileAtomically(FileSystem& fileSystem, const std::filesystem::path& path, const std::string& text,
                         unsigned mode) {
    writeFileAtomically(fileSystem, path,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<std::string> readFileText(FileSystem& fileSystem, const std::filesystem::path& path) {
    auto bytes = fileSystem.readFile(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> readFileHead(FileSystem& fileSystem, const std::filesystem::path& path,
                                                      std::size_t limit, const OpenOptions& options) {
    try {
        const auto file = fileSystem.openForReading(path, options);
        // The buffer is allocated at the full limit up front, then cut to what was read: a 10-byte
        // file with a limit of 512 gives 10 bytes.
        std::vector<std::uint8_t> head(limit);
        head.resize(file->read(head));
        return head;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

namespace {

class RegularFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "regular file"; }
    std::string message(int value) const override {
        switch (RegularFileProblem(value)) {
            case RegularFileProblem::symbolicLink: return "a symbolic link, which is not followed here";
            case RegularFileProblem::notRegularFile: return "not a regular file";
            case RegularFileProblem::tooLarge: return "larger than such a file may be";
        }
        return "not readable";
    }
};

// The enum starts at 1 because an error code of 0 would mean success.
std::system_error regularFileError(RegularFileProblem problem, const std::filesystem::path& path) {
    return std::system_error(int(problem), regularFileCategory(), path.string());
}

}  // namespace

const std::error_category& regularFileCategory() {
    static const RegularFileCategory category;
    return category;
}

std::unique_ptr<ReadableFile> openRegularFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                              std::size_t maxBytes) {
    std::unique_ptr<ReadableFile> file;
    try {
        file = fileSystem.openForReading(path, {.noFollow = true, .nonBlocking = true});
    } catch (const std::system_error& error) {
        // With noFollow, a link as the last part of the path makes the open fail with ELOOP, which
        // is this condition.
        if (error.code() == std::errc::too_many_symbolic_link_levels)
            throw regularFileError(RegularFileProblem::symbolicLink, path);
        throw;
    }
    // The status comes from the open file, not the path, so the file checked is the file read even
    // if the name is replaced meanwhile.
    const FileStatus status = file->status();
    if (!status.isRegularFile) throw regularFileError(RegularFileProblem::notRegularFile, path);
    // The sign is tested before the cast: -1 would become 2^64-1, which the largest possible
    // maxBytes would let through.
    if (status.size < 0 || std::uint64_t(status.size) > maxBytes) throw regularFileError(RegularFileProblem::tooLarge, path);
    return file;
}

std::optional<std::vector<std::uint8_t>> readRegularFile(FileSystem& fileSystem, const std::filesystem::path& path,
                                                         std::size_t maxBytes) {
    std::unique_ptr<ReadableFile> file;
    try {
        file = openRegularFile(fileSystem, path, maxBytes);
    } catch (const std::system_error& error) {
        // Only a missing file becomes nullopt; refusals by openRegularFile pass on as errors.
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
    try {
        return readToEnd(*file, maxBytes);
    } catch (const std::system_error& error) {
        // It grew past the bound while being read.
        if (error.code() == std::errc::file_too_large) throw regularFileError(RegularFileProblem::tooLarge, path);
        throw;
    }
}

void createPrivateFolder(FileSystem& fileSystem, const std::filesystem::path& path, unsigned mode) {
    fileSystem.createFolders(path, mode);
}

}  // namespace vael::platform

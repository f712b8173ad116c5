#include "Platform/FileIO.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vael::platform {

FileLock::FileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_) throw systemError(errno, "open " + lockFile.string());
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
        std::vector<std::uint8_t> head(limit);
        head.resize(file->read(head));
        return head;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void createPrivateFolder(FileSystem& fileSystem, const std::filesystem::path& path, unsigned mode) {
    fileSystem.createFolders(path, mode);
}

}  // namespace vael::platform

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

void syncFolder(const std::filesystem::path& folder) { FileSystem::real().syncFolder(folder); }

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data, unsigned mode) {
    FileSystem::real().writeDurably(path, data, {.mode = mode, .temporaryName = {}, .replaceExisting = true});
}

void writeFileAtomically(const std::filesystem::path& path, const std::string& text, unsigned mode) {
    writeFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path) {
    return FileSystem::real().readFile(path);
}

std::optional<std::string> readFileText(const std::filesystem::path& path) {
    auto bytes = readFileBytes(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void createPrivateFolder(const std::filesystem::path& path, unsigned mode) {
    FileSystem::real().createFolders(path, mode);
}

}  // namespace vael::platform

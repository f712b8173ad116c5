#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vael::VaelSuiteSharedFolder {
namespace {

constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;

bool isAcceptableFile(const struct stat& info, std::size_t maxBytes) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & writableByOthers) == 0 &&
           info.st_size >= 0 && std::size_t(info.st_size) <= maxBytes;
}

bool hasAcceptableFile(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && isAcceptableFile(info, maxFileBytes);
}

// Opens without following a link or blocking on a pipe, and reads an acceptable file whole.
std::optional<std::string> readAcceptable(const std::filesystem::path& file, std::size_t maxBytes = maxFileBytes) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !isAcceptableFile(info, maxBytes)) return std::nullopt;
    try {
        const auto bytes = platform::readAll(fd.get(), maxBytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path defaultRoot() { return platform::applicationSupport() / "Zantheron" / "SuiteTelemetry"; }

bool isTrustedFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & writableByOthers) == 0;
}

bool prepareFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    try {
        platform::createPrivateFolder(folder, 0700);
    } catch (const std::system_error&) {
        return false;
    }
    return isTrustedFolder(root) && isTrustedFolder(folder);
}

bool writeFile(const std::filesystem::path& file, const std::string& data, std::size_t maxBytes) {
    if (data.size() > maxBytes) return false;
    try {
        platform::writeFileAtomically(file, data, 0600);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes) {
    return readAcceptable(file, maxBytes);
}

std::optional<std::string> takeFile(const std::filesystem::path& file) {
    if (!hasAcceptableFile(file)) return std::nullopt;
    auto& fileSystem = platform::FileSystem::real();
    const std::filesystem::path taken =
        file.parent_path() / ("." + file.filename().string() + ".taken-" + Uuid::random().string());
    try {
        if (!fileSystem.renameNoReplace(file, taken)) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;  // gone meanwhile: another reader took it
    }
    auto content = readAcceptable(taken);
    try {
        if (content) {
            fileSystem.remove(taken);
        } else if (!fileSystem.renameNoReplace(taken, file)) {
            // A writer filled the mailbox meanwhile; the newer command wins.
            fileSystem.remove(taken);
        }
    } catch (const std::system_error&) {
    }
    return content;
}

}  // namespace vael::VaelSuiteSharedFolder

/*
 * Reads, writes and takes files in a folder shared by programs of one user, accepting only files
 * that this user owns and that neither group nor others can write. A std::system_error ends here
 * as false or nullopt, so callers learn that a step failed but not why. writeFile looks only at
 * the size, so prepareFolder has to come first.
 */
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace vael::VaelSuiteSharedFolder {
namespace {

constexpr unsigned writableByOthers = S_IWGRP | S_IWOTH;

// A mode of 0600 shares no bit with the mask 0022 and passes; 0620 leaves 0020 and is refused. The
// sign of the size is tested before the cast, which would turn a negative value into a huge one.
bool isAcceptableFile(const platform::FileStatus& status, std::size_t maxBytes) {
    return status.isRegularFile && status.owner == ::geteuid() && (status.mode & writableByOthers) == 0 &&
           status.size >= 0 && std::size_t(status.size) <= maxBytes;
}

bool hasAcceptableFile(platform::FileSystem& fileSystem, const std::filesystem::path& file) {
    try {
        const auto status = fileSystem.status(file);
        return status && isAcceptableFile(*status, maxFileBytes);
    } catch (const std::system_error&) {
        return false;
    }
}

// Opens without following a link or blocking on a pipe, and reads an acceptable file whole.
std::optional<std::string> readAcceptable(platform::FileSystem& fileSystem, const std::filesystem::path& file,
                                          std::size_t maxBytes = maxFileBytes) {
    try {
        const auto reader = platform::openRegularFile(fileSystem, file, maxBytes);
        // Asks the open reader, not the path, which may name another file by now.
        if (!isAcceptableFile(reader->status(), maxBytes)) return std::nullopt;
        const auto bytes = platform::readToEnd(*reader, maxBytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::filesystem::path defaultRoot() { return platform::applicationSupport() / "Zantheron" / "SuiteTelemetry"; }

bool isTrustedFolder(const std::filesystem::path& folder) {
    std::optional<platform::FileStatus> status;
    try {
        status = platform::FileSystem::real().status(folder);
    } catch (const std::system_error&) {
        return false;
    }
    return status && status->isDirectory && status->owner == ::geteuid() && (status->mode & writableByOthers) == 0;
}

bool prepareFolder(const std::filesystem::path& root, const std::filesystem::path& folder) {
    try {
        platform::createPrivateFolder(platform::FileSystem::real(), folder, 0700);
    } catch (const std::system_error&) {
        return false;
    }
    // The root is checked as well, since whoever can write there could replace the folder inside
    // it.
    return isTrustedFolder(root) && isTrustedFolder(folder);
}

bool writeFile(const std::filesystem::path& file, const std::string& data, std::size_t maxBytes) {
    if (data.size() > maxBytes) return false;
    try {
        platform::writeFileAtomically(platform::FileSystem::real(), file, data, 0600);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes,
                                    platform::FileSystem& fileSystem) {
    return readAcceptable(fileSystem, file, maxBytes);
}

// Renames the file before reading it, so of two readers only one gets the content.
std::optional<std::string> takeFile(const std::filesystem::path& file, platform::FileSystem& fileSystem) {
    // An unacceptable file is left under its own name.
    if (!hasAcceptableFile(fileSystem, file)) return std::nullopt;
    // The same folder keeps the rename within one directory, and the random part keeps takers
    // apart: "a.json" becomes ".a.json.taken-" and a UUID.
    const std::filesystem::path taken =
        file.parent_path() / ("." + file.filename().string() + ".taken-" + Uuid::random().string());
    try {
        if (!fileSystem.renameNoReplace(file, taken)) return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;  // gone meanwhile: another reader took it
    }
    // Checked again, because the file may have been replaced between the first check and the
    // rename.
    auto content = readAcceptable(fileSystem, taken);
    try {
        if (content) {
            fileSystem.remove(taken);
        } else if (!fileSystem.renameNoReplace(taken, file)) {
            // A writer filled the mailbox meanwhile; the newer command wins.
            fileSystem.remove(taken);
        }
    } catch (const std::system_error&) {
    }
    // Content already read is returned even when removing the taken file failed.
    return content;
}

}  // namespace vael::VaelSuiteSharedFolder

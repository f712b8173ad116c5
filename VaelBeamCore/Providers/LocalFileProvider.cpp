#include "VaelBeamCore/Providers/LocalFileProvider.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Trash.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"


#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace vael {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwFileError(int err, const std::string& what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

[[noreturn]] void throwFileError(int err, const std::string& what, const fs::path& path1, const fs::path& path2) {
    throw fs::filesystem_error(what, path1, path2, std::error_code(err, std::generic_category()));
}

// The provider's file URL of a path: absolute, relative paths taken from the current folder,
// without a trailing slash.
fs::path fileURL(const std::string& path) {
    fs::path p = fs::absolute(path);
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

BeamFileEntry entryFor(int folderFD, const fs::path& folder, const char* name) {
    BeamFileEntry entry;
    entry.name = name;
    entry.path = (folder / name).string();
    struct stat st {};
    if (::fstatat(folderFD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return entry;
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.sizeBytes = entry.isDirectory ? 0 : static_cast<std::int64_t>(st.st_size);
    entry.modifiedAt = Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return entry;
}

// A hidden name beside `destination` for mkstemp/mkdtemp. The destination's name is shortened so
// that the temporary name stays within the file system's name limit.
std::string temporaryPathBeside(const fs::path& destination) {
    constexpr std::size_t kMaxStem = 200;
    const std::string name = destination.filename().string();
    return (destination.parent_path() / ("." + name.substr(0, kMaxStem) + ".vaelbeam-XXXXXX")).string();
}

// Nothing the provider removes is deleted for good: it goes to the user's Trash.
using platform::moveToTrash;

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Replaces `destination` with a recursive copy of the folder `source`, built beside it under a
// temporary name first.
std::int64_t copyFolderReplacing(const fs::path& source, const fs::path& destination) {
    const fs::path folder = destination.parent_path();
    std::string tempPath = temporaryPathBeside(destination);
    if (!::mkdtemp(tempPath.data())) throwFileError(errno, "cannot create a temporary folder in", folder);
    std::error_code ec;
    fs::copy(source, tempPath, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    auto discardTemp = [&] {
        std::error_code ignored;
        fs::remove_all(tempPath, ignored);
    };
    if (!ec && isFolder(destination)) {
        try {
            moveToTrash(destination);
        } catch (...) {
            discardTemp();
            throw;
        }
    } else if (!ec && fs::exists(fs::symlink_status(destination))) {
        fs::remove(destination, ec);
    }
    if (!ec && ::rename(tempPath.c_str(), destination.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec) {
        discardTemp();
        throw fs::filesystem_error("cannot copy", source, destination, ec);
    }
    struct stat written {};
    return ::stat(destination.c_str(), &written) == 0 ? static_cast<std::int64_t>(written.st_size) : 0;
}

// Writes `source` to `destination` through the durable writer: the old destination is replaced
// only after the new content is complete and synced, so a failed copy leaves it as it was.
// Permissions and modification time follow the source.
std::int64_t copyReplacing(platform::FileSystem& fileSystem, const fs::path& source, const fs::path& destination) {
    const fs::path folder = destination.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", folder, ec);

    const auto in = fileSystem.openForReading(source);
    const platform::FileStatus sourceStatus = in->status();
    if (sourceStatus.isDirectory) return copyFolderReplacing(source, destination);

    // Debris is removed through the folder handle, so a folder moved away meanwhile keeps none.
    const platform::UniqueFd folderFD(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFD) throwFileError(errno, "cannot open folder", folder);
    std::string tempName;
    try {
        std::string pattern = temporaryPathBeside(destination);
        platform::DurableWrite write(fileSystem, destination,
                                     {.mode = sourceStatus.mode,
                                      .temporaryName = fs::path(pattern).filename().string(),
                                      .replaceExisting = true});
        tempName = write.temporaryPath().filename().string();
        write.file().copyFrom(*in);
        write.file().setTimes(sourceStatus.accessedAt, sourceStatus.modifiedAt);
        // A folder in the way is replaced whole, like a file, and goes to the Trash.
        if (isFolder(destination)) {
            moveToTrash(destination);
        }
        write.commit();
    } catch (...) {
        if (!tempName.empty()) ::unlinkat(folderFD.get(), tempName.c_str(), 0);
        throw;
    }

    struct stat written {};
    return ::stat(destination.c_str(), &written) == 0 ? static_cast<std::int64_t>(written.st_size) : 0;
}

void reportOnce(const BeamProgressCallback& onProgress, std::int64_t size) {
    if (onProgress) onProgress(size, size);
}

// Moves without ever replacing an existing item.
void moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    if (err == EEXIST)
        throw BeamError::remoteCommandFailed("An item named '" + to.filename().string() + "' already exists.");
    // File systems without the no-replace flag: the caller has already checked the destination.
    if (err == EINVAL && ::rename(from.c_str(), to.c_str()) == 0) return;
    if (err != EXDEV) throwFileError(err, "cannot move", from, to);

    // Another file system: copy the whole item, then remove the original. A failed copy removes
    // what it wrote and leaves the original in place.
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw fs::filesystem_error("cannot move", from, to, ec);
    }
    fs::remove_all(from, ec);
    if (ec) throw fs::filesystem_error("cannot remove the moved original", from, ec);
}

}  // namespace

std::vector<BeamFileEntry> LocalFileProvider::listDirectory(const std::string& path, std::stop_token) const {
    const fs::path folder = fileURL(path);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir && errno == ENOENT) return {};
    if (!dir) throwFileError(errno, "cannot list", folder);
    const int folderFD = ::dirfd(dir.get());

    std::vector<BeamFileEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) throwFileError(errno, "cannot list", folder);
            break;
        }
        if (item->d_name[0] == '.') continue;
        entries.push_back(entryFor(folderFD, folder, item->d_name));
    }
    sortBeamEntries(entries);
    return entries;
}

BeamDownloadResult LocalFileProvider::downloadFile(const std::string& remotePath, const fs::path& localURL,
                                                   const BeamProgressCallback& onProgress, std::stop_token) const {
    const fs::path source = fileURL(remotePath);
    BeamDownloadResult result;
    result.bytes = copyReplacing(*fileSystem_, source, fs::absolute(localURL));
    reportOnce(onProgress, result.bytes);
    try {
        result.remoteSHA256 = VaelChecksum::sha256(source, 1048576, *fileSystem_);
    } catch (const std::exception&) {
        // The copy stands; only the digest is unknown.
    }
    return result;
}

void LocalFileProvider::uploadFile(const fs::path& localURL, const std::string& remotePath,
                                   const std::optional<std::string>&, const BeamProgressCallback& onProgress,
                                   std::stop_token) const {
    reportOnce(onProgress, copyReplacing(*fileSystem_, fs::absolute(localURL), fileURL(remotePath)));
}

void LocalFileProvider::createDirectory(const std::string& path, std::stop_token) const {
    const fs::path folder = fileURL(path);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("cannot create folder", folder, ec);
}

void LocalFileProvider::deleteItem(const std::string& path, bool, std::stop_token) const {
    const fs::path item = fileURL(path);
    try {
        moveToTrash(item);
    } catch (const fs::filesystem_error&) {
        struct stat st {};
        if (::lstat(item.c_str(), &st) != 0 && errno == ENOENT) return;
        throw;
    }
}

void LocalFileProvider::renameItem(const std::string& from, const std::string& to, bool, std::stop_token) const {
    const fs::path source = fileURL(from);
    const fs::path destination = fileURL(to);
    if (source == destination) return;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0)
        throw BeamError::remoteCommandFailed("An item named '" + destination.filename().string() +
                                             "' already exists.");
    moveNoReplace(source, destination);
}

}  // namespace vael

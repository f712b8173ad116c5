/*
 * Holds the defaults a storage provider inherits and the local-file helpers around them. The
 * byte-wise defaults pass through a file in a private folder: uploadBytes() writes one and hands
 * it to uploadFile(), downloadBytes() has downloadFile() fill one and reads it back under a bound.
 * A provider that implements the two file transfers thus gets the byte-wise ones with them.
 */
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vael {

std::int64_t localFileSizeOrZero(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t downloadThroughTemporaryFile(const std::filesystem::path& localURL,
                                          const BeamProgressCallback& onProgress,
                                          const std::function<void(const std::filesystem::path& temporary)>& fetch,
                                          platform::FileSystem* files) {
    platform::FileSystem& fileSystem = files ? *files : platform::FileSystem::real();
    // New folders get the modes the user's umask gives, as a copy by any other program would.
    if (localURL.has_parent_path())
        fileSystem.createFolders(localURL.parent_path(), 0777 & ~platform::processUmask().value_or(022));
    // Beside the target, so the rename stays within one folder; the random part keeps two
    // downloads of the same file apart. "a.txt" is fetched as ".a.txt.part-" and a UUID.
    const std::filesystem::path temporary =
        localURL.parent_path() / ("." + localURL.filename().string() + ".part-" + Uuid::random().string());
    try {
        fetch(temporary);
        fileSystem.rename(temporary, localURL);
    } catch (...) {
        // A failed clean-up is swallowed so that the caller gets the error that stopped the
        // download, not this one.
        try {
            fileSystem.remove(temporary);
        } catch (const std::system_error&) {
        }
        throw;
    }
    const auto status = fileSystem.status(localURL);
    const std::int64_t bytes = status ? status->size : 0;
    if (onProgress) onProgress(bytes, bytes);
    return bytes;
}

namespace {

// A 0700 folder under a name nobody could have prepared, removed with everything in it.
class PrivateTransferFolder {
public:
    PrivateTransferFolder() {
        std::string pattern = (platform::temporaryFolder() / "vaelbeam-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in `pattern`, which is why the buffer is
        // read again below.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw platform::systemError(errno, "create temporary folder in " + platform::temporaryFolder().string());
        }
        path_ = pattern;
    }
    ~PrivateTransferFolder() {
        // The error goes unreported, since an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateTransferFolder(const PrivateTransferFolder&) = delete;
    PrivateTransferFolder& operator=(const PrivateTransferFolder&) = delete;

    std::filesystem::path file() const { return path_ / "transfer"; }

private:
    std::filesystem::path path_;
};

}  // namespace

std::optional<Bytes> readBoundedFile(const std::filesystem::path& file, std::int64_t maxBytes) {
    std::optional<Bytes> bytes;
    try {
        // A negative bound counts as zero; converted directly, -1 would become the largest size_t
        // and lift the limit.
        const auto limit = std::size_t(std::max<std::int64_t>(maxBytes, 0));
        bytes = platform::FileSystem::real().readFile(file, {.maxBytes = limit});
    } catch (const std::system_error& e) {
        // EFBIG stands for "more than `maxBytes`" and becomes nullopt; an empty result from
        // readFile is turned into ENOENT below, so callers can tell the two apart.
        if (e.code().value() == EFBIG) return std::nullopt;
        throw;
    }
    if (!bytes) throw platform::systemError(ENOENT, "read " + file.string());
    return bytes;
}

std::string BeamHostKeyNote::sentence() const {
    return "Accepted the host key of " + host + " (" + keyType + (fingerprint.empty() ? "" : " " + fingerprint) + ")";
}

// Trailing slashes go first, except a lone one: "a/b/" is cut to "a/b" and gives "a", while "/"
// keeps its slash and gives "/". An empty path has no slash and gives ".".
std::string BeamStorageProvider::parentPath(const std::string& path) const {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(p.substr(0, slash));
}

void BeamStorageProvider::uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop) const {
    const PrivateTransferFolder folder;
    const auto file = platform::FileSystem::real().createFile(folder.file(), 0600);
    file->write(data);
    // Closed before the upload opens it by path; the folder outlives uploadFile() and goes when
    // this returns or throws.
    file->close();
    uploadFile(folder.file(), remotePath, std::nullopt, {}, stop);
}

void BeamStorageProvider::uploadEachBytes(std::span<const BytesUpload> uploads, std::size_t& failedIndex,
                                          std::stop_token stop) const {
    // The caller's variable is the loop counter, so an exception leaves it at the failed upload;
    // after full success it equals uploads.size().
    for (failedIndex = 0; failedIndex < uploads.size(); ++failedIndex)
        uploadBytes(uploads[failedIndex].data, uploads[failedIndex].remotePath, stop);
}

std::optional<Bytes> BeamStorageProvider::downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                                        std::stop_token stop) const {
    const PrivateTransferFolder folder;
    downloadFile(remotePath, folder.file(), {}, stop);
    // The bound applies here, when the finished download is read back into memory.
    return readBoundedFile(folder.file(), maxBytes);
}

}  // namespace vael

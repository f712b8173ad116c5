#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
                                          const std::function<void(const std::filesystem::path& temporary)>& fetch) {
    if (localURL.has_parent_path()) std::filesystem::create_directories(localURL.parent_path());
    const std::filesystem::path temporary =
        localURL.parent_path() / ("." + localURL.filename().string() + ".part-" + Uuid::random().string());
    try {
        fetch(temporary);
        std::filesystem::rename(temporary, localURL);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw;
    }
    const std::int64_t bytes = localFileSizeOrZero(localURL);
    if (onProgress) onProgress(bytes, bytes);
    return bytes;
}

namespace {

// A 0700 folder under a name nobody could have prepared, removed with everything in it.
class PrivateTransferFolder {
public:
    PrivateTransferFolder() {
        std::string pattern = (platform::temporaryFolder() / "vaelbeam-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw platform::systemError(errno, "create temporary folder in " + platform::temporaryFolder().string());
        }
        path_ = pattern;
    }
    ~PrivateTransferFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateTransferFolder(const PrivateTransferFolder&) = delete;
    PrivateTransferFolder& operator=(const PrivateTransferFolder&) = delete;

    std::filesystem::path file() const { return path_ / "transfer"; }

private:
    std::filesystem::path path_;
};

void writeNewFile(const std::filesystem::path& file, ByteView data) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::systemError(errno, "create " + file.string());
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw platform::systemError(err, "write " + file.string());
        }
        written += std::size_t(n);
    }
    if (::close(fd) != 0) throw platform::systemError(errno, "close " + file.string());
}

}  // namespace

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
    writeNewFile(folder.file(), data);
    uploadFile(folder.file(), remotePath, std::nullopt, {}, stop);
}

std::optional<Bytes> BeamStorageProvider::downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                                        std::stop_token stop) const {
    const PrivateTransferFolder folder;
    downloadFile(remotePath, folder.file(), {}, stop);
    struct stat st {};
    if (::stat(folder.file().c_str(), &st) != 0) throw platform::systemError(errno, "stat " + folder.file().string());
    if (st.st_size > maxBytes) return std::nullopt;
    auto bytes = platform::readFileBytes(folder.file());
    if (!bytes) throw platform::systemError(ENOENT, "read " + folder.file().string());
    // The file may have been replaced between the two looks; the bound holds for what is returned.
    if (std::int64_t(bytes->size()) > maxBytes) return std::nullopt;
    return bytes;
}

}  // namespace vael

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include "VaelKit/Core/Uuid.hpp"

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

}  // namespace vael

// The "ls -ln" listing is whatever the remote sftp server prints. Any text must give entries
// that name one item each directly below the listed folder, never crash.
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vael::SFTPStorageProvider;
    // The first byte picks the listed folder, so joining to the root and to a trailing slash is exercised.
    static const std::string parents[] = {"/", "/srv/data", "/srv/data/", ""};
    const std::string& parent = size > 0 ? parents[data[0] % 4] : parents[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    std::string base = parent;
    if (!base.empty() && base.back() == '/') base.pop_back();
    // Dated listings must give times a system-clock time point holds, never overflow.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    for (const auto& entry : SFTPStorageProvider::parseSFTPLongListing(text, parent, now)) {
        if (entry.modifiedAt && (*entry.modifiedAt < std::chrono::system_clock::time_point{} - std::chrono::hours(24) ||
                                 *entry.modifiedAt > now + std::chrono::hours(24 * 366 * 200)))
            std::abort();
        if (entry.name.empty() || entry.name == "." || entry.name == "..") std::abort();
        if (entry.name.find('/') != std::string::npos || entry.name.find('\n') != std::string::npos) std::abort();
        if (entry.path != base + "/" + entry.name) std::abort();
        if (entry.isDirectory && entry.sizeBytes != 0) std::abort();
    }
    return 0;
}

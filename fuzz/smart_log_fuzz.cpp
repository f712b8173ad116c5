// Outside bytes the disk library reads: NVMe SMART log pages, lsblk/findmnt JSON, lsof tables and
// the first and last bytes of an image file. The first byte picks the parser; none of them may
// crash, hang or read out of bounds.

#include "VaelDiskCore/Discovery/DiskDiscoveryEngine.hpp"
#include "VaelDiskCore/Locks/VolumeLockResolver.hpp"
#include "VaelDiskCore/Models/FlashAndVaultModels.hpp"
#include "VaelDiskCore/Smart/NVMeSmartEngine.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (selector % 3) {
        case 0:
            if (auto report = vael::NVMeSmartEngine::parseNVMeSmartLog(rest, "nvme0", "fuzz")) (void)report->healthScore();
            break;
        case 1: {
            // The lsblk text and the findmnt text are split at the first NUL.
            const auto cut = text.find('\0');
            const auto lsblk = text.substr(0, cut);
            const auto findmnt = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
            for (const auto& disk : vael::DiskDiscoveryEngine::disksFromToolOutput(lsblk, findmnt))
                (void)disk.displayTitle();
            break;
        }
        default:
            (void)vael::VolumeLockResolver::parseLsofOutput(text, "/media/fuzz", "/nonexistent-proc");
            (void)vael::DiskImageFormatKinds::detect("fuzz.img", rest.first(std::min<std::size_t>(rest.size(), 512)),
                                                     rest.last(std::min<std::size_t>(rest.size(), 512)));
            break;
    }
    return 0;
}

#pragma once
// Records of image flashing; the description of an encrypted disk image is DiskVaultSpec.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VaelDiskCore/Models/DiskVaultSpec.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

namespace vael {

enum class DiskImageFormatKind { iso9660, rawImage, appleDMG, compressedArchive, unknown };

namespace DiskImageFormatKinds {
std::string_view rawValue(DiskImageFormatKind kind);
std::optional<DiskImageFormatKind> fromRawValue(std::string_view text);
// The signature of an archive or an image container wins over the file extension, so a renamed
// file is known for what it holds: compression and virtual-machine containers in the first bytes
// (at least 4 of them), a UDIF image by the "koly" block that opens its last 512 bytes.
DiskImageFormatKind detect(const std::filesystem::path& url, std::span<const std::uint8_t> headerBytes,
                           std::span<const std::uint8_t> trailerBytes = {});
}  // namespace DiskImageFormatKinds

enum class ChecksumMatchStatus { notComputed, computedOnly, matched, mismatch };
std::string_view rawValue(ChecksumMatchStatus status);

struct FlashImageInfo {
    std::filesystem::path url;
    std::string fileName;
    std::int64_t sizeBytes = 0;
    DiskImageFormatKind format = DiskImageFormatKind::unknown;
    std::optional<std::string> sha256Hex;
    std::optional<std::string> expectedSHA256;

    // A negative size is stored as 0.
    static FlashImageInfo make(std::filesystem::path url, std::string fileName, std::int64_t sizeBytes,
                               DiskImageFormatKind format, std::optional<std::string> sha256Hex,
                               std::optional<std::string> expectedSHA256);

    std::string id() const { return url.string(); }
    ChecksumMatchStatus checksumStatus() const;

    // "url" as a file URL string, "format" as its raw value; digests left out when absent.
    std::string encode() const;
    static FlashImageInfo decode(std::string_view json);

    bool operator==(const FlashImageInfo&) const = default;
};

struct FlashSafetyAssessment {
    bool isSafeToFlash = true;
    std::vector<std::string> blockingReasonsEN;
    std::vector<std::string> blockingReasonsTR;

    const std::vector<std::string>& localizedReasons(VaelLanguage language) const {
        return language == VaelLanguage::tr ? blockingReasonsTR : blockingReasonsEN;
    }
    bool operator==(const FlashSafetyAssessment&) const = default;
};

// File URLs for file paths: "file://" and the path with reserved bytes percent-escaped.
std::string fileURLString(const std::filesystem::path& path);
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

}  // namespace vael

#pragma once
// Records of image flashing and encrypted disk images.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VaelKit/Localization/VaelLanguage.hpp"

namespace vael {

enum class DiskImageFormatKind { iso9660, rawImage, appleDMG, compressedArchive, unknown };

namespace DiskImageFormatKinds {
std::string_view rawValue(DiskImageFormatKind kind);
std::optional<DiskImageFormatKind> fromRawValue(std::string_view text);
// Compression magic in the first bytes wins; otherwise the file extension decides.
DiskImageFormatKind detect(const std::filesystem::path& url, std::span<const std::uint8_t> headerBytes);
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
    std::string toJson() const;
    static FlashImageInfo fromJson(std::string_view json);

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

enum class DiskVaultType { sparseBundle, udifDMG };

namespace DiskVaultTypes {
inline constexpr DiskVaultType allCases[] = {DiskVaultType::sparseBundle, DiskVaultType::udifDMG};
std::string_view rawValue(DiskVaultType type);  // also the id
std::optional<DiskVaultType> fromRawValue(std::string_view text);
std::string_view fileExtension(DiskVaultType type);
std::string_view displayName(DiskVaultType type);
}  // namespace DiskVaultTypes

enum class DiskVaultEncryption { aes256, aes128 };

namespace DiskVaultEncryptions {
inline constexpr DiskVaultEncryption allCases[] = {DiskVaultEncryption::aes256, DiskVaultEncryption::aes128};
std::string_view rawValue(DiskVaultEncryption encryption);
std::optional<DiskVaultEncryption> fromRawValue(std::string_view text);
}  // namespace DiskVaultEncryptions

struct DiskVaultSpec {
    std::string volumeName;
    std::filesystem::path destinationDirectory;
    int sizeGB = 1;
    DiskVaultType vaultType = DiskVaultType::sparseBundle;
    DiskVaultEncryption encryption = DiskVaultEncryption::aes256;
    bool caseSensitive = false;

    // sizeGB clamped to 1...4096.
    static DiskVaultSpec make(std::string volumeName, std::filesystem::path destinationDirectory, int sizeGB,
                              DiskVaultType vaultType, DiskVaultEncryption encryption, bool caseSensitive);

    // The trimmed name with "/" and ":" replaced by "-" ("VaelVault" when empty) plus the type's
    // extension, inside the destination folder.
    std::filesystem::path outputURL() const;

    bool operator==(const DiskVaultSpec&) const = default;
};

// File URLs for file paths: "file://" and the path with reserved bytes percent-escaped.
std::string fileURLString(const std::filesystem::path& path);
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

}  // namespace vael

#pragma once
// What an encrypted disk image to create looks like: its kind, its encryption and where it goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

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

}  // namespace vael

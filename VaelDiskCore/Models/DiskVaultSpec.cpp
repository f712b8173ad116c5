/*
 * Maps vault types and encryptions to their labels and works out a vault's size limits and output
 * path. make bounds the size, and outputURL derives a file name from the volume name and the
 * type's extension.
 */
#include "VaelDiskCore/Models/DiskVaultSpec.hpp"

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Core/EnumNames.hpp"

#include <algorithm>
#include <array>

namespace vael {

std::string_view DiskVaultTypes::rawValue(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "SPARSEBUNDLE" : "UDRW";
}
std::optional<DiskVaultType> DiskVaultTypes::fromRawValue(std::string_view text) {
    // Lists the cases by hand, so a new vault type must be added here as well as to rawValue.
    return caseNamed(std::array{DiskVaultType::sparseBundle, DiskVaultType::udifDMG}, text, &rawValue);
}
std::string_view DiskVaultTypes::fileExtension(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "sparsebundle" : "dmg";
}
std::string_view DiskVaultTypes::displayName(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "Sparse LUKS2 Image (Dynamic)" : "Fixed Encrypted DMG";
}

std::string_view DiskVaultEncryptions::rawValue(DiskVaultEncryption encryption) {
    return encryption == DiskVaultEncryption::aes256 ? "AES-256" : "AES-128";
}
std::optional<DiskVaultEncryption> DiskVaultEncryptions::fromRawValue(std::string_view text) {
    return caseNamed(std::array{DiskVaultEncryption::aes256, DiskVaultEncryption::aes128}, text, &rawValue);
}

DiskVaultSpec DiskVaultSpec::make(std::string volumeName, std::filesystem::path destinationDirectory, int sizeGB,
                                  DiskVaultType vaultType, DiskVaultEncryption encryption, bool caseSensitive) {
    // Sizes outside 1 to 4096 are adjusted, not rejected: 0 becomes 1 and 5000 becomes 4096.
    return {std::move(volumeName), std::move(destinationDirectory), std::clamp(sizeGB, 1, 4096), vaultType,
            encryption, caseSensitive};
}

std::filesystem::path DiskVaultSpec::outputURL() const {
    std::string name = trimWhitespace(volumeName);
    // A slash would otherwise split the name into directories. "Work/A:B" becomes "Work-A-B".
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    // Tested after trimming, so a name of blanks also gets the default.
    if (name.empty()) name = "VaelVault";
    return destinationDirectory / (name + "." + std::string(DiskVaultTypes::fileExtension(vaultType)));
}

}  // namespace vael

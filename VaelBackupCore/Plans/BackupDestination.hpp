#pragma once
// Where a plan's vault or mirror lives. A destination never holds a secret: the SFTP password or
// the object store's secret key of a plan live in the secret store.

#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class BackupDestinationKind { localFolder, externalDrive, awsS3, cloudflareR2, s3Compatible, sftp };

inline constexpr std::array<BackupDestinationKind, 6> allBackupDestinationKinds{
    BackupDestinationKind::localFolder, BackupDestinationKind::externalDrive, BackupDestinationKind::awsS3,
    BackupDestinationKind::cloudflareR2, BackupDestinationKind::s3Compatible, BackupDestinationKind::sftp};

std::string_view rawValue(BackupDestinationKind kind);
std::optional<BackupDestinationKind> backupDestinationKindFromRawValue(std::string_view text);
// The product names of S3, R2 and SFTP read the same in every language.
std::string label(BackupDestinationKind kind, std::optional<VaelLanguage> language = std::nullopt);
std::string_view symbolName(BackupDestinationKind kind);
bool isRemote(BackupDestinationKind kind);

struct BackupDestinationConfig {
    BackupDestinationKind kind = BackupDestinationKind::localFolder;
    std::string localPath;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    std::string volumeSubpath = "VaelBackup";
    std::string remoteHost;
    std::int64_t remotePort = 22;
    std::string remoteUsername;
    std::optional<std::string> remotePrivateKeyPath;
    std::string remotePath = "/vaelbackup";
    std::string endpointURL;
    std::string region = "us-east-1";
    std::string bucket;
    std::string accessKeyID;
    std::string cloudflareAccountID;
    bool usePathStyleAddressing = true;

    // A default-constructed destination is the one a plan gets when it names none.
    static BackupDestinationConfig defaultDestination() { return {}; }

    // One-line description for lists, the command line and the recovery kit.
    std::string summaryText() const;
    // Whether `other` names the vault this names: the same kind and place (a folder, a drive's
    // folder, a server's folder, a bucket's prefix), however it is written and whoever logs in,
    // unless a relative SFTP path makes the login part of the place. An empty place names none.
    bool namesSameVaultAs(const BackupDestinationConfig& other) const;
    // The remote connection of the destination; nullopt for the two local kinds.
    std::optional<ConnectionProfile> toBeamConnectionProfile(const Uuid& planID, const std::string& planName) const;

    // The 13 non-optional keys are required; the three optional ones are left out when absent.
    static BackupDestinationConfig fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const BackupDestinationConfig&) const = default;
};

}  // namespace vael

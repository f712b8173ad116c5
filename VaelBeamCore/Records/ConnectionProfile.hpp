#pragma once
// Saved descriptions of remote endpoints and what a pane of the transfer view points at.
// Secrets never live in a profile; they travel beside it.

#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class ConnectionProtocolKind { sftp, awsS3, cloudflareR2, s3Compatible };

inline constexpr std::array<ConnectionProtocolKind, 4> allConnectionProtocolKinds{
    ConnectionProtocolKind::sftp, ConnectionProtocolKind::awsS3, ConnectionProtocolKind::cloudflareR2,
    ConnectionProtocolKind::s3Compatible};

// The persisted value, which is also the kind's identity.
std::string_view rawValue(ConnectionProtocolKind kind);
std::optional<ConnectionProtocolKind> connectionProtocolKindFromRawValue(std::string_view value);
// Only the S3-compatible label is translated; the product names read the same everywhere.
std::string label(ConnectionProtocolKind kind, std::optional<VaelLanguage> language = std::nullopt);
std::string_view symbolName(ConnectionProtocolKind kind);
bool isObjectStorage(ConnectionProtocolKind kind);

enum class SFTPAuthMethod { sshKey, password, sshAgent };

inline constexpr std::array<SFTPAuthMethod, 3> allSFTPAuthMethods{
    SFTPAuthMethod::sshKey, SFTPAuthMethod::password, SFTPAuthMethod::sshAgent};

std::string_view rawValue(SFTPAuthMethod method);
std::optional<SFTPAuthMethod> sftpAuthMethodFromRawValue(std::string_view value);

struct ConnectionProfile {
    Uuid id;
    std::string name;
    ConnectionProtocolKind kind = ConnectionProtocolKind::sftp;
    std::string host;
    std::int64_t port = 22;
    std::string username;
    SFTPAuthMethod sftpAuthMethod = SFTPAuthMethod::sshKey;
    std::optional<std::string> privateKeyPath;
    std::string initialRemotePath;
    std::string endpointURL;
    std::string region;
    std::string bucket;
    std::string accessKeyID;
    std::string cloudflareAccountID;
    bool usePathStyleAddressing = false;

    // Base URL of the object store; empty for SFTP and when nothing can be formed.
    std::string resolvedObjectStorageEndpoint() const;
    // `region` as stored, else "auto" for R2 and "us-east-1" for the rest.
    std::string resolvedSigningRegion() const;
    std::string summarySubtitle() const;

    bool operator==(const ConnectionProfile&) const = default;
};

// What one pane shows: the local file system or the endpoint of a saved profile.
class PaneEndpoint {
public:
    PaneEndpoint() = default;  // local
    static PaneEndpoint local() { return PaneEndpoint(); }
    static PaneEndpoint remote(Uuid profileID) { return PaneEndpoint(profileID); }

    bool isLocal() const { return !profileID_; }
    // The profile of a remote pane; nullopt for the local one.
    const std::optional<Uuid>& profileID() const { return profileID_; }

    bool operator==(const PaneEndpoint&) const = default;

private:
    explicit PaneEndpoint(Uuid profileID) : profileID_(profileID) {}
    std::optional<Uuid> profileID_;
};

// JSON forms (nlohmann ADL). Decoding failures throw JsonDecodeError.
void to_json(nlohmann::json& j, ConnectionProtocolKind kind);
void from_json(const nlohmann::json& j, ConnectionProtocolKind& kind);
void to_json(nlohmann::json& j, SFTPAuthMethod method);
void from_json(const nlohmann::json& j, SFTPAuthMethod& method);
void to_json(nlohmann::json& j, const ConnectionProfile& profile);
void from_json(const nlohmann::json& j, ConnectionProfile& profile);
void to_json(nlohmann::json& j, const PaneEndpoint& endpoint);
void from_json(const nlohmann::json& j, PaneEndpoint& endpoint);

}  // namespace vael

template <>
struct std::hash<vael::ConnectionProfile> {
    std::size_t operator()(const vael::ConnectionProfile& p) const noexcept;
};

template <>
struct std::hash<vael::PaneEndpoint> {
    std::size_t operator()(const vael::PaneEndpoint& e) const noexcept {
        // The case is part of the hash: 0 for local, 1 for remote followed by the profile id.
        if (e.isLocal()) return 0;
        return 1 + 31 * std::hash<vael::Uuid>{}(*e.profileID());
    }
};

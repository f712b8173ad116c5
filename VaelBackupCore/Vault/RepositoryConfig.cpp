/*
 * Maps a vault's configuration to and from a JSON object, with the same key names spelled out in
 * both directions. A field added to the struct has to be added to both functions, or its value is
 * lost on the way through.
 */
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include "VaelKit/Core/Json.hpp"

namespace vael {

RepositoryConfig RepositoryConfig::fromJson(const Json& o) {
    json::object(o, "RepositoryConfig");
    RepositoryConfig c;
    // The struct's defaults, such as 210000 iterations, serve configurations built in code; here
    // each required key overwrites its default.
    c.formatVersion = json::required<std::int64_t>(o, "formatVersion");
    c.repositoryID = json::required<Uuid>(o, "repositoryID");
    c.createdAt = json::required<Date>(o, "createdAt");
    c.encryptionEnabled = json::required<bool>(o, "encryptionEnabled");
    c.kdfSaltBase64 = json::optional<std::string>(o, "kdfSaltBase64");
    c.kdfIterations = json::required<std::int64_t>(o, "kdfIterations");
    c.wrappedMasterKeyBase64 = json::optional<std::string>(o, "wrappedMasterKeyBase64");
    c.recoveryWrappedKeyBase64 = json::optional<std::string>(o, "recoveryWrappedKeyBase64");
    c.chunkerMinBytes = json::required<std::int64_t>(o, "chunkerMinBytes");
    c.chunkerAverageBytes = json::required<std::int64_t>(o, "chunkerAverageBytes");
    c.chunkerMaxBytes = json::required<std::int64_t>(o, "chunkerMaxBytes");
    return c;
}

Json RepositoryConfig::toJson() const {
    Json o{
        {"formatVersion", formatVersion},
        {"repositoryID", repositoryID.string()},
        {"createdAt", json::date(createdAt)},
        {"encryptionEnabled", encryptionEnabled},
        {"kdfIterations", kdfIterations},
        {"chunkerMinBytes", chunkerMinBytes},
        {"chunkerAverageBytes", chunkerAverageBytes},
        {"chunkerMaxBytes", chunkerMaxBytes},
    };
    // An unset optional leaves its key out instead of writing null, matching the `json::optional`
    // reads in `fromJson`.
    if (kdfSaltBase64) o["kdfSaltBase64"] = *kdfSaltBase64;
    if (wrappedMasterKeyBase64) o["wrappedMasterKeyBase64"] = *wrappedMasterKeyBase64;
    if (recoveryWrappedKeyBase64) o["recoveryWrappedKeyBase64"] = *recoveryWrappedKeyBase64;
    return o;
}

}  // namespace vael

#pragma once
// A vault's plain configuration. It holds no key in the clear: the two wrapped master keys are
// AES-GCM ciphertext bound to `repositoryID`.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vael {

struct RepositoryConfig {
    std::int64_t formatVersion = 1;
    Uuid repositoryID{};
    Date createdAt{};
    bool encryptionEnabled = false;
    std::optional<std::string> kdfSaltBase64{};
    std::int64_t kdfIterations = 210000;
    std::optional<std::string> wrappedMasterKeyBase64{};
    std::optional<std::string> recoveryWrappedKeyBase64{};
    std::int64_t chunkerMinBytes = 65536;
    std::int64_t chunkerAverageBytes = 262144;
    std::int64_t chunkerMaxBytes = 1048576;

    // Every key but the three optional ones is required; nothing is clamped or checked here.
    static RepositoryConfig fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;

    bool operator==(const RepositoryConfig&) const = default;
};

}  // namespace vael

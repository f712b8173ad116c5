#pragma once
// The secret of a saved connection profile (an SFTP password or an object store's secret access
// key), kept in the keychain store under one service with the profile's UUID as the account.

#include "VaelKit/Core/Uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vael::BeamCredentialStore {

inline constexpr std::string_view service = "com.zantheron.vaelbeam.credentials";

// Stores the secret, or removes the stored one when `secret` is empty. Throws VaelKeychainError.
void saveSecret(std::string_view secret, const Uuid& profileID);
std::optional<std::string> loadSecret(const Uuid& profileID);
void deleteSecret(const Uuid& profileID);

}  // namespace vael::BeamCredentialStore

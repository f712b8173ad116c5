#include "VaelBeamCore/Credentials/BeamCredentialStore.hpp"

#include "VaelKit/Secrets/VaelKeychainStore.hpp"

namespace vael::BeamCredentialStore {

void saveSecret(std::string_view secret, const Uuid& profileID) {
    // An empty secret is never stored: saving one erases the earlier secret instead.
    if (secret.empty())
        VaelKeychainStore::remove(service, profileID.string());
    else
        VaelKeychainStore::save(secret, service, profileID.string());
}

std::optional<std::string> loadSecret(const Uuid& profileID) {
    return VaelKeychainStore::load(service, profileID.string());
}

void deleteSecret(const Uuid& profileID) { VaelKeychainStore::remove(service, profileID.string()); }

}  // namespace vael::BeamCredentialStore

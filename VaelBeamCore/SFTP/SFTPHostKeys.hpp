#pragma once
// The host keys SFTP connections check a server against, as the user meets them when a server's
// key has changed: the fingerprints of the keys recorded for a host, and, once the user has
// compared them with the one the server shows and chosen to trust it, the replacement of the
// recorded keys by that one. ssh itself keeps refusing a changed key (SFTPStorageProvider).

#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::SFTPHostKeys {

// The SHA-256 fingerprint of a public key in its known-hosts form (the base64 after the key's
// type), written as ssh writes it: "SHA256:" and the unpadded base64 of the digest. Nothing for
// text that is not base64.
std::optional<std::string> fingerprintOf(std::string_view keyBase64);

// The fingerprints of the keys `file` records for `knownHostsName` ("nas", "[nas]:2222"), hashed
// names included, in the file's order; none when the file or the tool cannot be read.
std::vector<std::string> recordedFingerprints(const std::filesystem::path& file, const std::string& knownHostsName,
                                              std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

// Trusts the key `host` shows now on `port` in place of the keys recorded for it, once the user has
// seen its fingerprint: asks the server for its keys (ssh-keyscan), takes the one whose
// fingerprint is `offer.fingerprint`, removes the host's keys from `recordedIn` (the file ssh
// named; ssh-keygen keeps a ".old" copy of it) and from `ownFile`, and records the key in
// `ownFile`. A server that no longer shows that key is refused with BeamError::hostKeyChanged,
// and nothing is changed.
void trustOfferedKey(const std::string& host, int port, const BeamHostKeyOffer& offer,
                     const std::filesystem::path& recordedIn, const std::filesystem::path& ownFile,
                     std::shared_ptr<VaelProcessLauncher> launcher = nullptr);

}  // namespace vael::SFTPHostKeys

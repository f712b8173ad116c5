#pragma once
// Short text secrets (passphrases, passwords, access keys) kept as generic-password items
// addressed by a service and an account name. The store knows no names of its own: callers pass
// both. The real store is the Secret Service; unit tests may swap in an in-memory backend.

#include "Platform/SecretService.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// The error a failed save throws.
using VaelKeychainError = platform::SecretServiceError;

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    // Replaces the value for the pair, or creates it; throws on failure.
    virtual void save(std::string_view secret, std::string_view service, std::string_view account) = 0;
    virtual std::optional<std::string> load(std::string_view service, std::string_view account) = 0;
    virtual void remove(std::string_view service, std::string_view account) = 0;
    virtual bool exists(std::string_view service, std::string_view account) = 0;
};

namespace VaelKeychainStore {

// Stores the secret's UTF-8 bytes for the pair, replacing an earlier value in place, so that a
// failed save leaves the earlier value readable. Throws VaelKeychainError.
void save(std::string_view secret, std::string_view service, std::string_view account);

// The stored secret, or nothing on any failure (missing, locked, not UTF-8, no service).
std::optional<std::string> load(std::string_view service, std::string_view account);

// Removes the pair's item; a missing item or any failure is ignored.
void remove(std::string_view service, std::string_view account);

// Whether a readable item exists for the pair, without reading the secret, showing a prompt or
// unlocking anything.
bool exists(std::string_view service, std::string_view account);

// Process-wide replacement of the backend; nullptr restores the Secret Service.
void setBackendForTesting(std::shared_ptr<SecretBackend> backend);

// A fresh, empty, thread-safe store held in memory.
std::shared_ptr<SecretBackend> makeInMemoryBackend();

}  // namespace VaelKeychainStore
}  // namespace vael

/*
 * Saves and fetches secrets by service and account through one process-wide backend that can be
 * swapped. Each call takes the current backend and forwards to it; save lets errors through, while
 * load, remove and exists turn any exception into an empty result. The default backend passes
 * everything on to the platform's Secret Service, the other keeps a map under a mutex.
 */
#include "VaelKit/Secrets/VaelKeychainStore.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace vael {
namespace {

class SecretServiceBackend final : public SecretBackend {
public:
    void save(std::string_view secret, std::string_view service, std::string_view account) override {
        platform::SecretService::store(secret, service, account);
    }
    std::optional<std::string> load(std::string_view service, std::string_view account) override {
        return platform::SecretService::lookup(service, account);
    }
    void remove(std::string_view service, std::string_view account) override {
        platform::SecretService::clear(service, account);
    }
    bool exists(std::string_view service, std::string_view account) override {
        return platform::SecretService::contains(service, account);
    }
};

class InMemoryBackend final : public SecretBackend {
public:
    void save(std::string_view secret, std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        items_[key(service, account)] = std::string(secret);
    }
    std::optional<std::string> load(std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        auto it = items_.find(key(service, account));
        if (it == items_.end()) return std::nullopt;
        // A copy made under the lock, so a later save or remove can't change what the caller
        // holds.
        return it->second;
    }
    void remove(std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        items_.erase(key(service, account));
    }
    bool exists(std::string_view service, std::string_view account) override {
        std::lock_guard guard(lock_);
        return items_.contains(key(service, account));
    }

private:
    // A pair and not one joined string, so that ("a", "bc") and ("ab", "c") stay different items.
    static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
        return {std::string(service), std::string(account)};
    }
    std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

// Guards only the pointer below, not the calls made through it, so a slow lookup doesn't hold up
// other threads here.
std::mutex g_backendLock;
std::shared_ptr<SecretBackend> g_backend;

std::shared_ptr<SecretBackend> backend() {
    std::lock_guard guard(g_backendLock);
    // Created on first use, and again after setBackendForTesting(nullptr). The caller gets its own
    // reference, which keeps the backend alive if it is replaced during a call.
    if (!g_backend) g_backend = std::make_shared<SecretServiceBackend>();
    return g_backend;
}

}  // namespace

namespace VaelKeychainStore {

void save(std::string_view secret, std::string_view service, std::string_view account) {
    backend()->save(secret, service, account);
}

std::optional<std::string> load(std::string_view service, std::string_view account) {
    try {
        return backend()->load(service, account);
    } catch (...) {
        return std::nullopt;
    }
}

void remove(std::string_view service, std::string_view account) {
    try {
        backend()->remove(service, account);
    } catch (...) {
    }
}

bool exists(std::string_view service, std::string_view account) {
    try {
        return backend()->exists(service, account);
    } catch (...) {
        // A failure also gives false, so false doesn't prove that the item is missing.
        return false;
    }
}

void setBackendForTesting(std::shared_ptr<SecretBackend> replacement) {
    std::lock_guard guard(g_backendLock);
    g_backend = std::move(replacement);
}

std::shared_ptr<SecretBackend> makeInMemoryBackend() { return std::make_shared<InMemoryBackend>(); }

}  // namespace VaelKeychainStore
}  // namespace vael

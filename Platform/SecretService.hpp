#pragma once
// Generic-password items on the freedesktop Secret Service (GNOME Keyring, KeePassXC, KWallet),
// through libsecret. An item is addressed by two attributes, "service" and "account".
//
// Nothing here ever waits for a user: a locked collection or a missing session bus gives "no
// secret" (or a failed store) at once, and every D-Bus call has a short timeout, unless the
// program has allowed prompts for itself (only an interactive desktop program should).

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vael::platform {

// A failed store. `domain` and `code` are the GLib error's (for example the Secret Service's
// "is locked" or a D-Bus error); what() is its message.
class SecretServiceError : public std::runtime_error {
public:
    SecretServiceError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

namespace SecretService {

// Creates the item or replaces the value of the existing one in place, in the default
// collection. Throws SecretServiceError; a failure leaves any earlier value untouched.
void store(std::string_view secret, std::string_view service, std::string_view account);

// The value of an unlocked item as UTF-8 text; nothing on any failure or when the bytes are not UTF-8.
std::optional<std::string> lookup(std::string_view service, std::string_view account);

// Whether secrets can be read at all: the service answers on the session bus and its default
// collection exists and is unlocked. Unlocks nothing, shows no prompt.
bool isUsable();

// Deletes every item for the pair; errors are ignored.
void clear(std::string_view service, std::string_view account);

// Whether an unlocked item exists for the pair, found without reading its value and without
// unlocking anything (a locked item counts as absent).
bool contains(std::string_view service, std::string_view account);

// Called with the D-Bus object path of each item `store` has written, before the older items for
// the pair are removed: tests play a provider that adds attributes of its own. nullptr removes it.
void setStoreObserverForTesting(std::function<void(const std::string& itemPath)> observer);

// Whether the Secret Service may show an unlock prompt to the user; off unless the program
// turns it on. Process-wide.
void setPromptsAllowed(bool allowed);
bool promptsAllowed();

}  // namespace SecretService
}  // namespace vael::platform

#pragma once
// What the typed errors of every library share: a message in the user's language. A typed error
// derives from this beside its std::exception base, whose what() stays English, so a program that
// catches std::exception asks any error for the user's text in one way.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <exception>
#include <optional>
#include <string>

namespace vael {

class VaelError {
public:
    // The message in `language`, or in the interface language now when none is given.
    virtual std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const = 0;

protected:
    VaelError() = default;
    VaelError(const VaelError&) = default;
    VaelError& operator=(const VaelError&) = default;
    ~VaelError() = default;
};

// The text of `error` for the user: a typed error's localized description, what() of any other.
std::string localizedDescription(const std::exception& error, std::optional<VaelLanguage> language = std::nullopt);

}  // namespace vael

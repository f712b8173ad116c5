#pragma once

#include "VaelKit/Localization/VaelError.hpp"

#include <exception>

namespace vael {

// The library's one form of cancellation: thrown when a stop was requested on the token given to
// a long operation, whichever of its threads notices the stop. It is not a BackupError: callers
// tell an abandoned run apart from a failed one by this type. (A pause gate that is cancelled is
// another matter, BackupError::cancelled: the run was refused rather than abandoned.)
class OperationCancelled : public std::exception, public VaelError {
public:
    const char* what() const noexcept override { return "Operation cancelled."; }
    std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const override;
};

// Whether an operation ended with `error` because it was stopped (its stop was asked for, or the
// pause gate it waited in was cancelled) rather than because it failed.
bool isOperationStop(const std::exception& error);

}  // namespace vael

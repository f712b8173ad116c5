#pragma once

#include <exception>

namespace vael {

// Thrown when a stop was requested on the token given to a long operation. It is not a
// BackupError: callers tell an abandoned run apart from a failed one by this type.
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "Operation cancelled."; }
};

}  // namespace vael

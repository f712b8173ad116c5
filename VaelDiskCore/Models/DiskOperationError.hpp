/*
 * Declares an exception that keeps its kind and raw parts, so a handler can branch on the data
 * instead of parsing a message. Objects come from the static factories, since the constructor is
 * private. The accessors are read-only, and those that a kind does not use return empty or zero
 * values.
 */
#pragma once
// The disk library's single error type. The message is chosen in the interface language each
// time it is read; what() gives the English text.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

namespace vael {

// Can be caught as std::runtime_error, where only what() is available, or as VaelError, which
// offers the localised text.
class DiskOperationError : public std::runtime_error, public VaelError {
public:
    // Decides which accessors carry data: a mount failure has an identifier and a reason, while
    // insufficientDiskSpace has only the two byte counts.
    enum class Kind {
        invalidDiskIdentifier,
        ejectFailed,
        mountFailed,
        unsafeFlashTarget,
        insufficientDiskSpace,
        vaultOperationFailed,
    };

    static DiskOperationError invalidDiskIdentifier(std::string identifier);
    static DiskOperationError ejectFailed(std::string identifier, std::string reason);
    static DiskOperationError mountFailed(std::string identifier, std::string reason);
    static DiskOperationError unsafeFlashTarget(std::vector<std::string> reasons);
    static DiskOperationError insufficientDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes);
    static DiskOperationError vaultOperationFailed(std::string message);

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    const std::string& reason() const { return text_; }  // eject/mount reason, or the vault message
    const std::vector<std::string>& reasons() const { return reasons_; }
    std::int64_t requiredBytes() const { return requiredBytes_; }
    std::int64_t availableBytes() const { return availableBytes_; }

    // nullopt: the interface language now.
    std::string localizedDescription(std::optional<VaelLanguage> language = std::nullopt) const override;

    bool operator==(const DiskOperationError& other) const;

private:
    // Takes the parts of every kind at once; the factories are what keep unused ones empty.
    DiskOperationError(Kind kind, std::string identifier, std::string text, std::vector<std::string> reasons,
                       std::int64_t requiredBytes, std::int64_t availableBytes);

    Kind kind_;
    std::string identifier_;
    std::string text_;
    std::vector<std::string> reasons_;
    std::int64_t requiredBytes_ = 0;
    std::int64_t availableBytes_ = 0;
};

}  // namespace vael

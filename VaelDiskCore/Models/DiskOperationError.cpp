/*
 * Builds each kind of disk error through a named factory and turns its stored parts into a
 * sentence on demand. The factories fill only the values their kind uses and leave the rest empty
 * or zero. The constructor then renders the English sentence once for what(), while
 * localizedDescription composes its text anew from the same fields at each call. Equality looks at
 * those fields, not at the rendered text.
 */
#include "VaelDiskCore/Models/DiskOperationError.hpp"

#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <utility>

namespace vael {
namespace {

std::string joinReasons(const std::vector<std::string>& reasons) {
    std::string out;
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i) out += " \u00B7 ";
        out += reasons[i];
    }
    return out;
}

}  // namespace

DiskOperationError::DiskOperationError(Kind kind, std::string identifier, std::string text,
                                       std::vector<std::string> reasons, std::int64_t requiredBytes,
                                       std::int64_t availableBytes)
    : std::runtime_error(""),
      kind_(kind),
      identifier_(std::move(identifier)),
      text_(std::move(text)),
      reasons_(std::move(reasons)),
      requiredBytes_(requiredBytes),
      availableBytes_(availableBytes) {
    // The base class is constructed before the members, so it starts with an empty message and is
    // replaced here, once the fields that localizedDescription reads are set. Called from the
    // constructor, the virtual call resolves to this class's version.
    static_cast<std::runtime_error&>(*this) = std::runtime_error(localizedDescription(VaelLanguage::en));
}

DiskOperationError DiskOperationError::invalidDiskIdentifier(std::string identifier) {
    return {Kind::invalidDiskIdentifier, std::move(identifier), {}, {}, 0, 0};
}
DiskOperationError DiskOperationError::ejectFailed(std::string identifier, std::string reason) {
    return {Kind::ejectFailed, std::move(identifier), std::move(reason), {}, 0, 0};
}
DiskOperationError DiskOperationError::mountFailed(std::string identifier, std::string reason) {
    return {Kind::mountFailed, std::move(identifier), std::move(reason), {}, 0, 0};
}
DiskOperationError DiskOperationError::unsafeFlashTarget(std::vector<std::string> reasons) {
    // The reasons become the whole message, with no sentence added around them.
    return {Kind::unsafeFlashTarget, {}, {}, std::move(reasons), 0, 0};
}
DiskOperationError DiskOperationError::insufficientDiskSpace(std::int64_t requiredBytes,
                                                             std::int64_t availableBytes) {
    return {Kind::insufficientDiskSpace, {}, {}, {}, requiredBytes, availableBytes};
}
DiskOperationError DiskOperationError::vaultOperationFailed(std::string message) {
    return {Kind::vaultOperationFailed, {}, std::move(message), {}, 0, 0};
}

std::string DiskOperationError::localizedDescription(std::optional<VaelLanguage> language) const {
    // Each language gets a complete sentence instead of joined fragments, because word order
    // differs: the Turkish eject and mount texts begin with the identifier.
    switch (kind_) {
        case Kind::invalidDiskIdentifier:
            return vaelText("Invalid disk identifier: " + identifier_, "Geçersiz disk kimliği: " + identifier_,
                            std::nullopt, language);
        case Kind::ejectFailed:
            return vaelText("Could not eject " + identifier_ + ": " + text_,
                            identifier_ + " çıkarılamadı: " + text_, std::nullopt, language);
        case Kind::mountFailed:
            return vaelText("Could not mount " + identifier_ + ": " + text_,
                            identifier_ + " bağlanamadı: " + text_, std::nullopt, language);
        case Kind::unsafeFlashTarget:
            // Returned as supplied, so the language argument has no effect for this kind. The same
            // is true of the vault message at the end.
            return joinReasons(reasons_);
        case Kind::insufficientDiskSpace: {
            const std::string required = VaelByteFormatter::format(requiredBytes_);
            const std::string available = VaelByteFormatter::format(availableBytes_);
            return vaelText("Insufficient free space (need " + required + ", available " + available + ").",
                            "Yetersiz boş alan (gerekli " + required + ", mevcut " + available + ").",
                            std::nullopt, language);
        }
        case Kind::vaultOperationFailed:
            break;
    }
    return text_;
}

// Compares the exact byte counts, so two errors can differ even when their formatted sizes read
// alike. Reasons must match in order as well.
bool DiskOperationError::operator==(const DiskOperationError& other) const {
    return kind_ == other.kind_ && identifier_ == other.identifier_ && text_ == other.text_ &&
           reasons_ == other.reasons_ && requiredBytes_ == other.requiredBytes_ &&
           availableBytes_ == other.availableBytes_;
}

}  // namespace vael

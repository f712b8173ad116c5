#pragma once
// The records the feedback screens share: what a note is about, an attached screenshot, the
// site's receipt, and the ways a submission fails.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vael {

enum class VaelFeedbackKind { bug, feature, newApp, general };

// In declaration order.
const std::array<VaelFeedbackKind, 4>& allFeedbackKinds();
std::string_view rawValue(VaelFeedbackKind kind);  // "bug", "feature", "new_app", "general"; also the id
// Exactly one of the four raw values (case-sensitive).
std::optional<VaelFeedbackKind> feedbackKindFromRawValue(std::string_view raw);
// The symbol's name in the kit's symbol set: "ladybug.fill", "sparkles", ...
std::string_view symbolName(VaelFeedbackKind kind);
std::string title(VaelFeedbackKind kind, VaelLanguage language);  // "Bug Report" / "Hata Bildirimi", ...

struct VaelFeedbackScreenshot {
    Uuid id;
    std::string filename;  // sent with the attachment
    std::string mimeType;  // sent with the attachment, e.g. "image/png"
    Bytes data;            // sent unchanged

    // The size of `data` in decimal units ("1.5 MB").
    std::string formattedSize() const;

    bool operator==(const VaelFeedbackScreenshot&) const = default;
};

struct VaelFeedbackReceipt {
    std::string referenceCode;
    std::int64_t attachmentsCount = 0;
    std::string message;

    bool operator==(const VaelFeedbackReceipt&) const = default;
};

class VaelFeedbackError : public std::exception {
public:
    enum class Case {
        tooManyScreenshots,
        screenshotTooLarge,
        serverRejected,
        networkFailure,
        invalidEndpoint,
        invalidEmail,
        messageTooShort,
    };

    static VaelFeedbackError tooManyScreenshots(std::int64_t max);
    static VaelFeedbackError screenshotTooLarge(std::int64_t maxMB);
    static VaelFeedbackError serverRejected(std::string text);
    static VaelFeedbackError networkFailure(std::string reason);
    static VaelFeedbackError invalidEndpoint();
    static VaelFeedbackError invalidEmail();
    static VaelFeedbackError messageTooShort();

    Case errorCase() const { return case_; }
    std::int64_t limit() const { return limit_; }            // max or maxMB
    const std::string& detail() const { return detail_; }    // the site's text or the failure's reason

    // The sentence in `language`; the interface language current at the call when nullopt. A
    // site's rejection text is shown as it came, in every language.
    std::string errorDescription(std::optional<VaelLanguage> language = std::nullopt) const;
    const char* what() const noexcept override { return english_.c_str(); }

    bool operator==(const VaelFeedbackError& other) const {
        return case_ == other.case_ && limit_ == other.limit_ && detail_ == other.detail_;
    }

private:
    explicit VaelFeedbackError(Case c, std::int64_t limit = 0, std::string detail = {});
    std::pair<std::string, std::string> englishAndTurkish() const;

    Case case_;
    std::int64_t limit_;
    std::string detail_;
    std::string english_;
};

}  // namespace vael

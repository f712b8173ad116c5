#pragma once
// The part of the feedback client that reaches the maker's web feedback form: where the feedback
// site is, how an application and the system describe themselves to it, and the prefilled form
// address opened in the default browser.

#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class VaelFeedbackKind { bug, feature, newApp, general };

std::string_view rawValue(VaelFeedbackKind kind);  // "bug", "feature", "new_app", "general"

namespace VaelFeedbackService {

// The maker's feedback site: a secure origin with no path and no trailing slash.
inline constexpr std::string_view defaultBaseURL = "https://feedback.zantheron.com";
inline constexpr std::string_view baseURLEnvironmentVariable = "ZANTHERON_FEEDBACK_BASE_URL";
inline constexpr std::string_view baseURLDefaultsKey = "com.zantheron.feedbackBaseURL";

// The first non-blank of the override, the environment variable and the user default, trimmed
// and stripped of "/" at both ends; defaultBaseURL when none is set.
std::string resolvedBaseURL(std::optional<std::string_view> override);
// Lower-cased, keeping only letters, marks and numbers of any script; may be empty.
std::string normalizedAppSlug(std::string_view appName);
// The running system, e.g. "Linux 6.1.0-18-amd64 (x86_64)".
std::string currentOSDescription();

// The prefilled web form address, or nullopt when the site address does not form a URL.
std::optional<std::string> webFeedbackURL(std::string_view appName, const VaelAppVersion& version,
                                          VaelFeedbackKind kind, VaelLanguage language,
                                          std::optional<std::string_view> baseURL);
// Opens webFeedbackURL in the default browser; does nothing when there is no address.
void openInBrowser(std::string_view appName, const VaelAppVersion& version, VaelFeedbackKind kind,
                   VaelLanguage language, std::optional<std::string_view> baseURL);

}  // namespace VaelFeedbackService
}  // namespace vael

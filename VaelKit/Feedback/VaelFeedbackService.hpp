#pragma once
// The kit's feedback client: where the maker's feedback site is, how an application and the
// system describe themselves to it, the upload of one note with its screenshots as a single
// multipart POST, and the prefilled web form opened in the default browser. Nothing is kept
// between calls; the address sources are read afresh each time.
//
// Personal data (an e-mail address, screenshots) goes only to an https address, or to http on
// this machine's loopback: an address override naming anything else is no address at all.

#include "VaelKit/Core/Bytes.hpp"
#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael {

namespace VaelFeedbackService {

// The maker's feedback site: a secure origin with no path and no trailing slash.
inline constexpr std::string_view defaultBaseURL = "https://feedback.zantheron.com";
inline constexpr std::string_view baseURLEnvironmentVariable = "ZANTHERON_FEEDBACK_BASE_URL";
inline constexpr std::string_view baseURLDefaultsKey = "com.zantheron.feedbackBaseURL";
inline constexpr std::string_view uploadPath = "/api/v1/feedback";
inline constexpr std::int64_t maxScreenshots = 5;
inline constexpr std::int64_t maxScreenshotBytes = 5242880;  // 5 MiB; exactly this many is allowed

// The first non-blank of the override, the environment variable and the user default, trimmed
// and stripped of "/" at both ends; defaultBaseURL when none is set.
std::string resolvedBaseURL(std::optional<std::string_view> override);
// Lower-cased, keeping only letters, marks and numbers of any script; may be empty.
std::string normalizedAppSlug(std::string_view appName);
// The running system, e.g. "Linux 6.1.0-18-amd64 (x86_64)".
std::string currentOSDescription();
// The running program's name: the bundle's display name, its name, then the process's name, the
// first that is not blank, trimmed; `fallback` unchanged when none is.
std::string resolvedCurrentAppName(const VaelBundle& bundle, std::string_view fallback);

// The client uploads go through by default: 25 s to connect, and 25 s without a byte moving ends
// a transfer.
const HttpSession& sharedSession();

// Sends one note: checks it (e-mail address, message length, screenshot count and sizes, site
// address, in that order, before anything is sent), posts it once and waits for the answer.
// Blocking; run it away from the GUI thread. Every failure is a VaelFeedbackError; a stop
// request ends the wait as a network failure.
VaelFeedbackReceipt submit(std::string_view appName, const VaelAppVersion& version, VaelFeedbackKind kind,
                           std::string_view email, std::string_view senderName, std::string_view subject,
                           std::string_view message, const std::vector<VaelFeedbackScreenshot>& screenshots,
                           VaelLanguage language, std::optional<std::string_view> baseURL,
                           const HttpSession& session = sharedSession(), std::stop_token stop = {});

using FormField = std::pair<std::string, std::string>;
// The request body: each field with a value, then each screenshot, then the closing boundary;
// every line ends in CR LF. File names lose double quotes, CR and LF; content types lose every
// control character (an empty one is sent as application/octet-stream).
Bytes buildMultipartBody(std::string_view boundary, const std::vector<FormField>& fields,
                         const std::vector<VaelFeedbackScreenshot>& screenshots);

// The site's answer: a 2xx status is a receipt, its missing parts filled in (the reference
// "VAEL-FB-OK", the number of screenshots sent, a thank-you in `language`); any other status
// throws serverRejected with the site's message, else "HTTP <status>".
VaelFeedbackReceipt receiptFromAnswer(long status, ByteView body, std::int64_t screenshotsSent, VaelLanguage language);

// The prefilled web form address, or nullopt when the site address does not form a URL or is
// neither https nor loopback http.
std::optional<std::string> webFeedbackURL(std::string_view appName, const VaelAppVersion& version,
                                          VaelFeedbackKind kind, VaelLanguage language,
                                          std::optional<std::string_view> baseURL);
// Opens webFeedbackURL in the default browser; does nothing when there is no address.
void openInBrowser(std::string_view appName, const VaelAppVersion& version, VaelFeedbackKind kind,
                   VaelLanguage language, std::optional<std::string_view> baseURL);

}  // namespace VaelFeedbackService
}  // namespace vael

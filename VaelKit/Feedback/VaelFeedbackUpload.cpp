// The upload of one note: its checks, its multipart body and the reading of the site's answer.

#include "Platform/SystemLog.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace vael::VaelFeedbackService {
namespace {

constexpr std::string_view kBoundaryPrefix = "VaelFeedback-";
// Stands in the receipt when the site accepts a note without giving a reference code.
constexpr std::string_view kFallbackReference = "VAEL-FB-OK";
// The site answers with a small JSON document; anything longer is cut and read as no document.
constexpr std::int64_t kMaxAnswerBytes = 1 << 20;
constexpr std::int64_t kMinimumEmailLength = 5;
// The sentence of messageTooShort spells out "10" in both languages, so a change here needs the
// same change there.
constexpr std::int64_t kMinimumMessageLength = 10;
constexpr std::int64_t kMinimumSubjectLength = 3;

// The cast matters where char is signed: the bytes of "é" would be negative, compare below 0x20
// and be stripped.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string withoutControlCharacters(std::string_view text) {
    std::string out(text);
    std::erase_if(out, isControl);
    return out;
}

// A content type goes into a part's header line, where a line break would start a header of the
// sender's choosing.
std::string partContentType(std::string_view mimeType) {
    std::string type = withoutControlCharacters(mimeType);
    // Tested after stripping, so a type made only of control characters also gets the fallback.
    return type.empty() ? std::string("application/octet-stream") : type;
}

// The name is placed between double quotes in a header line: a quote inside would end it early,
// and a line break would end the header. Other characters, including non-ASCII ones, stay.
std::string partFilename(std::string_view filename) {
    std::string name(filename);
    std::erase_if(name, [](char c) { return c == '"' || c == '\r' || c == '\n'; });
    return name;
}

bool isPlausibleEmail(const std::string& trimmed) {
    return trimmed.find('@') != std::string::npos && trimmed.find('.') != std::string::npos &&
           text::graphemeCount(trimmed) >= kMinimumEmailLength;
}

// The checks of a note, in the order their errors are reported.
void validate(const std::string& email, const std::string& message,
              const std::vector<VaelFeedbackScreenshot>& screenshots) {
    if (!isPlausibleEmail(email)) throw VaelFeedbackError::invalidEmail();
    // Counts characters as a reader sees them, not bytes, so an emoji made of several code points
    // counts once.
    if (text::graphemeCount(message) < kMinimumMessageLength) throw VaelFeedbackError::messageTooShort();
    if (std::int64_t(screenshots.size()) > maxScreenshots) throw VaelFeedbackError::tooManyScreenshots(maxScreenshots);
    // The first screenshot over the limit ends the check. The error wants megabytes: 5242880 /
    // 1048576 gives 5, and this division is exact only while the limit is a whole number of MiB.
    for (const auto& screenshot : screenshots)
        if (std::int64_t(screenshot.data.size()) > maxScreenshotBytes)
            throw VaelFeedbackError::screenshotTooLarge(maxScreenshotBytes / (1024 * 1024));
}

std::optional<nlohmann::json> jsonObject(ByteView body) {
    // The last argument turns exceptions off: malformed or empty input comes back as a discarded
    // value instead of a throw.
    nlohmann::json document = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    // Valid JSON of another shape, such as an array or a bare string, is refused too, because
    // callers look members up by name.
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    // A member of the wrong type, null included, counts as absent, so the caller's default stays;
    // get() on it would throw.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and is_number_integer() is true for
    // those as well, so this branch has to come first to catch values above the signed range. 3
    // passes, 9223372036854775808 gives nullopt.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    // Fractions end here, and so does 3.0, which the parser holds as floating point.
    return std::nullopt;
}

}  // namespace

const HttpSession& sharedSession() {
    // Built on the first call, with thread-safe initialisation, and then shared by every upload
    // that does not bring its own session.
    static const HttpSession session(HttpSession::Options(std::chrono::seconds(25), std::chrono::seconds(25)));
    return session;
}

// Nothing here searches the content for the boundary, so the caller must pass one that does not
// occur in it. The same string, without the leading dashes, belongs in the request's Content-Type
// header.
Bytes buildMultipartBody(std::string_view boundary, const std::vector<FormField>& fields,
                         const std::vector<VaelFeedbackScreenshot>& screenshots) {
    Bytes body;
    const auto append = [&](std::string_view text) { body.insert(body.end(), text.begin(), text.end()); };
    const auto line = [&](std::string_view text) {
        append(text);
        append("\r\n");
    };
    const std::string delimiter = "--" + std::string(boundary);
    for (const auto& [name, value] : fields) {
        // An empty value leaves out the whole part, so an optional field such as the sender's name
        // is simply not in the request.
        if (value.empty()) continue;
        line(delimiter);
        line("Content-Disposition: form-data; name=\"" + name + "\"");
        // The blank line separates a part's headers from its content; without it the value would
        // be read as a header.
        line("");
        line(value);
    }
    for (const auto& screenshot : screenshots) {
        line(delimiter);
        line("Content-Disposition: form-data; name=\"screenshots[]\"; filename=\"" + partFilename(screenshot.filename) +
             "\"");
        line("Content-Type: " + partContentType(screenshot.mimeType));
        line("");
        // Bytes go in raw. The CR LF after them belongs to the next delimiter, not to the image,
        // so the receiver gets the data at its original length.
        body.insert(body.end(), screenshot.data.begin(), screenshot.data.end());
        append("\r\n");
    }
    // The two trailing dashes mark the end of the body; it is written even when there are no parts
    // at all.
    line(delimiter + "--");
    return body;
}

// The body is parsed once for both outcomes, since a rejection and a receipt may each carry a
// "message".
VaelFeedbackReceipt receiptFromAnswer(long status, ByteView body, std::int64_t screenshotsSent,
                                      VaelLanguage language) {
    const auto object = jsonObject(body);
    if (!isHttpSuccess(status)) {
        if (object)
            if (auto message = stringMember(*object, "message"); message && !message->empty())
                throw VaelFeedbackError::serverRejected(std::move(*message));
        // Used when the body is no JSON object or its message is missing or empty: a 503 with an
        // HTML page reads "HTTP 503".
        throw VaelFeedbackError::serverRejected("HTTP " + std::to_string(status));
    }
    // Starts with every default in place, and the members found below overwrite them one at a
    // time. With two screenshots sent, {"reference_code":"A1"} gives reference A1, a count of 2
    // and the standard thanks.
    VaelFeedbackReceipt receipt{std::string(kFallbackReference), screenshotsSent,
                                vaelText("Thank you! Your feedback has been received.",
                                         "Teşekkürler! Geri bildiriminiz bize ulaştı.", std::nullopt, language)};
    if (!object) {
        // Accepted all the same: the site took the note and only its answer is odd.
        platform::systemLog("com.zantheron.vaelkit", "feedback", platform::SystemLogType::info,
                            "The feedback site accepted a note (HTTP " + std::to_string(status) +
                                ") but its answer is not a JSON object.");
        return receipt;
    }
    if (auto reference = stringMember(*object, "reference_code")) receipt.referenceCode = std::move(*reference);
    if (auto count = integerMember(*object, "attachments_count")) receipt.attachmentsCount = *count;
    if (auto message = stringMember(*object, "message")) receipt.message = std::move(*message);
    return receipt;
}

// Runs in one pass: trim, validate, resolve the address, build the body, send once, read the
// answer. Errors in the user's input surface before any address is looked up, and there is no
// retry.
VaelFeedbackReceipt submit(std::string_view appName, const VaelAppVersion& version, VaelFeedbackKind kind,
                           std::string_view email, std::string_view senderName, std::string_view subject,
                           std::string_view message, const std::vector<VaelFeedbackScreenshot>& screenshots,
                           VaelLanguage language, std::optional<std::string_view> baseURL, const HttpSession& session,
                           std::stop_token stop) {
    // Trimmed once here so that the text being checked is exactly the text being sent.
    const std::string trimmedEmail = text::trimmed(email);
    const std::string trimmedMessage = text::trimmed(message);
    validate(trimmedEmail, trimmedMessage, screenshots);
    const std::string url = resolvedBaseURL(baseURL) + std::string(uploadPath);
    if (!isSecureOrLoopbackURL(url)) throw VaelFeedbackError::invalidEndpoint();

    // A fresh random identifier for each upload makes a clash with bytes inside a screenshot
    // practically impossible.
    const std::string boundary = std::string(kBoundaryPrefix) + Uuid::random().string();
    std::string trimmedSubject = text::trimmed(subject);
    // A blank or very short subject such as "Hi" is replaced by the application name, a dash and
    // the kind's title in the user's language.
    if (text::graphemeCount(trimmedSubject) < kMinimumSubjectLength)
        trimmedSubject = std::string(appName) + " \u2014 " + title(kind, language);
    // The order here is the order in the body. A new-app idea is filed under the fixed slug
    // "new_app", because it concerns no existing program; program_name still tells which
    // application it came from.
    const std::vector<FormField> fields{
        {"type", std::string(rawValue(kind))},
        {"program_slug", kind == VaelFeedbackKind::newApp ? std::string("new_app") : normalizedAppSlug(appName)},
        {"program_name", std::string(appName)},
        {"email", trimmedEmail},
        {"sender_name", text::trimmed(senderName)},
        {"subject", trimmedSubject},
        {"message", trimmedMessage},
        {"app_version", version.shortVersion},
        {"os_info", currentOSDescription()},
        {"locale", std::string(code(language))},
        {"source", "desktop_app"},
    };
    const Bytes body = buildMultipartBody(boundary, fields, screenshots);
    // The boundary in the header must be the one the body was built with. The application name
    // loses its control characters first, so a line break in it cannot begin another header.
    const HttpRequest request{url,
                              "POST",
                              {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                               {"Accept", "application/json"},
                               {"User-Agent", "Zantheron/" + withoutControlCharacters(appName) + " VaelKit"}},
                              HttpBody::bytes(body)};
    HttpSendOptions options;
    // A move within the site is followed; one elsewhere, or down to http, is an answer that
    // accepted nothing.
    options.redirects = HttpRedirects::sameOrigin;
    // Limits how much of an answer is held in memory, here 1 MiB; going over it ends in the
    // responseTooLarge branch below.
    options.maxResponseBytes = kMaxAnswerBytes;
    HttpResponse response;
    try {
        response = session.send(request, options, stop);
    } catch (const HttpError& e) {
        // Only a 2xx answer is bounded: the site took the note, and only its answer is odd.
        if (e.kind() == HttpError::Kind::responseTooLarge)
            return receiptFromAnswer(200, {}, std::int64_t(screenshots.size()), language);
        throw VaelFeedbackError::networkFailure(e.what());
    }
    // HTTP statuses start at 100, so a lower number is no answer from the site and is reported as
    // a network failure, not as a rejection reading "HTTP 0".
    if (response.status < 100) throw VaelFeedbackError::networkFailure("Invalid HTTP response");
    return receiptFromAnswer(response.status, response.body, std::int64_t(screenshots.size()), language);
}

}  // namespace vael::VaelFeedbackService

/*
 * Formats dates for the studio through ICU, letting the locale decide field order, punctuation and
 * clock style. formatStudioDate looks up a formatter by locale and time zone and has makeFormat
 * build it on first use. studioLocaleID picks a locale identifier that fits the interface language
 * and can be passed to it.
 */
#include "VaelBackupApp/Studio/StudioDates.hpp"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <map>
#include <memory>

namespace vael {

namespace {

// ICU's own pattern for the fields, so each locale orders and punctuates them its way.
constexpr char16_t kSkeleton[] = u"dMMMjm";

// Returns null as soon as an ICU step fails. The "j" in the skeleton asks for the locale's
// preferred hour format, so one skeleton serves 12-hour and 24-hour clocks.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const icu::Locale& locale, const std::optional<std::string>& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(kSkeleton), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The format takes ownership of the zone, so nothing deletes it here. ICU answers an unknown
    // ID with a zone that behaves as GMT, not with null.
    if (zone) format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zone)));
    return format;
}

}  // namespace

std::string formatStudioDate(Date date, const std::optional<std::string>& localeID,
                             const std::optional<std::string>& timeZoneID) {
    // Building a pattern generator costs far more than formatting, and lists format many dates.
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    const icu::Locale locale = localeID ? icu::Locale(localeID->c_str()) : icu::Locale::getDefault();
    // For example "en_US|UTC", or "tr_TR|" when no zone is given.
    const std::string key = std::string(locale.getName()) + "|" + timeZoneID.value_or("");
    auto found = formats.find(key);
    // A failed build is kept as null too, so later calls on this thread return empty text without
    // trying again.
    if (found == formats.end()) found = formats.emplace(key, makeFormat(locale, timeZoneID)).first;
    if (!found->second) return {};

    // UDate counts milliseconds since the Unix epoch.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    found->second->format(static_cast<UDate>(millis), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::string studioLocaleID(VaelLanguage language) {
    const icu::Locale process = icu::Locale::getDefault();
    if (matchLanguageTag(process.getName()) == language) return process.getName();
    return localeIdentifier(language);
}

}  // namespace vael

/*
 * Turns an instant into the wall-clock fields that snapshots are bucketed by, using an ICU
 * calendar. Each factory builds one Gregorian calendar from a time zone and a locale, and the
 * object then keeps it for life. `components` sets that shared calendar to the date and reads the
 * fields back, so the two steps run under one lock.
 */
#include "VaelBackupCore/Maintenance/RetentionCalendar.hpp"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vael {

struct RetentionCalendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
    std::mutex mutex;  // an icu::Calendar keeps its current time as state
};

namespace {

std::unique_ptr<icu::Calendar> makeGregorian(icu::TimeZone* zone, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    // Buckets are Gregorian whatever calendar the locale prefers: the keys are year-month-day.
    icu::Locale gregorian(locale);
    gregorian.setKeywordValue("calendar", "gregorian", status);
    // Cleared because ICU calls return at once when handed a failed status: a locale that refuses
    // the keyword would otherwise stop the calendar from being created.
    status = U_ZERO_ERROR;
    // createInstance adopts `zone`, so the callers pass a fresh one and never delete it.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone, gregorian, status));
    if (U_FAILURE(status) || !calendar) throw std::runtime_error("ICU could not create a calendar");
    return calendar;
}

icu::TimeZone* zoneNamed(std::string_view id) {
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), int32_t(id.size()))));
}

// "de_DE.UTF-8@euro" names the ICU locale "de_DE"; "C" and "POSIX" name ICU's own POSIX locale.
icu::Locale userTimeLocale() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        // A variable set to an empty string counts as unset, and the next one is tried.
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX") return icu::Locale("en_US_POSIX");
        return icu::Locale(name.c_str());
    }
    return icu::Locale::getDefault();
}

}  // namespace

RetentionCalendar::RetentionCalendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
RetentionCalendar::~RetentionCalendar() = default;
// A moved-from calendar has no Impl: it may be destroyed or assigned to, but `components` would
// dereference null.
RetentionCalendar::RetentionCalendar(RetentionCalendar&&) noexcept = default;
RetentionCalendar& RetentionCalendar::operator=(RetentionCalendar&&) noexcept = default;

RetentionCalendar RetentionCalendar::current() {
    // Read afresh on every call: ICU's own defaults are fixed at their first use.
    auto impl = std::make_unique<Impl>();
    impl->calendar = makeGregorian(icu::TimeZone::detectHostTimeZone(), userTimeLocale());
    return RetentionCalendar(std::move(impl));
}

RetentionCalendar RetentionCalendar::forLocale(std::string_view localeID, std::string_view timeZoneID) {
    auto impl = std::make_unique<Impl>();
    impl->calendar = makeGregorian(zoneNamed(timeZoneID), icu::Locale(std::string(localeID).c_str()));
    return RetentionCalendar(std::move(impl));
}

RetentionCalendar RetentionCalendar::withWeekRules(std::string_view timeZoneID, int firstWeekday,
                                                   int minimalDaysInFirstWeek) {
    auto impl = std::make_unique<Impl>();
    impl->calendar = makeGregorian(zoneNamed(timeZoneID), icu::Locale::getRoot());
    impl->calendar->setFirstDayOfWeek(UCalendarDaysOfWeek(firstWeekday));
    impl->calendar->setMinimalDaysInFirstWeek(uint8_t(minimalDaysInFirstWeek));
    return RetentionCalendar(std::move(impl));
}

RetentionCalendarComponents RetentionCalendar::components(Date date) const {
    const double millis = double(std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
    // Held until the last field is read, as another thread's setTime in between would mix two
    // dates.
    std::lock_guard lock(impl_->mutex);
    icu::Calendar& calendar = *impl_->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(millis, status);
    // A field the calendar cannot give counts as 0.
    auto field = [&](UCalendarDateFields f, int offset = 0) {
        UErrorCode fieldStatus = U_ZERO_ERROR;
        const int value = calendar.get(f, fieldStatus);
        // A failed setTime zeroes every field, a failed get only its own; the offset is left out
        // then, so a failed month is 0, not 1.
        return U_FAILURE(status) || U_FAILURE(fieldStatus) ? 0 : value + offset;
    };
    // ICU counts months from 0, so December's 11 becomes 12. The week has its own year: under (2,
    // 4) rules Monday 30 December 2024 gives year 2024, but week 1 of 2025.
    return {
        .year = field(UCAL_EXTENDED_YEAR),
        .month = field(UCAL_MONTH, 1),
        .day = field(UCAL_DATE),
        .hour = field(UCAL_HOUR_OF_DAY),
        .yearForWeekOfYear = field(UCAL_YEAR_WOY),
        .weekOfYear = field(UCAL_WEEK_OF_YEAR),
    };
}

}  // namespace vael

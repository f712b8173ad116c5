#pragma once
// The calendar retention buckets are counted in: a time zone and week rules (first weekday and
// the fewest days of a year's first week), as the user's locale sets them. Buckets follow the
// user's wall clock, so a day is the user's day, and a week-based year lets the last days of
// December share a week with the first days of January.

#include "VaelKit/Core/IsoDate.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vael {

struct RetentionCalendarComponents {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int yearForWeekOfYear = 0;
    int weekOfYear = 0;

    bool operator==(const RetentionCalendarComponents&) const = default;
};

class RetentionCalendar {
public:
    // The user's calendar now: the time zone from TZ (else the system's), the week rules of the
    // locale that formats the user's dates (LC_ALL, else LC_TIME, else LANG).
    static RetentionCalendar current();
    // The calendar of a locale ("en_US", "de_DE") in an Olson time zone ("Europe/Berlin"). An
    // unknown zone is UTC.
    static RetentionCalendar forLocale(std::string_view localeID, std::string_view timeZoneID);
    // Explicit week rules: `firstWeekday` 1 (Sunday) to 7 (Saturday), `minimalDaysInFirstWeek`
    // 1 to 7. ISO 8601 weeks are (2, 4).
    static RetentionCalendar withWeekRules(std::string_view timeZoneID, int firstWeekday, int minimalDaysInFirstWeek);

    ~RetentionCalendar();
    RetentionCalendar(RetentionCalendar&&) noexcept;
    RetentionCalendar& operator=(RetentionCalendar&&) noexcept;

    // Components of `date` in this calendar's zone and week rules. Safe from several threads.
    RetentionCalendarComponents components(Date date) const;

private:
    struct Impl;
    explicit RetentionCalendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vael

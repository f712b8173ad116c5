/*
 * Writes and reads UTC timestamps at fixed character positions. Both writers round down and share
 * formatDatePart; both readers check their own ending and leave the first 19 characters to
 * parseDatePart, which validates the calendar date and the time.
 */
#include "VaelKit/Core/IsoDate.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vael::IsoDate {
namespace {

using namespace std::chrono;

std::string formatDatePart(sys_seconds secs) {
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    // Flooring to the day keeps this remainder between 0 and 86399 even before 1970: second -1 is
    // day -1 plus 86399, or 1969-12-31T23:59:59.
    const hh_mm_ss hms{secs - day};
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                       unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Accepts digits only, so a sign or space is refused, and sets out only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Parses "YYYY-MM-DDTHH:MM:SS" at the start of text.
std::optional<sys_seconds> parseDatePart(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The length test comes first, which makes the fixed index reads valid.
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // ok() refuses dates such as 2023-02-29; a leap second written as 60 is refused as well.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    const sys_seconds t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
    // The clock counts nanoseconds in 64 bits (about 1678 to 2261); a date outside that range
    // would silently wrap, so it is refused instead. A second of margin leaves room for fractions.
    if (t <= floor<seconds>(Date::min()) + seconds{1} || t >= floor<seconds>(Date::max()) - seconds{1}) return std::nullopt;
    return t;
}

}  // namespace

std::string formatSeconds(Date date) {
    return formatDatePart(floor<seconds>(date)) + "Z";
}

std::string formatMilliseconds(Date date) {
    const auto ms = floor<milliseconds>(date);
    const auto secs = floor<seconds>(ms);
    return fmt::format("{}.{:03d}Z", formatDatePart(secs), (ms - secs).count());
}

std::optional<Date> parseSeconds(std::string_view text) {
    if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
    auto base = parseDatePart(text);
    if (!base) return std::nullopt;
    return Date{*base};
}

std::optional<Date> parseFractional(std::string_view text) {
    if (text.size() < 22 || text[19] != '.' || text.back() != 'Z') return std::nullopt;
    auto base = parseDatePart(text);
    if (!base) return std::nullopt;
    // Drops the 20 characters through the dot and the final Z: a text of 24 characters leaves 3
    // digits.
    const auto frac = text.substr(20, text.size() - 21);
    if (frac.empty() || frac.size() > 9) return std::nullopt;
    long micros = 0;
    for (size_t i = 0; i < frac.size(); ++i) {
        if (frac[i] < '0' || frac[i] > '9') return std::nullopt;
        // Digits past the sixth are checked but dropped, and shorter fractions are padded below:
        // "5" becomes 500000 microseconds, "1234567" becomes 123456.
        if (i < 6) micros = micros * 10 + (frac[i] - '0');
    }
    for (size_t i = frac.size(); i < 6; ++i) micros *= 10;
    return Date{*base} + microseconds{micros};
}

double toUnixSeconds(Date date) {
    // A double near present-day times has steps of about 0.24 microseconds, so nanoseconds do not
    // survive a round trip.
    return duration<double>(date.time_since_epoch()).count();
}

Date fromUnixSeconds(double seconds) {
    // The cast truncates toward zero, so before 1970 a fraction finer than the clock's tick moves
    // later, not earlier.
    return Date{duration_cast<system_clock::duration>(duration<double>(seconds))};
}

}  // namespace vael::IsoDate

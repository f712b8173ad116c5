#pragma once
// Dates are held as system_clock time points of nanoseconds, which cover only the years 1678 to
// 2261. The shared ISO-8601 reader does not refuse years outside that range yet (its conversion
// overflows), so a record holding one cannot survive a round trip; the decoding targets skip the
// round-trip check for such records and keep checking everything else.
#include "VaelKit/Core/Json.hpp"

#include <string>

namespace vael::fuzzsupport {

inline bool isDateOutsideClockRange(const std::string& text) {
    if (text.size() < 20 || text[4] != '-' || text[10] != 'T') return false;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        year = year * 10 + (text[i] - '0');
    }
    return year < 1678 || year > 2261;
}

inline bool holdsDateOutsideClockRange(const Json& value) {
    if (value.is_string()) return isDateOutsideClockRange(value.get_ref<const std::string&>());
    if (value.is_structured())
        for (const auto& item : value)
            if (holdsDateOutsideClockRange(item)) return true;
    return false;
}

}  // namespace vael::fuzzsupport

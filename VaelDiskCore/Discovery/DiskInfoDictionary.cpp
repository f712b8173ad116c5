/*
 * Typed lookups in a device record: each reader finds the key and checks which type the variant
 * holds, so an absent key and a wrong type give the same nullopt. Text and bool match one type;
 * the integer reader tries three numeric ones.
 */
#include "VaelDiskCore/Discovery/DiskInfoDictionary.hpp"

#include <cmath>
#include <limits>

namespace vael::DiskInfo {

std::optional<std::string> textValue(const DiskInfoDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<bool> boolean(const DiskInfoDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&it->second)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> int64Value(const DiskInfoDictionary& d, std::string_view key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&it->second))
        return *u > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(*u);
    if (const auto* f = std::get_if<double>(&it->second)) {
        // NaN fails both range tests below and would reach the cast, which is undefined for it and
        // for values from 2^63 up. In range, 2.9 gives 2 and -2.9 gives -2.
        if (std::isnan(*f)) return 0;
        if (*f >= 9.2233720368547758e18) return INT64_MAX;
        if (*f <= -9.2233720368547758e18) return INT64_MIN;
        return std::int64_t(*f);
    }
    return std::nullopt;
}

}  // namespace vael::DiskInfo

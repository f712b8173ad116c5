#pragma once
// Strict JSON reading and the system's JSON text forms.
//
// Reading: a missing or null key takes the caller's default (value/optional); a present key of the
// wrong type, or an enum string that names no case, throws JsonDecodeError. Include this header
// only from .cpp files: records keep nlohmann out of their public headers.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vael {

using Json = nlohmann::json;

class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace json {

// Parses text; malformed text throws JsonDecodeError.
Json parse(std::string_view text);

// Pretty-printed with sorted keys, two-space indent, `"key" : value` and "/" written as "\/",
// as the platform's encoder writes configuration files and exports. No trailing newline.
std::string encodePretty(const Json& value);
// One line with sorted keys and "\/" escaping, as the log writes each entry.
std::string encodeCompact(const Json& value);

[[noreturn]] void fail(std::string_view key, std::string_view problem);

// Converts one JSON value to T strictly: integers must be integral and in range, strings must be
// strings, bools bools, doubles any number; Date is a whole-second ISO-8601 string and Uuid a
// UUID string. Anything else throws JsonDecodeError naming `key`.
template <class T>
T as(const Json& v, std::string_view key);

template <>
inline bool as<bool>(const Json& v, std::string_view key) {
    if (!v.is_boolean()) fail(key, "expected a boolean");
    return v.get<bool>();
}
template <>
inline std::string as<std::string>(const Json& v, std::string_view key) {
    if (!v.is_string()) fail(key, "expected a string");
    return v.get<std::string>();
}
template <>
inline double as<double>(const Json& v, std::string_view key) {
    if (!v.is_number()) fail(key, "expected a number");
    return v.get<double>();
}
template <>
inline std::int64_t as<std::int64_t>(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) fail(key, "integer out of range");
        return std::int64_t(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // The platform's decoder takes a float with an exact integer value for an integer field.
    if (v.is_number_float()) {
        // Range first: converting an out-of-range double to an integer is undefined.
        const double d = v.get<double>();
        if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d)) return std::int64_t(d);
    }
    fail(key, "expected an integer");
}
template <>
inline std::uint64_t as<std::uint64_t>(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) fail(key, "expected a non-negative integer");
        return std::uint64_t(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (d >= 0 && d <= 1.8e19 && d == std::trunc(d)) return std::uint64_t(d);
    }
    fail(key, "expected an unsigned integer");
}
template <>
inline int as<int>(const Json& v, std::string_view key) {
    const auto i = as<std::int64_t>(v, key);
    if (i < INT32_MIN || i > INT32_MAX) fail(key, "integer out of range");
    return int(i);
}
template <>
inline Date as<Date>(const Json& v, std::string_view key) {
    if (!v.is_string()) fail(key, "expected a date string");
    auto d = IsoDate::parseSeconds(v.get_ref<const std::string&>());
    if (!d) fail(key, "expected an ISO-8601 date without fractional seconds");
    return *d;
}
template <>
inline Uuid as<Uuid>(const Json& v, std::string_view key) {
    if (!v.is_string()) fail(key, "expected a UUID string");
    auto u = Uuid::parse(v.get_ref<const std::string&>());
    if (!u) fail(key, "expected a UUID");
    return *u;
}

// Requires `obj` to be an object; throws otherwise.
const Json& object(const Json& obj, std::string_view what);

inline const Json* find(const Json& obj, std::string_view key) {
    if (!obj.is_object()) fail(key, "expected an object");
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// A key that must be present and non-null.
template <class T>
T required(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) fail(key, "missing required key");
    return as<T>(*v, key);
}

// Missing or null gives `fallback`; a wrong type throws.
template <class T>
T value(const Json& obj, std::string_view key, T fallback) {
    const Json* v = find(obj, key);
    return v ? as<T>(*v, key) : fallback;
}

// Missing or null gives nullopt; a wrong type throws.
template <class T>
std::optional<T> optional(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return as<T>(*v, key);
}

// Arrays of T, element by element; one bad element fails the whole array.
template <class T>
std::vector<T> arrayOf(const Json& v, std::string_view key) {
    if (!v.is_array()) fail(key, "expected an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(as<T>(e, key));
    return out;
}

// Enums persist as their case names. `parse` maps a name to the case or nullopt.
template <class E, class Parse>
E enumValue(const Json& v, std::string_view key, Parse parse) {
    if (!v.is_string()) fail(key, "expected an enum string");
    std::optional<E> e = parse(v.get_ref<const std::string&>());
    if (!e) fail(key, "unknown case \"" + v.get<std::string>() + "\"");
    return *e;
}

// Writes an optional only when present (optional fields are left out, never null).
template <class T, class F>
void putOptional(Json& obj, const char* key, const std::optional<T>& v, F convert) {
    if (v) obj[key] = convert(*v);
}

inline Json date(Date d) { return IsoDate::formatSeconds(d); }

}  // namespace json
}  // namespace vael

#pragma once
// The JSON form shared by every telemetry record, driven by one table of fields per record type
// (TelemetryCodec<R>::fields), so that writing and reading cannot disagree on a key.
//
// Written: a compact object, one key per field in table order, an absent optional left out,
// dates in UTC with whole seconds. A number that is not finite cannot be written (JSON has no
// such number; the library would write null, which no reader accepts), so the whole record is
// refused instead, as is a text that is not UTF-8.
//
// Read strictly: every key of a non-optional field is required, a null counts as missing, a
// value of the wrong kind or out of its range fails the whole record, and unknown keys
// are ignored. Read tolerantly: the two header keys (timestamp, senderPID) are required and every
// other missing or null key keeps the value of a default-built record; a present value must
// still be of the right kind.
//
// Include only from .cpp files: it brings the JSON library with it.

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace vael {
inline std::optional<VaelSuiteApp> decodeEnum(std::string_view raw, VaelSuiteApp*) { return suiteAppFromRawValue(raw); }
}  // namespace vael

namespace vael::telemetry {

using OrderedJson = nlohmann::ordered_json;

template <class R, class T>
struct Field {
    const char* key;
    T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(const char* key, T R::*member) {
    return {key, member};
}

// Specialised for every record: `static constexpr const char* name` and `static constexpr
// auto fields`, a tuple of Field in declaration order.
template <class R>
struct TelemetryCodec;

template <class R>
concept Record = requires { TelemetryCodec<R>::fields; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Enumerations with raw values: `rawValue(e)`, and `decodeEnum(text, E*)` (the case whose raw
// value is exactly `text`), found by argument-dependent lookup.
template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires(E e, std::string_view text) {
    { rawValue(e) } -> std::convertible_to<std::string_view>;
    { decodeEnum(text, static_cast<E*>(nullptr)) } -> std::same_as<std::optional<E>>;
};

// Declared ahead so that lists and optionals of records find them.
template <Record R>
OrderedJson encodeFields(const R& record);
template <Record R>
OrderedJson toJson(const R& record);
template <Record R>
R decodeFields(const Json& object, bool tolerant);
template <Record R>
void read(const Json& v, std::string_view key, R& out);

// ---- writing ----

inline OrderedJson toJson(Date value) { return IsoDate::formatSeconds(value); }
inline OrderedJson toJson(const std::string& value) { return value; }
inline OrderedJson toJson(bool value) { return value; }
inline OrderedJson toJson(std::int32_t value) { return value; }
inline OrderedJson toJson(std::int64_t value) { return value; }
inline OrderedJson toJson(double value) { return value; }
// The shortest text that reads back as the same 32-bit value ("0.1", not 0.100000001490116).
inline OrderedJson toJson(float value) {
    if (!std::isfinite(value)) return double(value);
    const std::string shortest = fmt::format("{}", value);
    double wide = 0;
    std::from_chars(shortest.data(), shortest.data() + shortest.size(), wide);
    return wide;
}
template <RawValueEnum E>
OrderedJson toJson(E value) {
    return std::string(rawValue(value));
}
template <class T>
OrderedJson toJson(const std::vector<T>& values) {
    OrderedJson array = OrderedJson::array();
    for (const auto& value : values) array.push_back(toJson(value));
    return array;
}
template <Record R>
OrderedJson toJson(const R& record) {
    return encodeFields(record);
}

template <Record R>
OrderedJson encodeFields(const R& record) {
    OrderedJson object = OrderedJson::object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& value = record.*(f.member);
                    if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
                        if (value) object[f.key] = toJson(*value);
                    } else {
                        object[f.key] = toJson(value);
                    }
                }(),
                ...);
        },
        TelemetryCodec<R>::fields);
    return object;
}

// The compact text of `value`; nullopt when it holds a number that is not finite or a text that
// is not UTF-8.
std::optional<std::string> writeText(const OrderedJson& value);

// ---- reading ----

inline void read(const Json& v, std::string_view key, Date& out) { out = json::as<Date>(v, key); }
inline void read(const Json& v, std::string_view key, std::string& out) { out = json::as<std::string>(v, key); }
inline void read(const Json& v, std::string_view key, bool& out) { out = json::as<bool>(v, key); }
inline void read(const Json& v, std::string_view key, std::int32_t& out) { out = json::as<int>(v, key); }
inline void read(const Json& v, std::string_view key, std::int64_t& out) { out = json::as<std::int64_t>(v, key); }
// A number too large for a double (1e400) parses as infinite; it could never be written back.
inline void read(const Json& v, std::string_view key, double& out) {
    out = json::as<double>(v, key);
    if (!std::isfinite(out)) json::fail(key, "number out of range");
}
// A 32-bit float must hold the number: beyond its range the value does not fit.
inline void read(const Json& v, std::string_view key, float& out) {
    const double wide = json::as<double>(v, key);
    if (!(std::fabs(wide) <= double(std::numeric_limits<float>::max()))) json::fail(key, "number does not fit a float");
    out = float(wide);
}
template <RawValueEnum E>
void read(const Json& v, std::string_view key, E& out) {
    out = json::enumValue<E>(v, key, [](std::string_view text) { return decodeEnum(text, static_cast<E*>(nullptr)); });
}
template <class T>
void read(const Json& v, std::string_view key, std::vector<T>& out) {
    if (!v.is_array()) json::fail(key, "expected an array");
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
        if (element.is_null()) json::fail(key, "null in an array");
        read(element, key, out.emplace_back());
    }
}
template <class T>
void read(const Json& v, std::string_view key, std::optional<T>& out) {
    read(v, key, out.emplace());
}
template <Record R>
void read(const Json& v, std::string_view key, R& out) {
    (void)key;
    out = decodeFields<R>(v, false);
}

template <Record R>
R decodeFields(const Json& object, bool tolerant) {
    json::object(object, TelemetryCodec<R>::name);
    R record{};
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    auto& value = record.*(f.member);
                    const bool header = index++ < 2;
                    const Json* present = json::find(object, f.key);
                    if (present) {
                        read(*present, f.key, value);
                    } else if constexpr (IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
                        value.reset();
                    } else if (!tolerant || header) {
                        json::fail(f.key, "missing required key");
                    }
                }(),
                ...);
        },
        TelemetryCodec<R>::fields);
    return record;
}

template <Record R>
R decodeText(std::string_view text, bool tolerant = false) {
    return decodeFields<R>(json::parse(text), tolerant);
}

}  // namespace vael::telemetry

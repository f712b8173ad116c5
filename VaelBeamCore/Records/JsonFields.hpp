#pragma once
// Reading helpers shared by the transfer records' JSON forms (include from .cpp files only).

#include "VaelKit/Core/Json.hpp"

#include <string_view>

namespace vael::json {

// A key that must be present and non-null, as its raw JSON value.
inline const Json& requiredValue(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (!v) fail(key, "missing required key");
    return *v;
}

// A required enumeration written as its case name; an unknown name fails.
template <class E, class Parse>
E requiredEnum(const Json& obj, std::string_view key, Parse parse) {
    return enumValue<E>(requiredValue(obj, key), key, parse);
}

}  // namespace vael::json

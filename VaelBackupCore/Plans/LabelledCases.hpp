#pragma once
// Tables of enumeration cases with their stored name and their English and Turkish labels, for
// the option enumerations of plans and settings. Every case of the enumeration has one row.

#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

template <class E>
struct LabelledCase {
    E value;
    std::string_view name;
    std::string_view en;
    std::string_view tr;
};

template <class E, std::size_t N>
const LabelledCase<E>& labelledCaseOf(const LabelledCase<E> (&table)[N], E value) {
    return *std::find_if(std::begin(table), std::end(table),
                         [&](const LabelledCase<E>& e) { return e.value == value; });
}

template <class E, std::size_t N>
std::optional<E> labelledCaseNamed(const LabelledCase<E> (&table)[N], std::string_view text) {
    for (const auto& e : table)
        if (e.name == text) return e.value;
    return std::nullopt;
}

template <class E, std::size_t N>
std::string labelOfCase(const LabelledCase<E> (&table)[N], E value, std::optional<VaelLanguage> language) {
    const auto& e = labelledCaseOf(table, value);
    return vaelText(e.en, e.tr, std::nullopt, language);
}

}  // namespace vael

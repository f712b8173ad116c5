#pragma once
// Reading an enumeration back from the name its own naming function gives each case.

#include <initializer_list>
#include <optional>
#include <ranges>
#include <string_view>
#include <type_traits>

namespace vael {

// The first of `cases` whose name is exactly `text`; nullopt when none is.
template <std::ranges::input_range Cases>
std::optional<std::ranges::range_value_t<Cases>> caseNamed(
    const Cases& cases, std::string_view text, std::string_view (*nameOf)(std::ranges::range_value_t<Cases>)) {
    for (const auto& c : cases)
        if (nameOf(c) == text) return c;
    return std::nullopt;
}

template <class E>
std::optional<E> caseNamed(std::initializer_list<E> cases, std::string_view text,
                           std::string_view (*nameOf)(std::type_identity_t<E>)) {
    for (const E& c : cases)
        if (nameOf(c) == text) return c;
    return std::nullopt;
}

}  // namespace vael

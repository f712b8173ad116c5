#pragma once
// Enumeration names: reading a case back from the name its own naming function gives it, and a
// name table for enumerations whose cases are numbered 0..N-1 in declaration order. Names are
// matched exactly, letter case included.

#include <array>
#include <cstddef>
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

template <class E, std::size_t N>
struct EnumNames {
    std::array<std::string_view, N> names;

    constexpr std::string_view name(E value) const { return names[static_cast<std::size_t>(value)]; }

    constexpr std::optional<E> parse(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names[i] == text) return static_cast<E>(i);
        return std::nullopt;
    }
};

}  // namespace vael

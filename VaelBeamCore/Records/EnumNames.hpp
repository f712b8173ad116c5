#pragma once
// The persisted names of an enumeration whose cases are numbered 0..N-1 in declaration order.
// Names are matched exactly, letter case included.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vael {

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

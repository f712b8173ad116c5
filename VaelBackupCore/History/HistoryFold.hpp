#pragma once
// Internal helpers shared by the history operations.

#include "VaelKit/Core/IsoDate.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vael::history {

// A snapshot's place in the newest-first order of the operations: later dates first, equal dates
// in input order. Known from the snapshot alone, so manifests can be folded in any order.
struct SnapshotRank {
    Date createdAt{};
    std::size_t inputIndex = 0;
    bool newerThan(const SnapshotRank& other) const {
        return createdAt != other.createdAt ? createdAt > other.createdAt : inputIndex < other.inputIndex;
    }
};

struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace vael::history

/*
 * Gives each conflict policy a text and turns that text back into the policy. Parsing compares
 * against `rawValue` over the array, so a new policy needs its place in the enum, the array and
 * the switch.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vael {

// What a restore does with a destination file that already exists.
enum class RestoreConflictPolicy { keepBoth, overwrite, skipExisting };

inline constexpr std::array<RestoreConflictPolicy, 3> allRestoreConflictPolicies{
    RestoreConflictPolicy::keepBoth, RestoreConflictPolicy::overwrite, RestoreConflictPolicy::skipExisting};

constexpr std::string_view rawValue(RestoreConflictPolicy policy) {
    switch (policy) {
        case RestoreConflictPolicy::keepBoth: return "keepBoth";
        case RestoreConflictPolicy::overwrite: return "overwrite";
        case RestoreConflictPolicy::skipExisting: return "skipExisting";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "keepBoth";
}

// The identity is the raw text.
constexpr std::string_view id(RestoreConflictPolicy policy) { return rawValue(policy); }

// The match is exact: "overwrite" is found, "Overwrite" gives nullopt.
constexpr std::optional<RestoreConflictPolicy> restoreConflictPolicyFromRawValue(std::string_view text) {
    for (auto policy : allRestoreConflictPolicies)
        if (rawValue(policy) == text) return policy;
    return std::nullopt;
}

}  // namespace vael

#pragma once
// An application's version and build, three-part semantic versions, their bumps and the release
// policy that accepts only a single step of the requested kind.

#include "VaelKit/Versioning/VaelBundle.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vael {

struct VaelSemVer;

struct VaelAppVersion {
    std::string shortVersion;
    std::string buildNumber;

    // Trimmed "CFBundleShortVersionString" and "CFBundleVersion"; a missing, non-string or
    // blank value takes its fallback unchanged.
    static VaelAppVersion current(const VaelBundle& bundle, std::string_view fallbackVersion,
                                  std::string_view fallbackBuild);

    std::string tag() const;              // "v1.4.2"
    std::string detailedDisplay() const;  // "v1.4.2 (142)"
    std::optional<VaelSemVer> semVer() const;

    bool operator==(const VaelAppVersion&) const = default;
};

enum class VaelVersionBumpKind { build, patch, minor, major };

std::string_view toString(VaelVersionBumpKind kind);
std::optional<VaelVersionBumpKind> versionBumpKindFromString(std::string_view text);  // exact
const std::array<VaelVersionBumpKind, 4>& allVersionBumpKinds();

class VaelSemVerError : public std::runtime_error {
public:
    enum class Case { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

    static VaelSemVerError invalidFormat(std::string text);
    static VaelSemVerError downgradeNotAllowed(std::string from, std::string to);
    static VaelSemVerError multiStepJumpBlocked(std::string from, std::string to);
    static VaelSemVerError unexpectedBumpKind(VaelVersionBumpKind expected, std::string from, std::string to);

    Case errorCase() const { return case_; }
    const std::string& text() const { return text_; }  // invalidFormat's input
    const std::string& from() const { return from_; }
    const std::string& to() const { return to_; }
    std::optional<VaelVersionBumpKind> expected() const { return expected_; }

    bool operator==(const VaelSemVerError& other) const {
        return case_ == other.case_ && text_ == other.text_ && from_ == other.from_ && to_ == other.to_ &&
               expected_ == other.expected_;
    }

private:
    VaelSemVerError(Case c, std::string message, std::string text, std::string from, std::string to,
                    std::optional<VaelVersionBumpKind> expected);
    Case case_;
    std::string text_, from_, to_;
    std::optional<VaelVersionBumpKind> expected_;
};

struct VaelSemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    VaelSemVer() = default;
    // Negative components become 0.
    VaelSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch);

    // "1.2.3", optionally with one leading v/V and surrounding white space; nullopt otherwise.
    static std::optional<VaelSemVer> parsing(std::string_view text);
    // Throws VaelSemVerError::invalidFormat carrying the untrimmed input.
    static VaelSemVer parse(std::string_view text);

    // Components saturate at the largest value instead of wrapping.
    VaelSemVer bumped(VaelVersionBumpKind kind) const;
    std::string description() const;

    // Throws the first rule that fails: downgrade, multi-step jump, unexpected kind.
    static void validateTransition(const VaelSemVer& from, const VaelSemVer& to, VaelVersionBumpKind kind);

    // {"major":..,"minor":..,"patch":..}; reading requires all three and takes them as they stand.
    std::string encode() const;
    static VaelSemVer decode(std::string_view jsonText);  // throws JsonDecodeError

    auto operator<=>(const VaelSemVer&) const = default;
    bool operator==(const VaelSemVer&) const = default;

private:
    struct Raw {};
    VaelSemVer(Raw, std::int64_t ma, std::int64_t mi, std::int64_t pa) : major{ma}, minor{mi}, patch{pa} {}
};

}  // namespace vael

template <>
struct std::hash<vael::VaelSemVer> {
    std::size_t operator()(const vael::VaelSemVer& v) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(v.major);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(v.minor);
        return h * 1000003u ^ std::hash<std::int64_t>{}(v.patch);
    }
};

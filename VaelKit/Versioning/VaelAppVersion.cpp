/*
 * Reads an application's version from its bundle, and parses, bumps, compares and encodes
 * three-part versions. Text enters through parsing: semVer passes its nullopt on, while parse
 * turns it into an exception. validateTransition measures a proposed version against what bumped
 * would give and throws an error built by one of the VaelSemVerError factories. The three-argument
 * constructor clamps negatives to 0, but decode goes round it, so the arithmetic helpers must cope
 * with the whole 64-bit range.
 */
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <charconv>
#include <limits>

namespace vael {
namespace {

std::string infoOrFallback(const VaelBundle& bundle, std::string_view key, std::string_view fallback) {
    if (auto value = bundle.stringInfo(key)) {
        std::string trimmed = text::trimmed(*value);
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(fallback);
}

// ASCII digits with at most one leading sign, within the 64-bit range.
std::optional<std::int64_t> parseComponent(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    // The sign is split off because std::from_chars accepts a minus but no plus. What remains must
    // be digits only, so "+-1" fails at its second sign.
    std::string_view digits = piece;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // The minus goes back on before conversion, since the smallest 64-bit value has no positive
    // counterpart to negate.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflowing number such as 9223372036854775808 is refused here rather than cut to the
    // range.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Adding 1 to the largest value would be signed overflow, which is undefined behaviour, so that
// value stays put.
std::int64_t saturatingIncrement(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

// |a - b| when it stays in range; differences beyond the range count as large.
std::int64_t distance(std::int64_t a, std::int64_t b) {
    std::int64_t d = 0;
    // Decoded components may be negative, so a subtraction can leave the range: the largest value
    // minus -1 overflows and is reported as the largest distance.
    if (__builtin_sub_overflow(a, b, &d)) return std::numeric_limits<std::int64_t>::max();
    // The smallest value has no positive counterpart, so negating it below would overflow.
    if (d == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return d < 0 ? -d : d;
}

}  // namespace

VaelAppVersion VaelAppVersion::current(const VaelBundle& bundle, std::string_view fallbackVersion,
                                       std::string_view fallbackBuild) {
    return {infoOrFallback(bundle, "CFBundleShortVersionString", fallbackVersion),
            infoOrFallback(bundle, "CFBundleVersion", fallbackBuild)};
}

std::string VaelAppVersion::tag() const { return "v" + shortVersion; }
std::string VaelAppVersion::detailedDisplay() const { return "v" + shortVersion + " (" + buildNumber + ")"; }
std::optional<VaelSemVer> VaelAppVersion::semVer() const { return VaelSemVer::parsing(shortVersion); }

std::string_view toString(VaelVersionBumpKind kind) {
    switch (kind) {
        case VaelVersionBumpKind::build: return "build";
        case VaelVersionBumpKind::patch: return "patch";
        case VaelVersionBumpKind::minor: return "minor";
        case VaelVersionBumpKind::major: return "major";
    }
    return "build";
}

const std::array<VaelVersionBumpKind, 4>& allVersionBumpKinds() {
    static constexpr std::array<VaelVersionBumpKind, 4> all{VaelVersionBumpKind::build, VaelVersionBumpKind::patch,
                                                            VaelVersionBumpKind::minor, VaelVersionBumpKind::major};
    return all;
}

std::optional<VaelVersionBumpKind> versionBumpKindFromString(std::string_view text) {
    return caseNamed(allVersionBumpKinds(), text, &toString);
}

// Fields that don't apply to a case arrive empty. Equality compares the case and these fields, not
// the message.
VaelSemVerError::VaelSemVerError(Case c, std::string message, std::string text, std::string from, std::string to,
                                 std::optional<VaelVersionBumpKind> expected)
    : std::runtime_error(message), case_(c), text_(std::move(text)), from_(std::move(from)), to_(std::move(to)),
      expected_(expected) {}

VaelSemVerError VaelSemVerError::invalidFormat(std::string text) {
    // The message is built before the text is moved into the error; moving first would leave
    // nothing reliable to quote.
    std::string message = "Invalid SemVer 2.0.0 string: '" + text + "' (expected MAJOR.MINOR.PATCH).";
    return VaelSemVerError(Case::invalidFormat, std::move(message), std::move(text), "", "", std::nullopt);
}

VaelSemVerError VaelSemVerError::downgradeNotAllowed(std::string from, std::string to) {
    std::string message = "Version downgrade blocked: " + from + " -> " + to + ".";
    return VaelSemVerError(Case::downgradeNotAllowed, std::move(message), "", std::move(from), std::move(to), std::nullopt);
}

VaelSemVerError VaelSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
    std::string message = "Multi-step version jump blocked by Zantheron policy: " + from + " -> " + to +
                          ". Only +1 increments are permitted.";
    return VaelSemVerError(Case::multiStepJumpBlocked, std::move(message), "", std::move(from), std::move(to),
                           std::nullopt);
}

VaelSemVerError VaelSemVerError::unexpectedBumpKind(VaelVersionBumpKind expected, std::string from, std::string to) {
    std::string message = "Transition " + from + " -> " + to + " does not match requested '" +
                          std::string(toString(expected)) + "' bump.";
    return VaelSemVerError(Case::unexpectedBumpKind, std::move(message), "", std::move(from), std::move(to), expected);
}

VaelSemVer::VaelSemVer(std::int64_t ma, std::int64_t mi, std::int64_t pa)
    : major{std::max<std::int64_t>(ma, 0)}, minor{std::max<std::int64_t>(mi, 0)}, patch{std::max<std::int64_t>(pa, 0)} {}

std::optional<VaelSemVer> VaelSemVer::parsing(std::string_view input) {
    std::string text = text::trimmed(input);
    // Only one prefix letter goes, and no trimming follows: "vv1.2.3" and "v 1.2.3" both fail at
    // their first piece.
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.erase(0, 1);
    // The pieces are views into the local text, which must stay unchanged until they are parsed.
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    // Empty pieces are kept: "1.2." splits into "1", "2" and "", which passes the count of three
    // and then fails in parseComponent. A suffix as in "1.2.3-beta" stays in the last piece and
    // fails there too.
    for (;;) {
        const std::size_t dot = rest.find('.');
        pieces.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (pieces.size() != 3) return std::nullopt;
    std::int64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        auto value = parseComponent(pieces[static_cast<std::size_t>(i)]);
        // Negatives are refused here, because the constructor would otherwise quietly turn
        // "1.-2.3" into 1.0.3.
        if (!value || *value < 0) return std::nullopt;
        parts[i] = *value;
    }
    return VaelSemVer(parts[0], parts[1], parts[2]);
}

VaelSemVer VaelSemVer::parse(std::string_view text) {
    if (auto v = parsing(text)) return *v;
    throw VaelSemVerError::invalidFormat(std::string(text));
}

VaelSemVer VaelSemVer::bumped(VaelVersionBumpKind kind) const {
    // A bump resets the parts below it: 1.4.2 becomes 1.4.3, 1.5.0 or 2.0.0 for patch, minor or
    // major. A build bump leaves all three alone, as the build number is kept in VaelAppVersion.
    switch (kind) {
        case VaelVersionBumpKind::build: return *this;
        case VaelVersionBumpKind::patch: return VaelSemVer(major, minor, saturatingIncrement(patch));
        case VaelVersionBumpKind::minor: return VaelSemVer(major, saturatingIncrement(minor), 0);
        case VaelVersionBumpKind::major: return VaelSemVer(saturatingIncrement(major), 0, 0);
    }
    return *this;
}

std::string VaelSemVer::description() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void VaelSemVer::validateTransition(const VaelSemVer& from, const VaelSemVer& to, VaelVersionBumpKind kind) {
    const std::string f = from.description();
    const std::string t = to.description();
    // The order compares major, then minor, then patch, so 2.0.0 to 1.9.9 is a downgrade despite
    // its larger lower parts.
    if (to < from) throw VaelSemVerError::downgradeNotAllowed(f, t);
    // For a build bump the expected version is the unchanged one, so equal versions pass only
    // here.
    if (to == from.bumped(kind)) return;
    // Always throws, so the first differing part, from major down, decides the error. For a minor
    // bump from 1.2.3, 1.4.0 differs by 2 and is a multi-step jump, while 2.0.0 and 1.3.5 differ
    // by 1 and are the wrong kind. An unchanged version under a patch bump gives 0 and is the
    // wrong kind too.
    const auto judge = [&](std::int64_t difference) {
        if (difference >= 2) throw VaelSemVerError::multiStepJumpBlocked(f, t);
        throw VaelSemVerError::unexpectedBumpKind(kind, f, t);
    };
    if (to.major != from.major) judge(distance(to.major, from.major));
    if (to.minor != from.minor) judge(distance(to.minor, from.minor));
    judge(distance(to.patch, from.patch));
}

std::string VaelSemVer::encode() const {
    Json doc = Json::object();
    doc["major"] = major;
    doc["minor"] = minor;
    doc["patch"] = patch;
    return json::encodeCompact(doc);
}

VaelSemVer VaelSemVer::decode(std::string_view jsonText) {
    const Json doc = json::parse(jsonText);
    json::object(doc, "version");
    // Raw selects the constructor without clamping, so a stored negative component survives
    // reading.
    return VaelSemVer(Raw{}, json::required<std::int64_t>(doc, "major"), json::required<std::int64_t>(doc, "minor"),
                      json::required<std::int64_t>(doc, "patch"));
}

}  // namespace vael

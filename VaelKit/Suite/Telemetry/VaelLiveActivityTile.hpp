#pragma once
// The small status card one suite program publishes about itself (through the telemetry bus) so
// that the others can show what it is doing: titles, preformatted figures, an optional progress,
// a symbol, a tone and a priority. The desktop program publishes one when a run begins and again
// when it ends, and clears it at quit.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

struct VaelLiveActivityTile {
    // A colour hint; readers map it to their colours.
    enum class Tone { neutral, active, success, warning, danger };

    // The publisher, and the tile's identity.
    VaelSuiteApp app = VaelSuiteApp::vaelBackup;
    // When it was built; readers measure staleness from it.
    Date timestamp{};
    std::int32_t senderPID = 0;
    std::string titleEN{};
    std::string titleTR{};
    std::string primaryMetric{};
    std::optional<std::string> secondaryMetric{};
    // 0 to 1 as built; absent when the work has no measurable progress. A decoded tile holds
    // whatever its file holds.
    std::optional<double> progress{};
    // A symbol name of the suite's symbol set.
    std::string symbolName{};
    Tone tone = Tone::neutral;
    // Readers list higher priorities first.
    std::int64_t priority = 0;

    // Every argument as given, except `progress`, kept within 0 to 1 (not a number gives 0),
    // and a missing `symbolName`, which becomes the application's catalogue symbol.
    static VaelLiveActivityTile make(VaelSuiteApp app, Date timestamp, std::int32_t senderPID, std::string titleEN,
                                     std::string titleTR, std::string primaryMetric,
                                     std::optional<std::string> secondaryMetric, std::optional<double> progress,
                                     std::optional<std::string> symbolName, Tone tone, std::int64_t priority);

    // The raw value of `app`: two tiles of one application share it.
    std::string_view id() const { return rawValue(app); }
    // Dated at most `maxAgeSeconds` from `now` either way, by a process that still exists.
    bool isFresh(Date now, double maxAgeSeconds) const;

    bool operator==(const VaelLiveActivityTile&) const = default;

    // Compact JSON with the eleven keys (absent optionals left out); nullopt when a number is not
    // finite or a text is not UTF-8.
    std::optional<std::string> encode() const;
    // Needs every key but the two optional ones, of the right kind, a known application and
    // tone, and a date without fractional seconds; applies no clamp. Throws JsonDecodeError.
    static VaelLiveActivityTile decode(std::string_view json);
};

std::string_view rawValue(VaelLiveActivityTile::Tone tone);
std::optional<VaelLiveActivityTile::Tone> liveTileToneFromRawValue(std::string_view raw);

}  // namespace vael

/*
 * Builds, writes and reads the status tile. `make` brings the arguments into range and fills in
 * the symbol, `encode` passes the tile through the field table to JSON text, and `decode` goes
 * back through the same table without `make`, so a decoded progress may lie outside 0 to 1.
 */
#include "VaelKit/Suite/Telemetry/VaelLiveActivityTile.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Suite/Telemetry/TelemetryFields.hpp"
#include "VaelKit/Suite/Telemetry/VaelTelemetryFreshness.hpp"

namespace vael {
namespace {

using Tone = VaelLiveActivityTile::Tone;
// In the order of the enumerators, since only names are listed. These words are what the JSON
// holds, so renaming one makes tiles written with the old word undecodable.
constexpr EnumNames<Tone, 5> toneNames{{"neutral", "active", "success", "warning", "danger"}};

}  // namespace

std::string_view rawValue(Tone tone) { return toneNames.name(tone); }
std::optional<Tone> liveTileToneFromRawValue(std::string_view raw) { return toneNames.parse(raw); }

VaelLiveActivityTile VaelLiveActivityTile::make(VaelSuiteApp app, Date timestamp, std::int32_t senderPID,
                                                std::string titleEN, std::string titleTR, std::string primaryMetric,
                                                std::optional<std::string> secondaryMetric,
                                                std::optional<double> progress, std::optional<std::string> symbolName,
                                                Tone tone, std::int64_t priority) {
    if (progress) progress = clampedUnit(*progress);
    // An empty symbol that was passed in is kept; only an absent one is replaced. The `vael::` is
    // needed because the parameter hides the function.
    std::string symbol = symbolName ? std::move(*symbolName) : std::string(vael::symbolName(app));
    return {app,      timestamp, senderPID, std::move(titleEN), std::move(titleTR), std::move(primaryMetric),
            std::move(secondaryMetric), progress, std::move(symbol), tone, priority};
}

bool VaelLiveActivityTile::isFresh(Date now, double maxAgeSeconds) const {
    return VaelTelemetryFreshness::isFresh(timestamp, senderPID, now, maxAgeSeconds);
}

std::optional<std::string> VaelLiveActivityTile::encode() const {
    return telemetry::writeText(telemetry::encodeFields(*this));
}

VaelLiveActivityTile VaelLiveActivityTile::decode(std::string_view json) {
    return telemetry::decodeText<VaelLiveActivityTile>(json);
}

}  // namespace vael

/*
 * Bounds the figures of an offload progress record and turns the record into JSON text and back.
 * Only make applies the bounds, so a record filled in directly or decoded can still carry a step
 * total below 1.
 */
#include "VaelKit/Suite/Telemetry/VaelRAMOffloadLiveProgress.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Suite/Telemetry/TelemetryFields.hpp"

#include <algorithm>

namespace vael {

VaelRAMOffloadLiveProgress VaelRAMOffloadLiveProgress::make(VaelRAMOffloadLiveProgress fields) {
    fields.totalSteps = std::max<std::int64_t>(fields.totalSteps, 1);
    fields.fractionCompleted = clampedUnit(fields.fractionCompleted);
    return fields;
}

std::optional<std::string> VaelRAMOffloadLiveProgress::encode() const {
    return telemetry::writeText(telemetry::encodeFields(*this));
}

VaelRAMOffloadLiveProgress VaelRAMOffloadLiveProgress::decode(std::string_view json) {
    return telemetry::decodeText<VaelRAMOffloadLiveProgress>(json);
}

}  // namespace vael

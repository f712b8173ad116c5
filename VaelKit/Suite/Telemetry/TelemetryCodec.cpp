/*
 * Writes a JSON value as compact text, or gives nothing if any part of it can't be written
 * faithfully.
 */
#include "VaelKit/Suite/Telemetry/TelemetryCodec.hpp"

namespace vael::telemetry {
namespace {

bool allFinite(const OrderedJson& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& element : value)
            if (!allFinite(element)) return false;
    return true;
}

}  // namespace

std::optional<std::string> writeText(const OrderedJson& value) {
    // dump would write NaN or infinity as null without an error, so they are looked for first, at
    // every depth.
    if (!allFinite(value)) return std::nullopt;
    try {
        return value.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;  // a text that is not UTF-8
    }
}

}  // namespace vael::telemetry

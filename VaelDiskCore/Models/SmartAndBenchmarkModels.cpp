/*
 * Builds, scores and serializes drive health reports and benchmark records. The make functions
 * replace NaN, negative and out-of-range measurements, while decoding takes numbers mostly as
 * stored, so healthScore has to bound its result itself. The encode and decode of a record share
 * their key names and must be changed together.
 */
#include "VaelDiskCore/Models/SmartAndBenchmarkModels.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

// NaN needs its own test because `NaN < 0` is false and would let it through. Positive infinity is
// passed on unchanged.
double nonNegative(double v) { return (std::isnan(v) || v < 0) ? 0.0 : v; }

}  // namespace

// --- NVMeSmartReport ------------------------------------------------------------------------

NVMeSmartReport NVMeSmartReport::make(std::string id, bool isAvailable, std::string modelName,
                                      std::uint8_t criticalWarning, int percentageUsed,
                                      int availableSparePercent, int availableSpareThreshold,
                                      int temperatureCelsius, double totalBytesRead, double totalBytesWritten,
                                      std::uint64_t powerCycles, std::uint64_t powerOnHours,
                                      std::uint64_t unsafeShutdowns, std::uint64_t mediaErrors, Date sampledAt) {
    // Matched to the fields by position. Several neighbours share a type, such as the three
    // percentages and the four counters, so a swapped pair would compile and go unnoticed.
    return {std::move(id),
            isAvailable,
            std::move(modelName),
            criticalWarning,
            std::clamp(percentageUsed, 0, 100),
            std::clamp(availableSparePercent, 0, 100),
            std::clamp(availableSpareThreshold, 0, 100),
            temperatureCelsius,
            nonNegative(totalBytesRead),
            nonNegative(totalBytesWritten),
            powerCycles,
            powerOnHours,
            unsafeShutdowns,
            mediaErrors,
            sampledAt};
}

// Starts from the life left and takes off a fixed amount per problem. With 20 percent used, 2
// media errors and 76 degrees it is 100 - 20 = 80, then 60, then 50.
int NVMeSmartReport::healthScore() const {
    // An unavailable report scores the same as a drive in the worst state, so callers must look at
    // isAvailable to tell the two apart.
    if (!isAvailable) return 0;
    // 64-bit so that decoded, unclamped values cannot overflow before the final clamp.
    std::int64_t score = std::max<std::int64_t>(100 - std::int64_t(percentageUsed), 0);
    // Costs 35 once, whichever bits are set and however many.
    if (criticalWarning != 0) score -= 35;
    // One error costs 10, two cost 20, three or more cost 30. Testing for 3 first keeps a huge
    // unsigned count out of the signed conversion and the multiplication.
    if (mediaErrors != 0) score -= mediaErrors >= 3 ? 30 : std::int64_t(mediaErrors) * 10;
    // Strictly below: a spare equal to the threshold costs nothing, which also covers a record
    // where both are 0.
    if (availableSparePercent < availableSpareThreshold) score -= 25;
    // 75 itself already counts as hot.
    if (temperatureCelsius >= 75) score -= 10;
    // The lower bound is reached in practice: 90 percent used with a warning gives 10 - 35 = -25,
    // so 0. The upper one matters for a decoded negative percentage: -5 would give 105.
    return int(std::clamp<std::int64_t>(score, 0, 100));
}

std::string NVMeSmartReport::encode() const {
    Json o = Json::object();
    o["id"] = id;
    o["isAvailable"] = isAvailable;
    o["modelName"] = modelName;
    o["criticalWarning"] = criticalWarning;
    o["percentageUsed"] = percentageUsed;
    o["availableSparePercent"] = availableSparePercent;
    o["availableSpareThreshold"] = availableSpareThreshold;
    o["temperatureCelsius"] = temperatureCelsius;
    o["totalBytesRead"] = totalBytesRead;
    o["totalBytesWritten"] = totalBytesWritten;
    o["powerCycles"] = powerCycles;
    o["powerOnHours"] = powerOnHours;
    o["unsafeShutdowns"] = unsafeShutdowns;
    o["mediaErrors"] = mediaErrors;
    o["sampledAt"] = json::date(sampledAt);
    return json::encodePretty(o);
}

NVMeSmartReport NVMeSmartReport::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "NVMeSmartReport");
    // Read as 64-bit and checked before narrowing: cast straight to eight bits, 256 would become 0
    // and look like no warning at all.
    const auto warning = json::required<std::int64_t>(o, "criticalWarning");
    if (warning < 0 || warning > 255) json::fail("criticalWarning", "integer out of range");
    NVMeSmartReport r;
    r.id = json::required<std::string>(o, "id");
    r.isAvailable = json::required<bool>(o, "isAvailable");
    r.modelName = json::required<std::string>(o, "modelName");
    r.criticalWarning = std::uint8_t(warning);
    // This and the next two percentages may lie outside 0...100 here, unlike those that come from
    // make.
    r.percentageUsed = json::required<int>(o, "percentageUsed");
    r.availableSparePercent = json::required<int>(o, "availableSparePercent");
    r.availableSpareThreshold = json::required<int>(o, "availableSpareThreshold");
    r.temperatureCelsius = json::required<int>(o, "temperatureCelsius");
    r.totalBytesRead = json::required<double>(o, "totalBytesRead");
    r.totalBytesWritten = json::required<double>(o, "totalBytesWritten");
    r.powerCycles = json::required<std::uint64_t>(o, "powerCycles");
    r.powerOnHours = json::required<std::uint64_t>(o, "powerOnHours");
    r.unsafeShutdowns = json::required<std::uint64_t>(o, "unsafeShutdowns");
    r.mediaErrors = json::required<std::uint64_t>(o, "mediaErrors");
    r.sampledAt = json::required<Date>(o, "sampledAt");
    return r;
}

// --- Benchmark records ----------------------------------------------------------------------

DiskBenchmarkProgress DiskBenchmarkProgress::make(double fraction, std::string phaseEN, std::string phaseTR,
                                                  double currentMBps) {
    // std::clamp returns NaN for NaN, since both of its comparisons are false, hence the separate
    // test. A fraction of 1.2 becomes 1.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    return {f, std::move(phaseEN), std::move(phaseTR), nonNegative(currentMBps)};
}

std::string DiskBenchmarkResult::encode() const {
    Json o = Json::object();
    // Stored as text, which decode turns back into a Uuid.
    o["id"] = id.string();
    o["volumeName"] = volumeName;
    o["targetPath"] = targetPath;
    o["sampleSizeMB"] = sampleSizeMB;
    o["sequentialWriteMBps"] = sequentialWriteMBps;
    o["sequentialReadMBps"] = sequentialReadMBps;
    o["random4KWriteMBps"] = random4KWriteMBps;
    o["random4KReadMBps"] = random4KReadMBps;
    o["random4KWriteIOPS"] = random4KWriteIOPS;
    o["random4KReadIOPS"] = random4KReadIOPS;
    o["elapsedSeconds"] = elapsedSeconds;
    o["timestamp"] = json::date(timestamp);
    return json::encodePretty(o);
}

// Each key is required, so a record lacking one is refused and not filled up with the zeros of the
// field defaults. The rates are not range-checked, and no make function exists for this type that
// would do it.
DiskBenchmarkResult DiskBenchmarkResult::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "DiskBenchmarkResult");
    DiskBenchmarkResult r;
    r.id = json::required<Uuid>(o, "id");
    r.volumeName = json::required<std::string>(o, "volumeName");
    r.targetPath = json::required<std::string>(o, "targetPath");
    r.sampleSizeMB = json::required<int>(o, "sampleSizeMB");
    r.sequentialWriteMBps = json::required<double>(o, "sequentialWriteMBps");
    r.sequentialReadMBps = json::required<double>(o, "sequentialReadMBps");
    r.random4KWriteMBps = json::required<double>(o, "random4KWriteMBps");
    r.random4KReadMBps = json::required<double>(o, "random4KReadMBps");
    r.random4KWriteIOPS = json::required<double>(o, "random4KWriteIOPS");
    r.random4KReadIOPS = json::required<double>(o, "random4KReadIOPS");
    r.elapsedSeconds = json::required<double>(o, "elapsedSeconds");
    r.timestamp = json::required<Date>(o, "timestamp");
    return r;
}

}  // namespace vael

/*
 * Gives transfer directions and statuses their stored names, converts history rows to and from
 * JSON, and computes progress. Both enums go through one name table each, used for writing and for
 * parsing, so the two ways cannot drift apart. The row reader fills a separate record and moves it
 * out last, so a failed read does not leave a half-filled row.
 */
#include "VaelBeamCore/Records/BeamTransferRecord.hpp"

#include "VaelKit/Core/EnumNames.hpp"
#include "VaelBeamCore/Records/JsonFields.hpp"

#include <algorithm>

namespace vael {
namespace {

// The names follow the declaration order of the enumerators, so a new enumerator needs its name at
// the same position and a higher count. Saved rows hold these words, and changing one makes rows
// written earlier unreadable.
constexpr EnumNames<BeamTransferDirection, 6> kDirections{
    {"upload", "download", "localCopy", "remoteToRemote", "lanSend", "lanReceive"}};
constexpr EnumNames<BeamTransferStatus, 6> kStatuses{
    {"queued", "transferring", "verifying", "completed", "failed", "cancelled"}};

Json str(const std::string& s) { return s; }

}  // namespace

std::string_view rawValue(BeamTransferDirection direction) { return kDirections.name(direction); }
std::optional<BeamTransferDirection> beamTransferDirectionFromRawValue(std::string_view value) {
    return kDirections.parse(value);
}
std::string_view rawValue(BeamTransferStatus status) { return kStatuses.name(status); }
std::optional<BeamTransferStatus> beamTransferStatusFromRawValue(std::string_view value) {
    return kStatuses.parse(value);
}

// Completion is tested first so that a finished empty file, with a total of 0, shows 1 and not 0.
// Otherwise 50 of 200 bytes gives 0.25, and 300 of 200 is held at 1. A failed or cancelled row
// keeps the fraction it had reached.
double BeamTransferRecord::fractionCompleted() const {
    if (status == BeamTransferStatus::completed) return 1.0;
    if (totalBytes < 1) return 0.0;
    return std::clamp(static_cast<double>(transferredBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

void to_json(Json& j, BeamTransferDirection direction) { j = std::string(rawValue(direction)); }
void from_json(const Json& j, BeamTransferDirection& direction) {
    direction = json::enumValue<BeamTransferDirection>(j, "direction", beamTransferDirectionFromRawValue);
}
void to_json(Json& j, BeamTransferStatus status) { j = std::string(rawValue(status)); }
void from_json(const Json& j, BeamTransferStatus& status) {
    status = json::enumValue<BeamTransferStatus>(j, "status", beamTransferStatusFromRawValue);
}

void to_json(Json& j, const BeamTransferRecord& r) {
    j = Json::object();
    j["id"] = r.id.string();
    j["fileName"] = r.fileName;
    j["sourceLabel"] = r.sourceLabel;
    j["destinationLabel"] = r.destinationLabel;
    j["direction"] = r.direction;
    j["status"] = r.status;
    j["totalBytes"] = r.totalBytes;
    j["transferredBytes"] = r.transferredBytes;
    json::putOptional(j, "sha256Hex", r.sha256Hex, str);
    j["isSHA256Verified"] = r.isSHA256Verified;
    json::putOptional(j, "errorMessage", r.errorMessage, str);
    j["createdAt"] = json::date(r.createdAt);
    json::putOptional(j, "completedAt", r.completedAt, json::date);
}

// Apart from the checksum, the error message and the completion time, each key must be present;
// there is no falling back to the defaults of the struct. Fields are not checked against each
// other, so a row marked verified without a checksum loads as written.
void from_json(const Json& j, BeamTransferRecord& record) {
    json::object(j, "BeamTransferRecord");
    BeamTransferRecord r;
    r.id = json::required<Uuid>(j, "id");
    r.fileName = json::required<std::string>(j, "fileName");
    r.sourceLabel = json::required<std::string>(j, "sourceLabel");
    r.destinationLabel = json::required<std::string>(j, "destinationLabel");
    r.direction = json::requiredEnum<BeamTransferDirection>(j, "direction", beamTransferDirectionFromRawValue);
    r.status = json::requiredEnum<BeamTransferStatus>(j, "status", beamTransferStatusFromRawValue);
    r.totalBytes = json::required<std::int64_t>(j, "totalBytes");
    r.transferredBytes = json::required<std::int64_t>(j, "transferredBytes");
    r.sha256Hex = json::optional<std::string>(j, "sha256Hex");
    r.isSHA256Verified = json::required<bool>(j, "isSHA256Verified");
    r.errorMessage = json::optional<std::string>(j, "errorMessage");
    r.createdAt = json::required<Date>(j, "createdAt");
    r.completedAt = json::optional<Date>(j, "completedAt");
    record = std::move(r);
}

}  // namespace vael

/*
 * Describes one transfer as a plain value: what moved, between which places, how far it got and
 * how it ended. Direction and status travel as text through the raw-value functions, which the
 * JSON conversions build on.
 */
#pragma once
// One row of transfer history.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class BeamTransferDirection { upload, download, localCopy, remoteToRemote, lanSend, lanReceive };
enum class BeamTransferStatus { queued, transferring, verifying, completed, failed, cancelled };

std::string_view rawValue(BeamTransferDirection direction);
// Gives nullopt for a word that is not among the stored names, leaving the caller to decide
// whether that is an error.
std::optional<BeamTransferDirection> beamTransferDirectionFromRawValue(std::string_view value);
std::string_view rawValue(BeamTransferStatus status);
std::optional<BeamTransferStatus> beamTransferStatusFromRawValue(std::string_view value);

struct BeamTransferRecord {
    Uuid id;
    std::string fileName;
    std::string sourceLabel;
    std::string destinationLabel;
    BeamTransferDirection direction = BeamTransferDirection::upload;
    BeamTransferStatus status = BeamTransferStatus::queued;
    std::int64_t totalBytes = 0;
    std::int64_t transferredBytes = 0;
    // Kept apart from the verified flag, so a checksum may be known while the flag is still false.
    std::optional<std::string> sha256Hex;
    bool isSHA256Verified = false;
    std::optional<std::string> errorMessage;
    Date createdAt;
    std::optional<Date> completedAt;

    // 1 once completed; otherwise transferred / total clamped to 0...1, and 0 without a total.
    double fractionCompleted() const;

    // Compares every field, so two snapshots of one transfer with different progress are unequal.
    // Match rows by id instead.
    bool operator==(const BeamTransferRecord&) const = default;
};

// The JSON library finds these enum overloads by argument type. Without them it would store the
// enumerators as numbers, which change meaning when the order does.
void to_json(nlohmann::json& j, BeamTransferDirection direction);
void from_json(const nlohmann::json& j, BeamTransferDirection& direction);
void to_json(nlohmann::json& j, BeamTransferStatus status);
void from_json(const nlohmann::json& j, BeamTransferStatus& status);
void to_json(nlohmann::json& j, const BeamTransferRecord& record);
void from_json(const nlohmann::json& j, BeamTransferRecord& record);

}  // namespace vael

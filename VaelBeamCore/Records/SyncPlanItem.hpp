#pragma once
// The vocabulary of a dual-pane sync plan: the direction the user picks and the planned steps.

#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

enum class SyncDirectionMode { mirrorLeftToRight, mirrorRightToLeft, twoWayUpdate };

inline constexpr std::array<SyncDirectionMode, 3> allSyncDirectionModes{
    SyncDirectionMode::mirrorLeftToRight, SyncDirectionMode::mirrorRightToLeft, SyncDirectionMode::twoWayUpdate};

std::string_view rawValue(SyncDirectionMode mode);  // also the mode's identity
std::optional<SyncDirectionMode> syncDirectionModeFromRawValue(std::string_view value);
std::string label(SyncDirectionMode mode, std::optional<VaelLanguage> language = std::nullopt);

enum class SyncActionKind { copyLeftToRight, copyRightToLeft, deleteOnRight, deleteOnLeft, identicalSkip };

std::string_view rawValue(SyncActionKind action);
std::optional<SyncActionKind> syncActionKindFromRawValue(std::string_view value);

// One planned step. Its identity is the action's value, ":" and the relative name, so a copy
// and a delete of the same path are different steps.
class SyncPlanItem {
public:
    SyncPlanItem(std::string relativeName, SyncActionKind action, std::optional<BeamFileEntry> leftEntry,
                 std::optional<BeamFileEntry> rightEntry, std::int64_t bytesToTransfer, std::string reason);

    const std::string& id() const { return id_; }
    const std::string& relativeName() const { return relativeName_; }
    SyncActionKind action() const { return action_; }
    const std::optional<BeamFileEntry>& leftEntry() const { return leftEntry_; }
    const std::optional<BeamFileEntry>& rightEntry() const { return rightEntry_; }
    std::int64_t bytesToTransfer() const { return bytesToTransfer_; }
    const std::string& reason() const { return reason_; }

    bool operator==(const SyncPlanItem&) const = default;

private:
    std::string id_;
    std::string relativeName_;
    SyncActionKind action_;
    std::optional<BeamFileEntry> leftEntry_;
    std::optional<BeamFileEntry> rightEntry_;
    std::int64_t bytesToTransfer_;
    std::string reason_;
};

void to_json(nlohmann::json& j, SyncDirectionMode mode);
void from_json(const nlohmann::json& j, SyncDirectionMode& mode);
void to_json(nlohmann::json& j, SyncActionKind action);
void from_json(const nlohmann::json& j, SyncActionKind& action);

}  // namespace vael

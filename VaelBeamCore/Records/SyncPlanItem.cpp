/*
 * Gives sync directions and actions their persisted names and translated labels, and builds plan
 * steps with their identity. The name tables serve both the raw-value functions and the JSON
 * converters, and a step's id starts with the same action name, so renaming an entry changes
 * stored JSON and step ids together.
 */
#include "VaelBeamCore/Records/SyncPlanItem.hpp"

#include "VaelKit/Core/EnumNames.hpp"
#include "VaelBeamCore/Records/JsonFields.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {
namespace {

// Names stand in the enumerators' declaration order, because EnumNames uses the enum value as the
// index and casts the index back when parsing.
constexpr EnumNames<SyncDirectionMode, 3> kModes{{"mirrorLeftToRight", "mirrorRightToLeft", "twoWayUpdate"}};
constexpr EnumNames<SyncActionKind, 5> kActions{
    {"copyLeftToRight", "copyRightToLeft", "deleteOnRight", "deleteOnLeft", "identicalSkip"}};

}  // namespace

std::string_view rawValue(SyncDirectionMode mode) { return kModes.name(mode); }
std::optional<SyncDirectionMode> syncDirectionModeFromRawValue(std::string_view value) { return kModes.parse(value); }

std::string label(SyncDirectionMode mode, std::optional<VaelLanguage> language) {
    switch (mode) {
    case SyncDirectionMode::mirrorLeftToRight:
        return vaelText("Mirror Left \u2192 Right", "Sol \u2192 Sağ Aynala", std::nullopt, language);
    case SyncDirectionMode::mirrorRightToLeft:
        return vaelText("Mirror Right \u2192 Left", "Sağ \u2192 Sol Aynala", std::nullopt, language);
    case SyncDirectionMode::twoWayUpdate:
        return vaelText("Two-Way Update", "Çift Yönlü Güncelle", std::nullopt, language);
    }
    // All three modes return above; an empty label results only from a value outside the enum.
    return {};
}

std::string_view rawValue(SyncActionKind action) { return kActions.name(action); }
std::optional<SyncActionKind> syncActionKindFromRawValue(std::string_view value) { return kActions.parse(value); }

// id_ is declared first in the class and so is initialised first, while relativeName still holds
// its text; moving it below relativeName_ would build the id from a moved-from string.
// deleteOnRight with "docs/a.txt" gives "deleteOnRight:docs/a.txt".
SyncPlanItem::SyncPlanItem(std::string relativeName, SyncActionKind action, std::optional<BeamFileEntry> leftEntry,
                           std::optional<BeamFileEntry> rightEntry, std::int64_t bytesToTransfer, std::string reason)
    : id_(std::string(rawValue(action)) + ":" + relativeName),
      relativeName_(std::move(relativeName)),
      action_(action),
      leftEntry_(std::move(leftEntry)),
      rightEntry_(std::move(rightEntry)),
      bytesToTransfer_(bytesToTransfer),
      reason_(std::move(reason)) {}

void to_json(Json& j, SyncDirectionMode mode) { j = std::string(rawValue(mode)); }
// Takes the bare JSON value. "SyncDirectionMode" is passed in the key position because no object
// key is known here.
void from_json(const Json& j, SyncDirectionMode& mode) {
    mode = json::enumValue<SyncDirectionMode>(j, "SyncDirectionMode", syncDirectionModeFromRawValue);
}
void to_json(Json& j, SyncActionKind action) { j = std::string(rawValue(action)); }
void from_json(const Json& j, SyncActionKind& action) {
    action = json::enumValue<SyncActionKind>(j, "SyncActionKind", syncActionKindFromRawValue);
}

}  // namespace vael

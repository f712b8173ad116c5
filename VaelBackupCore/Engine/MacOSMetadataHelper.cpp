/*
 * Carries extended attributes between files and a map of names to Base64 text, and reads or sets
 * the Time Machine exclusion tag. All disk access goes through the ExtendedAttributes object
 * passed in. Capture and restore apply the same list of skipped names, so a listed name already
 * present in a map is not written back either. Trouble with one attribute does not fail the rest.
 */
#include "VaelBackupCore/Engine/MacOSMetadataHelper.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace vael::MacOSMetadataHelper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Platform-private attributes of the system the snapshots' format comes from; they are
// meaningless (or harmful) on another machine and never carried.
constexpr std::array<std::string_view, 9> skippedNames = {
    "com.apple.quarantine",      "com.apple.provenance",   "com.apple.macl",
    "com.apple.lastuseddate#PS", "com.apple.decmpfs",      "com.apple.ResourceFork",
    "com.apple.fs.symlink",      "com.apple.genstore.origdisplayname", "com.apple.security.private",
};

}  // namespace

bool isSkippedAttributeName(std::string_view name) {
    // The whole name must match, with the same case; a longer name that merely starts with a
    // listed one is not skipped.
    return std::find(skippedNames.begin(), skippedNames.end(), name) != skippedNames.end();
}

bool hasTimeMachineExcludeTag(const std::filesystem::path& item, const platform::ExtendedAttributes& attributes) {
    // Only the attribute's presence counts; its value is neither read nor compared.
    return attributes.valueSize(item, timeMachineExcludeXattr).has_value();
}

bool setTimeMachineExcludeTag(const std::filesystem::path& item, const platform::ExtendedAttributes& attributes) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(timeMachineExcludeValue.data());
    return attributes.setValue(item, timeMachineExcludeXattr, {bytes, timeMachineExcludeValue.size()});
}

std::optional<AttributeMap> captureExtendedAttributes(const std::filesystem::path& item,
                                                      const platform::ExtendedAttributes& attributes) {
    const auto listSize = attributes.nameListSize(item);
    // The size of the name list is checked before the names are fetched, so an oversized list is
    // not loaded.
    if (!listSize || *listSize == 0 || *listSize > maxNameListBytes) return std::nullopt;
    const auto names = attributes.names(item);
    if (!names || names->empty()) return std::nullopt;

    AttributeMap captured;
    std::size_t total = 0;
    for (const auto& name : *names) {
        if (!text::isValidUtf8(name) || isSkippedAttributeName(name)) continue;
        const auto size = attributes.valueSize(item, name);
        // A single value that is too large is passed over and the loop goes on, whereas reaching
        // the total limit ends it, so later and smaller attributes are then not tried.
        if (!size || *size > maxValueBytes) continue;
        // The stop test uses the reported size, the running total the bytes actually read.
        if (total + *size > maxTotalValueBytes) break;
        // An attribute without bytes still gets an entry, which records that it was present, and
        // adds nothing to the total.
        if (*size == 0) {
            captured[name] = "";
            continue;
        }
        auto value = attributes.value(item, name, *size);
        if (!value) continue;
        // The attribute may have grown since its size was asked. Cutting the value to that size
        // keeps the total within the limit just tested.
        if (value->size() > *size) value->resize(*size);
        total += value->size();
        // The limits count raw bytes; Base64 makes the stored text a third longer, so 300 bytes
        // become 400 characters.
        captured[name] = base64Encode(*value);
    }
    if (captured.empty()) return std::nullopt;
    return captured;
}

// Returns how many attributes were set, not how many the map holds: of three entries, one with a
// skipped name and one with undecodable text, at most 1 is counted. Attributes on the item that
// the map does not name are left alone.
int restoreExtendedAttributes(const std::optional<AttributeMap>& map, const std::filesystem::path& item,
                              const platform::ExtendedAttributes& attributes) {
    if (!map || map->empty()) return 0;
    int set = 0;
    for (const auto& [name, encoded] : *map) {
        if (isSkippedAttributeName(name)) continue;
        const auto value = base64DecodeStrict(encoded);
        if (!value) continue;
        if (attributes.setValue(item, name, *value)) ++set;
    }
    return set;
}

}  // namespace vael::MacOSMetadataHelper

#pragma once
// A file's extended attributes carried into a snapshot and back out, and the exclusion tag by
// which a user marks an item to be left out of backups. The ignore-file reader of the scan, also
// of this namespace, is in IgnoreFiles.hpp.
//
// Attributes are those of the user namespace, named without their "user." prefix (see
// platform::ExtendedAttributes); symbolic links are never followed. Nothing here throws: a
// missing item, a refused call or an oversized value ends in false, nothing or a smaller count.

#include "Platform/ExtendedAttributes.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::MacOSMetadataHelper {

// Attribute name -> standard Base64 of its value, as BackupFileRecord::extendedAttributes stores it.
using AttributeMap = std::map<std::string, std::string>;

inline constexpr std::string_view timeMachineExcludeXattr = "com.apple.metadata:com_apple_backup_excludeItem";
inline constexpr std::string_view timeMachineExcludeValue = "com.apple.backupd";

// Limits of one capture.
inline constexpr std::size_t maxNameListBytes = 262'144;
inline constexpr std::size_t maxValueBytes = 65'536;
inline constexpr std::size_t maxTotalValueBytes = 131'072;

// The names never captured and never restored.
bool isSkippedAttributeName(std::string_view name);

bool hasTimeMachineExcludeTag(const std::filesystem::path& item,
                              const platform::ExtendedAttributes& attributes = platform::ExtendedAttributes::system());
bool setTimeMachineExcludeTag(const std::filesystem::path& item,
                              const platform::ExtendedAttributes& attributes = platform::ExtendedAttributes::system());

// The item's attributes in listing order up to the limits above; nullopt when none is kept (never
// an empty map). A value above maxValueBytes is passed over; the first value that would bring the
// total above maxTotalValueBytes ends the capture; a name list above maxNameListBytes gives nothing.
std::optional<AttributeMap> captureExtendedAttributes(
    const std::filesystem::path& item,
    const platform::ExtendedAttributes& attributes = platform::ExtendedAttributes::system());

// Writes the attributes onto the item and returns how many were set. Skipped names, values that
// are not strict Base64 and refused writes are passed over; one failure does not stop the rest.
int restoreExtendedAttributes(const std::optional<AttributeMap>& map, const std::filesystem::path& item,
                              const platform::ExtendedAttributes& attributes = platform::ExtendedAttributes::system());

}  // namespace vael::MacOSMetadataHelper

#pragma once
// The describing record of one block device, as a typed key/value table with the keys the
// volume and disk builders read ("DeviceIdentifier", "MountPoint", "TotalSize", ...). A key whose
// value has another type than the reader expects counts as missing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vael {

using DiskInfoValue = std::variant<std::string, bool, std::int64_t, std::uint64_t, double>;
using DiskInfoDictionary = std::map<std::string, DiskInfoValue, std::less<>>;

namespace DiskInfo {

std::optional<std::string> textValue(const DiskInfoDictionary& d, std::string_view key);
std::optional<bool> boolean(const DiskInfoDictionary& d, std::string_view key);
// Signed integers as they are, unsigned ones capped at INT64_MAX, other numbers truncated.
std::optional<std::int64_t> int64Value(const DiskInfoDictionary& d, std::string_view key);
inline bool has(const DiskInfoDictionary& d, std::string_view key) { return d.find(key) != d.end(); }

}  // namespace DiskInfo
}  // namespace vael

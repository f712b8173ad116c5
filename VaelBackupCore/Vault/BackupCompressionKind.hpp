#pragma once
// How a vault compresses its objects before sealing. The vault format persists it as its case
// name; plans choose it with the same names.

#include <array>
#include <optional>
#include <string_view>

namespace vael {

enum class BackupCompressionKind { lzfse, lz4, none };

inline constexpr std::array<BackupCompressionKind, 3> allBackupCompressionKinds{
    BackupCompressionKind::lzfse, BackupCompressionKind::lz4, BackupCompressionKind::none};

std::string_view rawValue(BackupCompressionKind v);
std::optional<BackupCompressionKind> backupCompressionKindFromRawValue(std::string_view text);

}  // namespace vael

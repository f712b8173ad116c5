#pragma once
// One file, folder or symbolic link that the scan of a run keeps, as it found it.

#include "VaelBackupCore/Vault/BackupEntryKind.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vael {

struct ScannedEntry {
    std::filesystem::path fullURL;   // where the scan reached the item
    std::string relativePath;        // root name, then "/" and the path below the source
    std::int64_t sourceRootIndex = 0;
    BackupEntryKind kind = BackupEntryKind::file;
    std::int64_t sizeBytes = 0;      // regular files only
    Date modifiedAt{};               // to the nanosecond
    std::int64_t posixPermissions = 0;  // mode & 07777
    std::uint32_t ownerID = 0;
    std::uint32_t groupID = 0;
    std::uint64_t inode = 0;
    std::optional<std::string> symlinkTarget;  // the link's own text; absent when unreadable
    // The exact bytes of a path or link target that is not valid UTF-8; its text above then shows
    // them readably.
    std::optional<std::string> relativePathBytes;
    std::optional<std::string> symlinkTargetBytes;
    // The inode's change time: its mode, owner or attributes have not changed since. Absent when
    // unknown, which counts as just now.
    std::optional<Date> statusChangedAt;

    bool operator==(const ScannedEntry&) const = default;
};

}  // namespace vael

#pragma once
// One entry of a snapshot: a regular file with its chunks, a directory or a symbolic link.

#include "VaelBackupCore/Vault/BackupEntryKind.hpp"
#include "VaelBackupCore/Vault/ChunkReference.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vael {

// Texts of a record are UTF-8. A name on disk is any bytes: a path or link target that is not
// valid UTF-8 is kept exactly in its `...Bytes` field, and its text shows those bytes readably
// (see text::withInvalidBytesShown), for lists, searches and the record's identity.
struct BackupFileRecord {
    std::string relativePath{};  // root name, then "/" and the path below the source; the identity
    std::int64_t sourceRootIndex = 0;
    BackupEntryKind kind = BackupEntryKind::file;
    std::int64_t sizeBytes = 0;
    Date modifiedAt{};  // to the nanosecond
    std::int64_t posixPermissions = 0644;  // mode & 07777
    std::uint64_t inode = 0;
    std::string sha256{};  // whole-file digest for a file, empty otherwise
    std::optional<std::string> symlinkTarget{};
    std::vector<ChunkReference> chunks{};
    std::optional<std::map<std::string, std::string>> extendedAttributes{};  // name -> Base64 value
    // The user and group a set-user-ID or set-group-ID item ran as; absent for any other item.
    std::optional<std::uint32_t> ownerID{};
    std::optional<std::uint32_t> groupID{};
    std::optional<std::string> relativePathBytes{};
    std::optional<std::string> symlinkTargetBytes{};

    const std::string& id() const { return relativePath; }
    std::string fileName() const;
    std::string parentRelativePath() const;
    // The path and the link target as the file system names them.
    const std::string& pathBytes() const { return relativePathBytes ? *relativePathBytes : relativePath; }
    const std::optional<std::string>& linkTargetBytes() const {
        return symlinkTargetBytes ? symlinkTargetBytes : symlinkTarget;
    }

    // "relativePath", "kind" and "modifiedAt" are required; every other key takes its default
    // when missing or null. Wrong types and unknown kinds throw JsonDecodeError. "modifiedAt"
    // holds whole seconds, as every reader of a manifest takes them; "modifiedAtNanoseconds" adds
    // the part of the second below them (0 to 999999999, left out when 0). Exact bytes are
    // written in Base64, under "relativePathBase64" and "symlinkTargetBase64".
    static BackupFileRecord fromJson(const nlohmann::json& object);
    // Absent optionals are left out, never written as null.
    nlohmann::json toJson() const;

    static constexpr std::int64_t maxSubsecondNanoseconds = 999'999'999;
    // The nanoseconds of `date` past its whole second (floored, so also for times before 1970).
    static std::int64_t subsecondNanoseconds(Date date);

    bool operator==(const BackupFileRecord&) const = default;
};

}  // namespace vael

template <>
struct std::hash<vael::BackupFileRecord> {
    std::size_t operator()(const vael::BackupFileRecord& r) const noexcept;
};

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

struct BackupFileRecord {
    std::string relativePath{};  // root name, then "/" and the path below the source; the identity
    std::int64_t sourceRootIndex = 0;
    BackupEntryKind kind = BackupEntryKind::file;
    std::int64_t sizeBytes = 0;
    Date modifiedAt{};
    std::int64_t posixPermissions = 0644;
    std::uint64_t inode = 0;
    std::string sha256{};  // whole-file digest for a file, empty otherwise
    std::optional<std::string> symlinkTarget{};
    std::vector<ChunkReference> chunks{};
    std::optional<std::map<std::string, std::string>> extendedAttributes{};  // name -> Base64 value

    const std::string& id() const { return relativePath; }
    std::string fileName() const;
    std::string parentRelativePath() const;

    // "relativePath", "kind" and "modifiedAt" are required; every other key takes its default
    // when missing or null. Wrong types and unknown kinds throw JsonDecodeError.
    static BackupFileRecord fromJson(const nlohmann::json& object);
    // Absent optionals are left out, never written as null.
    nlohmann::json toJson() const;

    bool operator==(const BackupFileRecord&) const = default;
};

}  // namespace vael

template <>
struct std::hash<vael::BackupFileRecord> {
    std::size_t operator()(const vael::BackupFileRecord& r) const noexcept;
};

#pragma once
// What changed between two snapshots: regular files added, modified (content hash or size),
// deleted, or changed in their permissions or modification time alone, in the file manager's
// order of their paths.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class SnapshotDiffKind { added, modified, deleted, attributes };

std::string_view rawValue(SnapshotDiffKind kind);
std::optional<SnapshotDiffKind> snapshotDiffKindFromRawValue(std::string_view text);

struct SnapshotDiffItem {
    std::string relativePath{};
    SnapshotDiffKind kind = SnapshotDiffKind::added;
    std::optional<std::int64_t> previousSize{};  // none for added
    std::optional<std::int64_t> currentSize{};   // none for deleted
    // Both sides of what changed besides the content, for a file in both snapshots: the
    // permission bits, and for an `attributes` item the modification time; none where unchanged.
    std::optional<std::int64_t> previousPermissions{};
    std::optional<std::int64_t> currentPermissions{};
    std::optional<Date> previousModifiedAt{};
    std::optional<Date> currentModifiedAt{};

    // kind + ":" + path, unique within one summary.
    std::string id() const;

    bool operator==(const SnapshotDiffItem&) const = default;
};

struct SnapshotDiffSummary {
    std::optional<std::string> baseSnapshotID{};
    std::string targetSnapshotID{};
    std::vector<SnapshotDiffItem> items{};

    // Directories and links are ignored. A file in both whose content hash or size differs is
    // `modified`; one whose content is the same but whose permissions or modification time differ
    // is `attributes`. When a manifest repeats a file path, the last record with that path stands
    // for it.
    static SnapshotDiffSummary compute(const BackupSnapshotManifest* base, const BackupSnapshotManifest& target);

    std::int64_t addedCount() const;
    std::int64_t modifiedCount() const;
    std::int64_t deletedCount() const;
    std::int64_t attributesCount() const;

    bool operator==(const SnapshotDiffSummary&) const = default;
};

}  // namespace vael

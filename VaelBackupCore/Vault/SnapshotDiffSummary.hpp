#pragma once
// What changed between two snapshots: regular files added, modified (content hash or size) or
// deleted, in the file manager's order of their paths.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

enum class SnapshotDiffKind { added, modified, deleted };

std::string_view rawValue(SnapshotDiffKind kind);
std::optional<SnapshotDiffKind> snapshotDiffKindFromRawValue(std::string_view text);

struct SnapshotDiffItem {
    std::string relativePath{};
    SnapshotDiffKind kind = SnapshotDiffKind::added;
    std::optional<std::int64_t> previousSize{};  // none for added
    std::optional<std::int64_t> currentSize{};   // none for deleted

    // kind + ":" + path, unique within one summary.
    std::string id() const;

    bool operator==(const SnapshotDiffItem&) const = default;
};

struct SnapshotDiffSummary {
    std::optional<std::string> baseSnapshotID{};
    std::string targetSnapshotID{};
    std::vector<SnapshotDiffItem> items{};

    // Directories and links are ignored. When a manifest repeats a file path, the last record
    // with that path stands for it.
    static SnapshotDiffSummary compute(const BackupSnapshotManifest* base, const BackupSnapshotManifest& target);

    std::int64_t addedCount() const;
    std::int64_t modifiedCount() const;
    std::int64_t deletedCount() const;

    bool operator==(const SnapshotDiffSummary&) const = default;
};

}  // namespace vael

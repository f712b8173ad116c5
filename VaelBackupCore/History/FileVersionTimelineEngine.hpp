#pragma once
// The distinct revisions of one file across the snapshots of a plan, and a bounded line diff of
// two revisions' texts. Pure: reads only what it is given and never fails.

#include "VaelBackupCore/History/SnapshotManifestFeed.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelKit/Core/IsoDate.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// One revision: the oldest snapshot of a run of consecutive snapshots holding the same content.
struct FileVersionEntry {
    std::string snapshotID;
    Date snapshotDate{};
    bool snapshotIsPinned = false;
    BackupFileRecord record;
    // Against the previous (older) revision; absent for the oldest.
    std::optional<std::int64_t> sizeDeltaBytes;

    std::string id() const { return snapshotID + ":" + record.sha256; }
    bool operator==(const FileVersionEntry&) const = default;
};

enum class TextDiffLineKind { unchanged, added, removed };

std::string_view rawValue(TextDiffLineKind kind);
std::optional<TextDiffLineKind> textDiffLineKindFromRawValue(std::string_view text);

struct TextDiffLine {
    std::int64_t id = 0;  // position in the result
    TextDiffLineKind kind = TextDiffLineKind::unchanged;
    std::optional<std::int64_t> oldLineNumber;  // 1-based; absent for added lines
    std::optional<std::int64_t> newLineNumber;  // 1-based; absent for removed lines
    std::string text;                           // without its line break

    bool operator==(const TextDiffLine&) const = default;
};

namespace FileVersionTimelineEngine {

inline constexpr std::size_t maximumDiffLines = 1500;
inline constexpr std::size_t maximumDiffCells = 250000;

// Newest first; empty when no manifest holds the path as a file. Manifests in any order; equal
// dates keep their input order.
std::vector<FileVersionEntry> versions(std::string_view relativePath, std::span<const BackupSnapshotManifest> manifests);
// The same over a feed, opening each manifest once and keeping only the path's record.
std::vector<FileVersionEntry> versions(std::string_view relativePath, const SnapshotManifestFeed& feed);

// At most 1,500 lines per side are compared; a middle (after the common prefix and suffix) of more
// than 250,000 line pairs is shown as one removed block followed by one added block.
std::vector<TextDiffLine> computeLineDiff(std::string_view olderText, std::string_view newerText);

}  // namespace FileVersionTimelineEngine
}  // namespace vael

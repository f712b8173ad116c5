/*
 * Compares the regular files of two snapshot manifests by relative path and lists what differs.
 * Each manifest is first indexed by path; one pass over the newer index finds added and changed
 * files, a second over the older one finds deleted files, and a final sort gives the list a fixed
 * order. The counts are worked out from that list on request.
 */
#include "VaelBackupCore/Vault/SnapshotDiffSummary.hpp"

#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <unordered_map>

namespace vael {

namespace {

using FileMap = std::unordered_map<std::string_view, const BackupFileRecord*>;

// The map borrows: its keys view the records' own paths and its values point into
// `manifest->files`, so the manifest must outlive it unchanged. A null manifest gives an empty
// map.
FileMap regularFiles(const BackupSnapshotManifest* manifest) {
    FileMap map;
    if (!manifest) return map;
    for (const auto& record : manifest->files)
        if (record.kind == BackupEntryKind::file) map[record.relativePath] = &record;
    return map;
}

std::int64_t countOf(const std::vector<SnapshotDiffItem>& items, SnapshotDiffKind kind) {
    // Walks the whole list at each call, so the count follows any change made to `items`.
    return std::count_if(items.begin(), items.end(), [kind](const auto& item) { return item.kind == kind; });
}

}  // namespace

std::string_view rawValue(SnapshotDiffKind kind) {
    switch (kind) {
        case SnapshotDiffKind::added: return "added";
        case SnapshotDiffKind::modified: return "modified";
        case SnapshotDiffKind::deleted: return "deleted";
        case SnapshotDiffKind::attributes: return "attributes";
    }
    // Reached only by a value outside the enumeration.
    return "added";
}

std::optional<SnapshotDiffKind> snapshotDiffKindFromRawValue(std::string_view text) {
    // Matches against the `rawValue` texts, so the names are spelled in one place. A new kind must
    // be added to this list too.
    return caseNamed({SnapshotDiffKind::added, SnapshotDiffKind::modified, SnapshotDiffKind::deleted,
                      SnapshotDiffKind::attributes},
                     text, &rawValue);
}

std::string SnapshotDiffItem::id() const { return std::string(rawValue(kind)) + ":" + relativePath; }

SnapshotDiffSummary SnapshotDiffSummary::compute(const BackupSnapshotManifest* base,
                                                 const BackupSnapshotManifest& target) {
    // With no base this map is empty, so every regular file of the target comes out as added.
    const FileMap before = regularFiles(base);
    const FileMap after = regularFiles(&target);

    std::vector<SnapshotDiffItem> items;
    for (const auto& [path, now] : after) {
        const auto previous = before.find(path);
        if (previous == before.end()) {
            // The path is copied into the item, which lets the summary outlive both manifests.
            items.push_back({std::string(path), SnapshotDiffKind::added, std::nullopt, now->sizeBytes});
            continue;
        }
        const BackupFileRecord* then = previous->second;
        // A file of 10 bytes in both snapshots with different hashes counts as changed content,
        // though its two sizes match.
        const bool content = then->sha256 != now->sha256 || then->sizeBytes != now->sizeBytes;
        const bool permissions = then->posixPermissions != now->posixPermissions;
        const bool time = then->modifiedAt != now->modifiedAt;
        if (!content && !permissions && !time) continue;
        // Content outranks the rest: a file with new bytes and a new mode is one `modified` item
        // that also carries both permission values, not two items.
        SnapshotDiffItem item{std::string(path), content ? SnapshotDiffKind::modified : SnapshotDiffKind::attributes,
                              then->sizeBytes, now->sizeBytes};
        if (permissions) {
            item.previousPermissions = then->posixPermissions;
            item.currentPermissions = now->posixPermissions;
        }
        // A new content comes with a new time: only a time that changed alone is told.
        if (time && !content) {
            item.previousModifiedAt = then->modifiedAt;
            item.currentModifiedAt = now->modifiedAt;
        }
        items.push_back(std::move(item));
    }
    for (const auto& [path, then] : before)
        if (!after.contains(path))
            items.push_back({std::string(path), SnapshotDiffKind::deleted, then->sizeBytes, std::nullopt});

    // Paths the collation ranks equal (differing only in case) fall back to their bytes, so the
    // order never depends on hash-map iteration.
    std::stable_sort(items.begin(), items.end(), [](const SnapshotDiffItem& a, const SnapshotDiffItem& b) {
        const int order = text::compareLocalizedStandard(a.relativePath, b.relativePath);
        return order != 0 ? order < 0 : a.relativePath < b.relativePath;
    });

    // A missing base stays distinguishable from an empty one: the first has no base id, the second
    // has its own.
    return SnapshotDiffSummary{base ? std::optional<std::string>(base->id) : std::nullopt, target.id,
                               std::move(items)};
}

std::int64_t SnapshotDiffSummary::addedCount() const { return countOf(items, SnapshotDiffKind::added); }
std::int64_t SnapshotDiffSummary::modifiedCount() const { return countOf(items, SnapshotDiffKind::modified); }
std::int64_t SnapshotDiffSummary::deletedCount() const { return countOf(items, SnapshotDiffKind::deleted); }
std::int64_t SnapshotDiffSummary::attributesCount() const { return countOf(items, SnapshotDiffKind::attributes); }

}  // namespace vael

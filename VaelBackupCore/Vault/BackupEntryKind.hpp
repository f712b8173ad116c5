/*
 * Names the kinds of item a snapshot entry can be and maps each to its JSON text and back; parsing
 * compares against `rawValue` itself, so both directions share one spelling and match it exactly.
 */
#pragma once

#include <optional>
#include <string_view>

namespace vael {

enum class BackupEntryKind { file, directory, symlink };

constexpr std::string_view rawValue(BackupEntryKind kind) {
    switch (kind) {
        case BackupEntryKind::file: return "file";
        case BackupEntryKind::directory: return "directory";
        case BackupEntryKind::symlink: return "symlink";
    }
    return "file";
}

constexpr std::optional<BackupEntryKind> backupEntryKindFromRawValue(std::string_view text) {
    for (auto kind : {BackupEntryKind::file, BackupEntryKind::directory, BackupEntryKind::symlink})
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

}  // namespace vael

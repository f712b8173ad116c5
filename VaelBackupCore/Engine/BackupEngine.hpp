#pragma once
// The backup engine. It holds no state; this part gives the names every run relies on: snapshot
// identifiers, the display names of a plan's sources, and the entry the scan records per item.

#include "VaelBackupCore/Engine/ScannedEntry.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class BackupEngine {
public:
    using ScannedEntry = vael::ScannedEntry;

    // "yyyyMMdd-HHmmss-xxxxxx": the instant in UTC, then the first six hexadecimal digits of a
    // new random UUID, lower-cased. Later instants sort higher as plain strings, which the
    // newest-first snapshot listing relies on.
    static std::string makeSnapshotID(Date date);
    static std::string makeSnapshotID(Date date, const Uuid& uuid);

    // One distinct name per source path, in order: the last component of the path after a
    // leading "~" is expanded and the path is normalised lexically ("/a/b/" gives "b"); "Root"
    // when there is none ("", "/", ".", ".."). A name that is already handed out gets "-2", "-3",
    // ... counted per base name until it is free, so no two sources of a plan share a name.
    static std::vector<std::string> uniqueRootNames(const std::vector<std::string>& sourcePaths);

    // The entry of one item, described by lstat (a symbolic link is never followed). Nothing for
    // an item that cannot be described or that is no folder, regular file or symbolic link.
    static std::optional<ScannedEntry> buildScannedEntry(const std::filesystem::path& fullURL,
                                                         std::string relativePath, std::int64_t rootIndex);

    // The scan's warning for an item the walk could not read: its name, ": ", the error's text.
    static std::string walkErrorWarning(const std::filesystem::path& item, std::string_view errorDescription);
};

}  // namespace vael

#pragma once
// The part of a manifest the snapshot list shows, read from its JSON text without decoding the
// file records: a manifest of 100,000 files is read several times faster this way, which is most
// of what a command over a large vault costs before it starts its real work.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <optional>
#include <string_view>

namespace vael {

// The manifest's own fields as BackupSnapshotManifest::fromJson reads them, with every chunk
// reference of its files gathered into a single file record (so the figures computed over chunks,
// such as dedupSavingsPercent, come out as for the whole manifest); the file records' other
// fields are not read. nullopt when the text is anything other than a well-formed manifest with
// well-formed chunk references: the full decode then gives the exact outcome, error included.
std::optional<BackupSnapshotManifest> readManifestSummary(std::string_view jsonText);

}  // namespace vael

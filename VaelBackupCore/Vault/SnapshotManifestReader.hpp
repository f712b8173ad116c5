#pragma once
// A hand-written reader of manifest JSON as this program writes it, several times faster than
// building a JSON tree and decoding it. It takes only plain text: the keys the manifest and its
// records know, each at most once, no nulls, integers without fraction or exponent, valid UTF-8.
// Anything else (and every error) is left to the full decode, so whatever it does read comes out
// exactly as BackupSnapshotManifest::fromJson(json::parse(text)) would give it.

#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace vael::SnapshotManifestReader {

// The whole manifest; nullopt when the text is not plain.
std::optional<BackupSnapshotManifest> read(std::string_view jsonText);

// The manifest's own fields into `header` (its `files` left empty) and each file record, in
// order, to `visit`, which may take it over; nothing of the records is kept. False when the text
// is not plain: `visit` may have seen some records by then, and the caller drops what it made of
// them.
bool stream(std::string_view jsonText, BackupSnapshotManifest& header,
            const std::function<void(BackupFileRecord& record)>& visit);

// The figures of the snapshot list (readManifestSummary): the manifest's own fields, with every
// chunk reference of its files gathered into one file record. The other fields of the records are
// checked for well-formed JSON and skipped. nullopt when the text is not plain.
std::optional<BackupSnapshotManifest> readSummary(std::string_view jsonText);

}  // namespace vael::SnapshotManifestReader

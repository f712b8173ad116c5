#pragma once
// Names inside a vault, shared by every backend. Paths are relative to the vault root and use
// "/" on every storage. Only the ids accepted here ever become a path, so no id from a caller or
// a listing can name anything outside the vault's own folders.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vael {
struct RepositoryConfig;
}

namespace vael::RepositoryLayout {

inline constexpr std::string_view configName = "config.json";
inline constexpr std::string_view configBackupName = "config.json.bak";
inline constexpr std::string_view lockName = "lock.json";
inline constexpr std::string_view chunksFolder = "chunks";
inline constexpr std::string_view snapshotsFolder = "snapshots";
inline constexpr std::string_view chunkExtension = ".vbc";
inline constexpr std::string_view snapshotExtension = ".vbm";
// Leaves room within the usual 255-byte name limit for the extension and the temporary suffixes
// that writers append while replacing a manifest.
inline constexpr std::size_t maxSnapshotIDLength = 128;

// 64 lower-case hexadecimal digits.
bool isChunkID(std::string_view id);
// One to maxSnapshotIDLength ASCII letters, digits, "-" and "_".
bool isSnapshotID(std::string_view id);
// Two lower-case hexadecimal digits.
bool isFanOutName(std::string_view name);

// The id lower-cased when it then is a chunk id.
std::optional<std::string> canonicalChunkID(std::string_view id);

// For valid ids only.
std::string fanOutPath(std::string_view chunkID);   // "chunks/ab"
std::string chunkPath(std::string_view chunkID);    // "chunks/ab/ab….vbc"
std::string snapshotPath(std::string_view snapshotID);  // "snapshots/<id>.vbm"

// The id a listed file stands for, or nullopt for anything that is not a vault object: other
// extensions, invalid ids, part files, and chunks outside their own fan-out folder.
std::optional<std::string> chunkIDFromListing(std::string_view fanOutName, std::string_view fileName);
std::optional<std::string> snapshotIDFromListing(std::string_view fileName);

// The largest stored object a reader loads. A sealed chunk holds at most the configuration's
// largest chunk (never more than the chunker allows) plus the sealing overhead; a manifest has no
// size of its own, so it gets the fixed ceiling of an opened object. Anything larger under such a
// name cannot be a vault object and is chunkCorrupted without being read.
std::int64_t maxSealedChunkBytes(const RepositoryConfig& config);
// For a vault whose configuration cannot be read: the chunker's largest size.
std::int64_t maxSealedChunkBytes();
std::int64_t maxSealedManifestBytes();
// The configuration and the lock record are small JSON texts.
inline constexpr std::int64_t maxRecordBytes = 1 << 20;

// An id shortened for an error message.
std::string shownID(std::string_view id);

// Ids handed in by callers: the canonical chunk id, or BackupError::ioFailed for anything that is
// not one, so an invalid id never becomes a path.
std::string validChunkIDOrThrow(std::string_view id);
void requireSnapshotID(std::string_view id);

}  // namespace vael::RepositoryLayout

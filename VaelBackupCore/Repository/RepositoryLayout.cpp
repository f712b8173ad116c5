/*
 * Turns ids into vault-relative paths and listed file names back into ids, and sets byte limits
 * for stored objects. The path builders check nothing themselves: an id has to pass
 * validChunkIDOrThrow, requireSnapshotID or one of the listing functions before it reaches them.
 * Callers' chunk ids are lower-cased first, while listed names must already be in the exact form
 * the builders produce. The functions keep no state and do not touch storage.
 */
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/FastCDCChunker.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <algorithm>

namespace vael::RepositoryLayout {
namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isSnapshotIDChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

std::optional<std::string_view> withoutSuffix(std::string_view name, std::string_view suffix) {
    // The length test has to come first: with a name shorter than the suffix the subtraction would
    // wrap around and substr would throw.
    if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

}  // namespace

bool isChunkID(std::string_view id) { return id.size() == 64 && std::all_of(id.begin(), id.end(), isLowerHex); }

bool isSnapshotID(std::string_view id) {
    return !id.empty() && id.size() <= maxSnapshotIDLength && std::all_of(id.begin(), id.end(), isSnapshotIDChar);
}

bool isFanOutName(std::string_view name) { return name.size() == 2 && isLowerHex(name[0]) && isLowerHex(name[1]); }

std::optional<std::string> canonicalChunkID(std::string_view id) {
    std::string lower(id);
    // Folds only A to Z, independent of the locale; any other character stays as it is and is left
    // for isChunkID to refuse.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    if (!isChunkID(lower)) return std::nullopt;
    return lower;
}

std::string fanOutPath(std::string_view chunkID) {
    return std::string(chunksFolder) + "/" + std::string(chunkID.substr(0, 2));
}

std::string chunkPath(std::string_view chunkID) {
    return fanOutPath(chunkID) + "/" + std::string(chunkID) + std::string(chunkExtension);
}

std::string snapshotPath(std::string_view snapshotID) {
    return std::string(snapshotsFolder) + "/" + std::string(snapshotID) + std::string(snapshotExtension);
}

std::optional<std::string> chunkIDFromListing(std::string_view fanOutName, std::string_view fileName) {
    const auto id = withoutSuffix(fileName, chunkExtension);
    // Upper-case digits are refused here, not folded. The prefix test ties a file to its folder:
    // an id starting with "cd" listed under "ab" gives nullopt, since chunkPath would never lead
    // back to that file.
    if (!id || !isChunkID(*id) || id->substr(0, 2) != fanOutName) return std::nullopt;
    return std::string(*id);
}

std::optional<std::string> snapshotIDFromListing(std::string_view fileName) {
    const auto id = withoutSuffix(fileName, snapshotExtension);
    // A bare ".vbm" leaves an empty id and "a.vbm.vbm" leaves "a.vbm", whose dot is not allowed;
    // both give nullopt.
    if (!id || !isSnapshotID(*id)) return std::nullopt;
    return std::string(*id);
}

std::int64_t maxSealedChunkBytes(const RepositoryConfig& config) {
    // A negative configured size counts as 0 and one above the chunker's maximum is cut to it, so
    // a bad configuration cannot raise the limit or make the sum negative.
    const std::int64_t plain = std::clamp<std::int64_t>(config.chunkerMaxBytes, 0, FastCDCChunker::maximumAllowedSize);
    return plain + std::int64_t(BackupVaultCrypto::maximumSealingOverhead);
}

std::int64_t maxSealedChunkBytes() {
    return FastCDCChunker::maximumAllowedSize + std::int64_t(BackupVaultCrypto::maximumSealingOverhead);
}

std::int64_t maxSealedManifestBytes() {
    return BackupVaultCrypto::objectPlainCeiling + std::int64_t(BackupVaultCrypto::maximumSealingOverhead);
}

std::string shownID(std::string_view id) {
    constexpr std::size_t limit = 80;
    std::string out;
    // Works byte by byte, so control characters and each byte of a non-ASCII character become "?".
    // A 100-byte id ends up as 80 characters plus "...".
    for (char c : id.substr(0, limit)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (id.size() > limit) out += "...";
    return out;
}

// Callers must go on with the returned id, not their own: it may differ in case, and paths are
// built from the lower-case form.
std::string validChunkIDOrThrow(std::string_view id) {
    auto canonical = canonicalChunkID(id);
    if (!canonical) throw BackupError::ioFailed("Invalid chunk id \"" + shownID(id) + "\"");
    return *canonical;
}

void requireSnapshotID(std::string_view id) {
    if (!isSnapshotID(id)) throw BackupError::ioFailed("Invalid snapshot id \"" + shownID(id) + "\"");
}

}  // namespace vael::RepositoryLayout

/*
 * Converts a snapshot manifest to and from JSON, looks up the host name a new manifest starts
 * with, and derives storage figures from the chunk references in its file records. The
 * unique-chunk figures are worked out afresh on each call by walking every reference, so callers
 * that need one repeatedly should keep the result. The other totals are plain fields, which
 * fromJson and toJson carry over without checking them against the file list. The savings
 * percentage joins the two kinds: a recorded logical total against a recomputed stored total.
 */
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <functional>
#include <string_view>

#include <unistd.h>

namespace vael {

namespace {

// PRETTY_HOSTNAME of /etc/machine-info is what the desktop shows as the computer's name.
std::optional<std::string> prettyHostName() {
    std::optional<std::string> content;
    try {
        // A system error here leaves content empty, so the loop below reads no lines and the
        // caller falls back to gethostname.
        content = platform::readFileText(platform::FileSystem::real(), "/etc/machine-info");
    } catch (const std::system_error&) {
    }
    std::istringstream in(content.value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        // Strips one pair of matching quotes: "Office PC" in double quotes becomes Office PC. The
        // size check keeps a lone quote character from being taken as both ends of a pair.
        // Backslash escapes inside the value stay as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty assignment does not end the search, so a later line with the same key can still
        // supply the name.
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::vector<std::string> stringArray(const Json& o, std::string_view key) {
    const Json* v = json::find(o, key);
    return v ? json::arrayOf<std::string>(*v, key) : std::vector<std::string>{};
}

}  // namespace

std::string BackupSnapshotManifest::currentHostName() {
    if (auto pretty = prettyHostName()) return *pretty;
    // The array starts zeroed and its last byte is withheld from gethostname, so the text is
    // terminated even if a long name gets cut off.
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return std::string(name.data());
}

namespace {

// Calls `first` with each distinct chunk id's first reference, in order. An open-addressing table
// of positions: a manifest of a large run holds hundreds of thousands of references, and a node
// per id was most of what listing such a snapshot cost. The ids are hashed in one pass (their
// texts lie in memory in the order they were read, which the processor streams well) and the
// table, far larger than the caches, is then probed with each slot asked for a few ids ahead.
template <class Visit>
void forEachFirstChunk(const std::vector<BackupFileRecord>& files, Visit&& first) {
    struct Slot {
        std::size_t hash = 0;
        // Null marks a free slot. The hash cannot serve for that, since 0 is a possible hash
        // value.
        const ChunkReference* chunk = nullptr;
    };
    // These pointers, and those in the table, point into the records of files, so the visitor must
    // not alter that list.
    std::vector<const ChunkReference*> chunks;
    for (const auto& file : files)
        for (const auto& chunk : file.chunks) chunks.push_back(&chunk);
    if (chunks.empty()) return;
    std::vector<std::size_t> hashes(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) hashes[i] = std::hash<std::string_view>{}(chunks[i]->sha256);
    // A power of two lets the mask replace a division, and at least twice the reference count
    // keeps the table at most half full, so every probe reaches a free slot. For 100 references
    // the capacity doubles from 16 to 256.
    std::size_t capacity = 16;
    while (capacity < chunks.size() * 2) capacity *= 2;
    std::vector<Slot> seen(capacity);
    const std::size_t mask = capacity - 1;
    constexpr std::size_t lookAhead = 8;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + lookAhead < chunks.size()) __builtin_prefetch(&seen[hashes[i + lookAhead] & mask]);
        const ChunkReference& chunk = *chunks[i];
        const std::size_t hash = hashes[i];
        std::size_t index = hash & mask;
        // Walks on from a slot taken by another id, wrapping from the last slot to the first. The
        // full hash is compared first, so the id texts are compared only when the hashes agree.
        while (seen[index].chunk && (seen[index].hash != hash || seen[index].chunk->sha256 != chunk.sha256))
            index = (index + 1) & mask;
        if (seen[index].chunk) continue;
        seen[index] = {hash, &chunk};
        first(chunk);
    }
}

}  // namespace

std::int64_t BackupSnapshotManifest::totalStoredUniqueBytes() const {
    std::int64_t sum = 0;
    forEachFirstChunk(files, [&](const ChunkReference& chunk) { sum += chunk.storedSize; });
    return sum;
}

std::int64_t BackupSnapshotManifest::totalUniqueChunks() const {
    std::int64_t count = 0;
    forEachFirstChunk(files, [&](const ChunkReference&) { ++count; });
    return count;
}

double BackupSnapshotManifest::dedupSavingsPercent() const {
    // Also keeps the division below from dividing by zero for a snapshot without content.
    if (totalLogicalBytes < 1) return 0;
    const double logical = double(totalLogicalBytes);
    // 1000 logical bytes with 250 stored give 75. If the stored chunks outweigh the logical bytes,
    // say 1100 against 1000, the result is 0 rather than negative.
    return std::max(logical - double(totalStoredUniqueBytes()), 0.0) / logical * 100.0;
}

BackupSnapshotManifest BackupSnapshotManifest::fromJson(const Json& o) {
    json::object(o, "BackupSnapshotManifest");
    BackupSnapshotManifest m;
    m.id = json::required<std::string>(o, "id");
    m.planID = json::required<Uuid>(o, "planID");
    m.planName = json::required<std::string>(o, "planName");
    m.createdAt = json::required<Date>(o, "createdAt");
    // Constructing m has already filled in this computer's name. The empty fallback replaces it,
    // so a manifest that lacks the key is not attributed to the machine reading it.
    m.hostName = json::value<std::string>(o, "hostName", "");
    m.macOSVersion = json::value<std::string>(o, "macOSVersion", "");
    m.parentSnapshotID = json::optional<std::string>(o, "parentSnapshotID");
    m.sourcePaths = stringArray(o, "sourcePaths");
    m.sourceRootNames = stringArray(o, "sourceRootNames");
    m.encryptionEnabled = json::value<bool>(o, "encryptionEnabled", false);
    // Without this key the member keeps its lzfse initializer.
    if (const Json* compression = json::find(o, "compression"))
        m.compression = json::enumValue<BackupCompressionKind>(*compression, "compression",
                                                               backupCompressionKindFromRawValue);
    m.totalFileCount = json::value<std::int64_t>(o, "totalFileCount", 0);
    m.totalDirectoryCount = json::value<std::int64_t>(o, "totalDirectoryCount", 0);
    m.totalLogicalBytes = json::value<std::int64_t>(o, "totalLogicalBytes", 0);
    m.newChunksCount = json::value<std::int64_t>(o, "newChunksCount", 0);
    m.reusedChunksCount = json::value<std::int64_t>(o, "reusedChunksCount", 0);
    m.newlyStoredBytes = json::value<std::int64_t>(o, "newlyStoredBytes", 0);
    m.durationSeconds = json::value<double>(o, "durationSeconds", 0);
    m.warnings = stringArray(o, "warnings");
    m.apfsSnapshotName = json::optional<std::string>(o, "apfsSnapshotName");
    m.isPinned = json::value<bool>(o, "isPinned", false);
    m.note = json::value<std::string>(o, "note", "");
    if (const Json* files = json::find(o, "files")) {
        // Iterating a JSON object would visit its values, so the type is checked before the loop.
        // Records keep the order they have in the array; nothing here sorts them.
        if (!files->is_array()) json::fail("files", "expected an array");
        m.files.reserve(files->size());
        for (const Json& f : *files) m.files.push_back(BackupFileRecord::fromJson(f));
    }
    return m;
}

Json BackupSnapshotManifest::toJson() const {
    // Starting from an explicit array makes an empty file list come out as [] rather than null,
    // which fromJson would have to treat as something other than an array.
    Json fileArray = Json::array();
    for (const auto& f : files) fileArray.push_back(f.toJson());
    // The library turns this list into an object only because each entry is a pair that starts
    // with a string; one entry of another shape would make the whole an array.
    Json o{
        {"id", id},
        {"planID", planID.string()},
        {"planName", planName},
        {"createdAt", json::date(createdAt)},
        {"hostName", hostName},
        {"macOSVersion", macOSVersion},
        {"sourcePaths", sourcePaths},
        {"sourceRootNames", sourceRootNames},
        {"encryptionEnabled", encryptionEnabled},
        {"compression", std::string(rawValue(compression))},
        {"totalFileCount", totalFileCount},
        {"totalDirectoryCount", totalDirectoryCount},
        {"totalLogicalBytes", totalLogicalBytes},
        {"newChunksCount", newChunksCount},
        {"reusedChunksCount", reusedChunksCount},
        {"newlyStoredBytes", newlyStoredBytes},
        {"durationSeconds", durationSeconds},
        {"warnings", warnings},
        {"isPinned", isPinned},
        {"note", note},
        {"files", std::move(fileArray)},
    };
    // The two optional names are left out entirely when unset, instead of being written as null.
    if (parentSnapshotID) o["parentSnapshotID"] = *parentSnapshotID;
    if (apfsSnapshotName) o["apfsSnapshotName"] = *apfsSnapshotName;
    return o;
}

}  // namespace vael

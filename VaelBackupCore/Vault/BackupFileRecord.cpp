/*
 * Turns a snapshot entry into JSON and back, splits its path into name and parent, and hashes it.
 * Reading goes field by field through the json helpers, with range, Base64 and container checks
 * made here, and writing mirrors it, so optional fields that were absent stay absent. A
 * modification time travels as two keys, which reading adds together again. The path functions
 * work on the readable text of the path, not on its exact bytes.
 */
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Core/Json.hpp"

#include <chrono>
#include <limits>
#include <string_view>

namespace vael {

namespace {

// The path without trailing separators; a path of separators only keeps one.
std::string_view trimmedPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Reads 64 bits first so that an oversized ID is refused instead of cut down: 4294967296 narrowed
// to 32 bits would become 0, the ID of root.
std::optional<std::uint32_t> optionalID(const Json& o, std::string_view key) {
    const auto id = json::optional<std::uint64_t>(o, key);
    if (id && *id > std::numeric_limits<std::uint32_t>::max()) json::fail(key, "integer out of range");
    return id ? std::optional<std::uint32_t>(std::uint32_t(*id)) : std::nullopt;
}

// The returned string is a byte container: it may hold zero bytes or invalid UTF-8, so it must not
// go into JSON as text. `base64Of` is the way back.
std::optional<std::string> optionalBytes(const Json& o, std::string_view key) {
    const auto text = json::optional<std::string>(o, key);
    if (!text) return std::nullopt;
    const auto bytes = base64DecodeStrict(*text);
    if (!bytes) json::fail(key, "expected Base64");
    return std::string(bytes->begin(), bytes->end());
}

std::string base64Of(const std::string& bytes) {
    return base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::int64_t BackupFileRecord::subsecondNanoseconds(Date date) {
    using namespace std::chrono;
    // Flooring keeps the result from 0 to 999999999 on both sides of 1970: a quarter second before
    // the epoch floors to -1 s and gives 750000000, where truncation would give a negative count
    // that `fromJson` refuses.
    return duration_cast<nanoseconds>(date - floor<seconds>(date)).count();
}

// "docs/a.txt/" gives "a.txt", a path without a separator is returned whole, and one made only of
// separators gives "/".
std::string BackupFileRecord::fileName() const {
    const std::string_view path = trimmedPath(relativePath);
    if (path == "/") return std::string(path);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A top-level name has the empty string as its parent, and so does "./a". The parent of "/" is "/"
// again, so a loop climbing upwards has to stop there as well as at the empty string.
std::string BackupFileRecord::parentRelativePath() const {
    const std::string_view path = trimmedPath(relativePath);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    // Trimmed again because separators may be doubled: "docs/a//b" is cut at the last one to
    // "docs/a/", which becomes "docs/a".
    const std::string_view parent = trimmedPath(path.substr(0, slash));
    return parent == "." ? std::string() : std::string(parent);
}

BackupFileRecord BackupFileRecord::fromJson(const Json& o) {
    json::object(o, "BackupFileRecord");
    BackupFileRecord r;
    r.relativePath = json::required<std::string>(o, "relativePath");
    r.sourceRootIndex = json::value<std::int64_t>(o, "sourceRootIndex", 0);
    const Json* kind = json::find(o, "kind");
    if (!kind) json::fail("kind", "missing required key");
    r.kind = json::enumValue<BackupEntryKind>(*kind, "kind", backupEntryKindFromRawValue);
    r.sizeBytes = json::value<std::int64_t>(o, "sizeBytes", 0);
    r.modifiedAt = json::required<Date>(o, "modifiedAt");
    const auto nanoseconds = json::value<std::int64_t>(o, "modifiedAtNanoseconds", 0);
    // Keeps the addition below within the same second, so `toJson` splits the time into the same
    // two values again.
    if (nanoseconds < 0 || nanoseconds > maxSubsecondNanoseconds)
        json::fail("modifiedAtNanoseconds", "expected 0 to 999999999");
    r.modifiedAt += std::chrono::nanoseconds(nanoseconds);
    r.posixPermissions = json::value<std::int64_t>(o, "posixPermissions", 0644);
    r.inode = json::value<std::uint64_t>(o, "inode", 0);
    r.sha256 = json::value<std::string>(o, "sha256", "");
    r.symlinkTarget = json::optional<std::string>(o, "symlinkTarget");
    if (const Json* chunks = json::find(o, "chunks")) {
        if (!chunks->is_array()) json::fail("chunks", "expected an array");
        for (const Json& c : *chunks) r.chunks.push_back(ChunkReference::fromJson(c));
    }
    if (const Json* attributes = json::find(o, "extendedAttributes")) {
        if (!attributes->is_object()) json::fail("extendedAttributes", "expected an object");
        // An empty object still yields a present, empty map, which differs from a missing key
        // under `==`. Values stay in their Base64 form and are not decoded here.
        std::map<std::string, std::string> values;
        for (const auto& [name, value] : attributes->items())
            values.emplace(name, json::as<std::string>(value, "extendedAttributes"));
        r.extendedAttributes = std::move(values);
    }
    r.ownerID = optionalID(o, "ownerID");
    r.groupID = optionalID(o, "groupID");
    r.relativePathBytes = optionalBytes(o, "relativePathBase64");
    r.symlinkTargetBytes = optionalBytes(o, "symlinkTargetBase64");
    return r;
}

Json BackupFileRecord::toJson() const {
    Json chunkArray = Json::array();
    for (const auto& c : chunks) chunkArray.push_back(c.toJson());
    Json o{
        {"relativePath", relativePath},
        {"sourceRootIndex", sourceRootIndex},
        {"kind", std::string(rawValue(kind))},
        {"sizeBytes", sizeBytes},
        {"modifiedAt", json::date(modifiedAt)},
        {"posixPermissions", posixPermissions},
        {"inode", inode},
        {"sha256", sha256},
        {"chunks", std::move(chunkArray)},
    };
    if (symlinkTarget) o["symlinkTarget"] = *symlinkTarget;
    if (extendedAttributes) o["extendedAttributes"] = *extendedAttributes;
    if (const auto nanoseconds = subsecondNanoseconds(modifiedAt)) o["modifiedAtNanoseconds"] = nanoseconds;
    if (ownerID) o["ownerID"] = *ownerID;
    if (groupID) o["groupID"] = *groupID;
    if (relativePathBytes) o["relativePathBase64"] = base64Of(*relativePathBytes);
    if (symlinkTargetBytes) o["symlinkTargetBase64"] = base64Of(*symlinkTargetBytes);
    return o;
}

}  // namespace vael

// Covers the same fields as `==`, so equal records hash alike; a field added to one belongs in the
// other only if that still holds.
std::size_t std::hash<vael::BackupFileRecord>::operator()(const vael::BackupFileRecord& r) const noexcept {
    using vael::hashCombine;
    std::size_t h = std::hash<std::string>{}(r.relativePath);
    h = hashCombine(h, std::hash<std::int64_t>{}(r.sourceRootIndex));
    h = hashCombine(h, std::size_t(r.kind));
    h = hashCombine(h, std::hash<std::int64_t>{}(r.sizeBytes));
    h = hashCombine(h, std::hash<std::int64_t>{}(r.modifiedAt.time_since_epoch().count()));
    h = hashCombine(h, std::hash<std::int64_t>{}(r.posixPermissions));
    h = hashCombine(h, std::hash<std::uint64_t>{}(r.inode));
    h = hashCombine(h, std::hash<std::string>{}(r.sha256));
    // An absent optional adds the constant 1 in its place. That may coincide with the hash of a
    // present value, which costs only a collision, since `==` tells the two apart.
    h = hashCombine(h, r.symlinkTarget ? std::hash<std::string>{}(*r.symlinkTarget) : 1);
    for (const auto& c : r.chunks) h = hashCombine(h, std::hash<vael::ChunkReference>{}(c));
    // The map iterates in key order, so equal maps feed the hash in the same sequence. Absent and
    // empty maps both add nothing and collide, though they compare unequal.
    if (r.extendedAttributes)
        for (const auto& [name, value] : *r.extendedAttributes)
            h = hashCombine(hashCombine(h, std::hash<std::string>{}(name)), std::hash<std::string>{}(value));
    h = hashCombine(h, r.ownerID ? std::hash<std::uint32_t>{}(*r.ownerID) : 1);
    h = hashCombine(h, r.groupID ? std::hash<std::uint32_t>{}(*r.groupID) : 1);
    h = hashCombine(h, r.relativePathBytes ? std::hash<std::string>{}(*r.relativePathBytes) : 1);
    h = hashCombine(h, r.symlinkTargetBytes ? std::hash<std::string>{}(*r.symlinkTargetBytes) : 1);
    return h;
}

/*
 * Tells what kind of disk image a file is from bytes its caller has already read, and turns
 * flashing records into JSON and back. The extension decides only when no known signature is
 * found. Encoding writes the format through rawValue and the path through fileURLString, and
 * decoding reads them through fromRawValue and pathFromFileURL, so each pair has to change
 * together. The checksum status compares digests already held in the record; nothing here hashes a
 * file.
 */
#include "VaelDiskCore/Models/FlashAndVaultModels.hpp"

#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Core/EnumNames.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/PercentDecoding.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <array>

namespace vael {

// These texts are also what encode stores under "format". A reworded one needs its old text
// accepted in fromRawValue, or records written earlier no longer match a kind.
std::string_view DiskImageFormatKinds::rawValue(DiskImageFormatKind kind) {
    switch (kind) {
        case DiskImageFormatKind::iso9660: return "ISO 9660 / Bootable";
        case DiskImageFormatKind::rawImage: return "Raw IMG / Disk Image";
        case DiskImageFormatKind::appleDMG: return "DMG Disk Image";
        case DiskImageFormatKind::compressedArchive: return "Compressed Image";
        case DiskImageFormatKind::unknown: break;
    }
    // Reached for unknown. The switch has no default branch, so a compiler can warn when a new
    // enumerator is not handled.
    return "Binary Image";
}

std::optional<DiskImageFormatKind> DiskImageFormatKinds::fromRawValue(std::string_view text) {
    // Must list each enumerator: one left out here would still be written by rawValue but could
    // not be read back.
    static constexpr std::array all{DiskImageFormatKind::iso9660, DiskImageFormatKind::rawImage,
                                    DiskImageFormatKind::appleDMG, DiskImageFormatKind::compressedArchive,
                                    DiskImageFormatKind::unknown};
    // The name a DMG image was written under before it got its Linux wording.
    if (text == "macOS DMG") return DiskImageFormatKind::appleDMG;
    return caseNamed(all, text, &rawValue);
}

namespace {

// One magic number: `bytes` must stand `offset` bytes into the header for `kind` to be reported.
// In the table below, "\xFD" and "7zX" are separate literals because a hex escape takes in all hex
// digits after it and would swallow the 7.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    DiskImageFormatKind kind;
};

using namespace std::string_view_literals;

// Files whose bytes are not the disk's bytes: written raw they would not boot. Virtual-machine
// disk containers count with the archives.
constexpr Signature headerSignatures[] = {
    {0, "\x1F\x8B"sv, DiskImageFormatKind::compressedArchive},              // gzip
    {0, "\xFD" "7zX"sv, DiskImageFormatKind::compressedArchive},             // xz
    {0, "\x28\xB5\x2F\xFD"sv, DiskImageFormatKind::compressedArchive},     // zstd
    {0, "PK\x03\x04"sv, DiskImageFormatKind::compressedArchive},            // zip
    {0, "QFI\xFB"sv, DiskImageFormatKind::compressedArchive},                // qcow, qcow2
    {0, "KDMV"sv, DiskImageFormatKind::compressedArchive},                   // VMDK sparse extent
    {0, "vhdxfile"sv, DiskImageFormatKind::compressedArchive},               // VHDX
    {0, "conectix"sv, DiskImageFormatKind::compressedArchive},               // dynamic VHD
    {0x40, "\x7F\x10\xDA\xBE"sv, DiskImageFormatKind::compressedArchive},  // VDI
};

bool hasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
    // A header too short for the signature is no match, and the loop never reads past its end. The
    // entry at 0x40, for example, needs 64 + 4 = 68 bytes.
    if (bytes.size() < offset + signature.size()) return false;
    // The cast in the comparison matters where char is signed: 0x8B would be negative there and
    // never equal the unsigned byte 139.
    for (std::size_t i = 0; i < signature.size(); ++i)
        if (bytes[offset + i] != static_cast<std::uint8_t>(signature[i])) return false;
    return true;
}

// bzip2: "BZh" and the block size digit.
bool isBzip2(std::span<const std::uint8_t> h) { return hasAt(h, 0, "BZh") && h[3] >= '1' && h[3] <= '9'; }

}  // namespace

DiskImageFormatKind DiskImageFormatKinds::detect(const std::filesystem::path& url, std::span<const std::uint8_t> h,
                                                 std::span<const std::uint8_t> trailer) {
    // isBzip2 reads h[3] although its signature check covers three bytes only, so this minimum of
    // four must stay. A shorter header leaves the decision to the trailer and the extension.
    if (h.size() >= 4) {
        // Runs before the trailer and extension tests, so gzip data named "disk.iso" is reported
        // as compressedArchive, not iso9660.
        for (const auto& s : headerSignatures)
            if (hasAt(h, s.offset, s.bytes)) return s.kind;
        if (isBzip2(h)) return DiskImageFormatKind::compressedArchive;
    }
    // Only a trailer of exactly 512 bytes is looked at. With the default empty one, a DMG is known
    // by its extension alone.
    if (trailer.size() == 512 && hasAt(trailer, 0, "koly")) return DiskImageFormatKind::appleDMG;
    // extension() keeps the dot and only the last part: "Backup.ISO" gives ".ISO", which becomes
    // "iso" after the next two steps. A name without an extension ends up as unknown.
    std::string ext = url.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = text::lowercased(ext);
    if (ext == "iso" || ext == "cdr") return DiskImageFormatKind::iso9660;
    if (ext == "img" || ext == "raw" || ext == "bin") return DiskImageFormatKind::rawImage;
    if (ext == "dmg") return DiskImageFormatKind::appleDMG;
    // Shorter than the signature table: zip files and virtual-machine disks have no extension
    // here, so they are recognized by their header or not at all.
    if (ext == "gz" || ext == "xz" || ext == "bz2" || ext == "zst") return DiskImageFormatKind::compressedArchive;
    return DiskImageFormatKind::unknown;
}

std::string_view rawValue(ChecksumMatchStatus status) {
    switch (status) {
        case ChecksumMatchStatus::notComputed: return "notComputed";
        case ChecksumMatchStatus::computedOnly: return "computedOnly";
        case ChecksumMatchStatus::matched: return "matched";
        case ChecksumMatchStatus::mismatch: break;
    }
    return "mismatch";
}

// --- FlashImageInfo -------------------------------------------------------------------------

FlashImageInfo FlashImageInfo::make(std::filesystem::path url, std::string fileName, std::int64_t sizeBytes,
                                    DiskImageFormatKind format, std::optional<std::string> sha256Hex,
                                    std::optional<std::string> expectedSHA256) {
    // The values are matched to the fields by position. The two digests have the same type and
    // stand side by side, so swapping them would still compile.
    return {std::move(url), std::move(fileName), std::max<std::int64_t>(sizeBytes, 0), format,
            std::move(sha256Hex), std::move(expectedSHA256)};
}

// A digest that is absent or only whitespace counts as missing. The computed one is tested first,
// so an expected digest without a computed one still gives notComputed.
ChecksumMatchStatus FlashImageInfo::checksumStatus() const {
    const std::string computed = sha256Hex ? trimWhitespace(*sha256Hex) : std::string();
    if (computed.empty()) return ChecksumMatchStatus::notComputed;
    const std::string expected = expectedSHA256 ? trimWhitespace(*expectedSHA256) : std::string();
    if (expected.empty()) return ChecksumMatchStatus::computedOnly;
    // Hex digests may come in either case: computed "AB12" and expected " ab12 " give matched.
    return text::lowercased(computed) == text::lowercased(expected) ? ChecksumMatchStatus::matched
                                                                     : ChecksumMatchStatus::mismatch;
}

std::string FlashImageInfo::encode() const {
    Json o = Json::object();
    // fileURLString makes the path absolute, so a record with a relative path does not compare
    // equal after a round trip: "disk.iso" in /data comes back as "/data/disk.iso".
    o["url"] = fileURLString(url);
    o["fileName"] = fileName;
    o["sizeBytes"] = sizeBytes;
    o["format"] = std::string(DiskImageFormatKinds::rawValue(format));
    json::putOptional(o, "sha256Hex", sha256Hex, [](const std::string& s) { return s; });
    json::putOptional(o, "expectedSHA256", expectedSHA256, [](const std::string& s) { return s; });
    return json::encodePretty(o);
}

FlashImageInfo FlashImageInfo::decode(std::string_view text) {
    const Json o = json::parse(text);
    json::object(o, "FlashImageInfo");
    FlashImageInfo info;
    const auto url = pathFromFileURL(json::required<std::string>(o, "url"));
    // json::fail must not return, because the next line dereferences the empty optional otherwise.
    if (!url) json::fail("url", "expected a file URL");
    info.url = *url;
    info.fileName = json::required<std::string>(o, "fileName");
    // Taken as stored: a negative size is not raised to 0 here as it is in make.
    info.sizeBytes = json::required<std::int64_t>(o, "sizeBytes");
    // Looked up by hand so that a missing key is reported differently from a format text that
    // fromRawValue does not know.
    const Json* format = json::find(o, "format");
    if (!format) json::fail("format", "missing required key");
    info.format = json::enumValue<DiskImageFormatKind>(*format, "format", DiskImageFormatKinds::fromRawValue);
    info.sha256Hex = json::optional<std::string>(o, "sha256Hex");
    info.expectedSHA256 = json::optional<std::string>(o, "expectedSHA256");
    return info;
}

// --- File URLs ------------------------------------------------------------------------------

std::string fileURLString(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // A relative path is resolved against the current directory. The bytes are taken as unsigned
    // char because std::isalnum is undefined for negative values and the shifts below index the
    // hex table.
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        // "%" is not among the plain characters, so it is written as "%25". A file really named
        // "a%20b" therefore survives the round trip and does not turn into "a b".
        const bool plain = std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(char(c)) != std::string_view::npos;
        if (plain) {
            out += char(c);
        } else {
            // Works byte by byte: a space (0x20) becomes "%20", and a UTF-8 "é" (0xC3 0xA9)
            // becomes "%C3%A9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::filesystem::path> pathFromFileURL(std::string_view url) {
    if (!url.starts_with("file://")) return std::nullopt;
    url.remove_prefix(7);
    if (!url.starts_with('/')) {
        // "file://localhost/path"
        const auto slash = url.find('/');
        // Another host would name a file on a different machine, so it is refused, as is a URL
        // with no path after the host.
        if (slash == std::string_view::npos || url.substr(0, slash) != "localhost") return std::nullopt;
        // The slash itself stays, which keeps the path absolute.
        url.remove_prefix(slash);
    }
    const auto decoded = text::strictPercentDecoded(url);
    if (!decoded) return std::nullopt;
    return std::filesystem::path(*decoded);
}

}  // namespace vael

/*
 * Compares two ways of turning a backup manifest into JSON text: SnapshotManifestCodec::encode,
 * which writes it directly, and json::encodeCompact over the tree from toJson, which serves as the
 * reference. Each case in a table changes a fresh base manifest, and the two texts must then match
 * to the byte. Where a case says its text decodes, that text is also parsed back and must equal
 * the manifest it came from. The cases aim at escaping, number formats, optional fields, key order
 * and large lists.
 */
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace vael {
namespace {

// The result is dereferenced unchecked, so the text has to be a valid date in the form used below.
Date at(const char* text) { return *IsoDate::parseSeconds(text); }

// Every byte below 0x20, the characters JSON escapes, DEL, composed and decomposed accents and a
// four-byte scalar: the direct writer must copy or escape each exactly as the tree encoder does.
std::string awkwardText() {
    std::string s;
    // Starts at NUL, which is why the bytes are pushed one by one: a plain C string literal would
    // end there.
    for (int c = 0; c < 0x20; ++c) s.push_back(char(c));
    // The spaces after \x7f, \xA9 and the last \x81 are needed: a hex escape takes as many hex
    // digits as follow, so it would swallow the c of caf or the e of end.
    s += "\"\\/'\x7f caf\xC3\xA9 cafe\xCC\x81 \xF0\x9F\x93\x81 end";
    return s;
}

// Sets just the fields that the "required keys only" case counts as required; the rest keep their
// defaults until a case changes them.
BackupSnapshotManifest baseManifest() {
    BackupSnapshotManifest m;
    m.id = "20240301-093000-abc123";
    m.planID = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    m.planName = "Docs";
    m.createdAt = at("2024-03-01T09:30:00Z");
    m.hostName = "host";
    return m;
}

BackupFileRecord fileRecord(std::string path) {
    return BackupFileRecord{.relativePath = std::move(path),
                            .sizeBytes = 10,
                            .modifiedAt = at("2023-12-31T23:59:59Z"),
                            .inode = 42,
                            .sha256 = std::string(64, 'a'),
                            .chunks = {{std::string(64, 'b'), 10, 8}}};
}

struct EncodeCase {
    const char* name;
    bool decodes;  // false where the encoding holds bytes or numbers the parser refuses
    std::function<void(BackupSnapshotManifest&)> change;
};

TEST(SnapshotManifestEncode, DirectWriterMatchesTreeEncoderByteForByte) {
    // Being constexpr, these can be read inside the lambdas below without a capture.
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    const EncodeCase cases[] = {
        {"defaults", true, [](BackupSnapshotManifest& m) { m = BackupSnapshotManifest{}; }},
        {"required keys only", true, [](BackupSnapshotManifest&) {}},
        {"every optional present", true,
         [](BackupSnapshotManifest& m) {
             m.parentSnapshotID = "20240229-093000-ffffff";
             // Present but empty, which the round trip must not turn into absent.
             m.apfsSnapshotName = "";
             m.sourcePaths = {"/home/u/Docs", "/srv/a b"};
             m.sourceRootNames = {"Docs", "a b"};
             m.warnings = {"Docs/x: denied", ""};
             m.encryptionEnabled = true;
             m.isPinned = true;
             m.note = "before upgrade";
             m.compression = BackupCompressionKind::lz4;
         }},
        {"awkward text in every string", true,
         [](BackupSnapshotManifest& m) {
             const std::string t = awkwardText();
             m.id = m.planName = m.hostName = m.macOSVersion = m.note = t;
             m.parentSnapshotID = m.apfsSnapshotName = t;
             m.sourcePaths = m.sourceRootNames = m.warnings = {t, t};
             m.compression = BackupCompressionKind::none;
             BackupFileRecord r = fileRecord(t);
             // The hashes get the awkward text too, so the writer cannot count on them being
             // hexadecimal and leave out the escaping.
             r.sha256 = t;
             r.symlinkTarget = t;
             r.chunks = {{t, 1, 1}};
             r.extendedAttributes = std::map<std::string, std::string>{{t, t}};
             m.files = {r};
         }},
        {"extreme integers", true,
         [](BackupSnapshotManifest& m) {
             // The lowest 64-bit value has no positive counterpart, so a writer that negates first
             // and then prints the digits would overflow on it.
             m.totalFileCount = int64Min;
             m.totalDirectoryCount = int64Max;
             m.totalLogicalBytes = -1;
             m.newChunksCount = 0;
             m.reusedChunksCount = 1;
             m.newlyStoredBytes = -1234567890123;
             BackupFileRecord r = fileRecord("big");
             r.sourceRootIndex = int64Min;
             r.sizeBytes = int64Max;
             r.posixPermissions = -1;
             // About twice the largest signed 64-bit value: the inode has to be written and read
             // back as unsigned.
             r.inode = std::numeric_limits<std::uint64_t>::max();
             r.chunks = {{"", int64Min, int64Max}, {"", 0, -7}};
             m.files = {r};
         }},
        {"fractional duration", true, [](BackupSnapshotManifest& m) { m.durationSeconds = 0.01; }},
        {"long duration", true, [](BackupSnapshotManifest& m) { m.durationSeconds = 123456789.123456789; }},
        {"tiny duration", true, [](BackupSnapshotManifest& m) { m.durationSeconds = 1e-300; }},
        {"huge duration", true, [](BackupSnapshotManifest& m) { m.durationSeconds = 1.7976931348623157e308; }},
        {"negative duration", true, [](BackupSnapshotManifest& m) { m.durationSeconds = -2.5; }},
        {"not-a-number duration", false,
         [](BackupSnapshotManifest& m) { m.durationSeconds = std::numeric_limits<double>::quiet_NaN(); }},
        {"infinite duration", false,
         [](BackupSnapshotManifest& m) { m.durationSeconds = std::numeric_limits<double>::infinity(); }},
        {"every entry kind with and without optionals", true,
         [](BackupSnapshotManifest& m) {
             BackupFileRecord dir{.relativePath = "Docs", .kind = BackupEntryKind::directory,
                                  .modifiedAt = at("1970-01-01T00:00:00Z"), .posixPermissions = 0755};
             // The time is 2^31 seconds after 1970, one more than a signed 32-bit count can hold.
             BackupFileRecord link{.relativePath = "Docs/link", .kind = BackupEntryKind::symlink,
                                   .modifiedAt = at("2038-01-19T03:14:08Z"), .symlinkTarget = "../t"};
             BackupFileRecord emptyTarget = link;
             emptyTarget.relativePath = "Docs/link2";
             emptyTarget.symlinkTarget = "";
             BackupFileRecord noChunks = fileRecord("Docs/empty");
             noChunks.chunks.clear();
             BackupFileRecord emptyAttributes = fileRecord("Docs/e");
             // An empty map is not the same as no map; the round trip has to keep the two apart.
             emptyAttributes.extendedAttributes = std::map<std::string, std::string>{};
             // The map sorts the names itself, whatever order they are listed in: the empty name,
             // Z, user.a, user.b, then the one starting with byte 0xC3.
             BackupFileRecord attributes = fileRecord("Docs/x");
             // Upper case, lower case, non-ASCII and empty names: the order is the bytes' order.
             attributes.extendedAttributes = std::map<std::string, std::string>{
                 {"user.b", "AAEC"}, {"Z", ""}, {"", "x"}, {"\xC3\xA4", "/"}, {"user.a", "=="}};
             BackupFileRecord manyChunks = fileRecord("Docs/many");
             // Added to the chunk that fileRecord already gives, which makes six in the list, with
             // sizes from 0 to 4000 and from 0 down to -4.
             for (int i = 0; i < 5; ++i) manyChunks.chunks.push_back({std::to_string(i), i * 1000, -i});
             m.files = {dir, link, emptyTarget, noChunks, emptyAttributes, attributes, manyChunks};
         }},
        {"times below the second, set-id owners and names kept to the byte", true,
         [](BackupSnapshotManifest& m) {
             BackupFileRecord late = fileRecord("Docs/late");
             // The largest fraction that still belongs to the same second.
             late.modifiedAt += std::chrono::nanoseconds(999'999'999);
             late.posixPermissions = 04755;
             // Owner 0 is a real owner (root), so it must not be dropped as if no owner were set.
             late.ownerID = 0;
             late.groupID = std::numeric_limits<std::uint32_t>::max();
             BackupFileRecord early = fileRecord("Docs/early");
             // One nanosecond before a whole second and before 1970, so both the sign and the
             // rounding of the seconds matter.
             early.modifiedAt = at("1900-01-01T00:00:00Z") - std::chrono::nanoseconds(1);
             BackupFileRecord latin1 = fileRecord("Docs/caf\\xE9");
             latin1.kind = BackupEntryKind::symlink;
             // The text form spells the byte out as a backslash, x and two digits, while this
             // field keeps the raw byte 0xE9, which is not UTF-8 by itself.
             latin1.relativePathBytes = "Docs/caf\xE9";
             latin1.symlinkTarget = "\\xFF\\xFF\\xFF/";
             // In Base64 these four bytes are "////Lw==", which brings in both the slash and the
             // padding.
             latin1.symlinkTargetBytes = "\xFF\xFF\xFF/";
             m.files = {late, early, latin1};
         }},
        {"bytes that are not UTF-8", false,
         [](BackupSnapshotManifest& m) {
             // Three kinds of bad UTF-8: a byte that cannot occur in it, a continuation byte with
             // no start, and a start byte cut off by the end of the text.
             m.note = "\xFF\x80\xC3";
             m.files = {fileRecord("Docs/latin1-\xE9")};
         }},
        // Enough records to be written a range per thread; the joins between ranges must read
        // as one list.
        {"many records of every kind", true,
         [](BackupSnapshotManifest& m) {
             // The divisors below are different primes, so the variations meet in changing
             // combinations: record 77 has both the awkward path and a second chunk, and record 0
             // meets all six conditions.
             for (int i = 0; i < 9000; ++i) {
                 BackupFileRecord r = fileRecord("Docs/d" + std::to_string(i / 40) + "/f" + std::to_string(i));
                 if (i % 7 == 0) r.relativePath += awkwardText();
                 if (i % 11 == 0) r.chunks.push_back({std::string(64, 'c'), i, i / 2});
                 if (i % 13 == 0) r.extendedAttributes = std::map<std::string, std::string>{{"user.n", "AA=="}};
                 if (i % 17 == 0) {
                     r.kind = BackupEntryKind::symlink;
                     r.symlinkTarget = "../t" + std::to_string(i);
                 }
                 if (i % 19 == 0) r.modifiedAt += std::chrono::nanoseconds(i);
                 // Has to come after the path may have grown above, so that the raw bytes extend
                 // the final path. 0xFE cannot occur in UTF-8.
                 if (i % 23 == 0) r.relativePathBytes = r.relativePath + "\xFE";
                 m.files.push_back(std::move(r));
             }
         }},
        {"composed and decomposed names side by side", true,
         [](BackupSnapshotManifest& m) {
             // Each pair looks alike on screen but differs in bytes: one code point against a
             // letter followed by a combining mark. Normalising either would merge two separate
             // files.
             m.files = {fileRecord("Docs/caf\xC3\xA9"), fileRecord("Docs/cafe\xCC\x81"),
                        fileRecord("Docs/\xE3\x82\xAB\xE3\x82\x99"), fileRecord("Docs/\xE3\x82\xAC")};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupSnapshotManifest m = baseManifest();
        c.change(m);
        const std::string expected = json::encodeCompact(m.toJson());
        const std::string direct = SnapshotManifestCodec::encode(m);
        EXPECT_EQ(direct, expected);
        // A not-a-number duration would not even equal itself after a round trip, but the two
        // encoders still have to agree on its text.
        if (c.decodes) {
            EXPECT_EQ(BackupSnapshotManifest::fromJson(json::parse(direct)), m);
        }
    }
}

}  // namespace
}  // namespace vael

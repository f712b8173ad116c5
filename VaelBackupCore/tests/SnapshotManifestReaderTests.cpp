// The hand-written manifest reader must give exactly what the full decode gives for every text it
// takes, and leave everything else (damaged text above all) to the full decode.

#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestReader.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// The size is the sum of the chunks' plain sizes, so 4000 and 2000 give a file of 6000 bytes and
// an empty list adds nothing. The inode lies above the signed 64-bit maximum of about 9.22e18, so
// it reads correctly only as an unsigned number.
BackupFileRecord file(const std::string& path, std::vector<ChunkReference> chunks) {
    BackupFileRecord r;
    r.relativePath = path;
    r.kind = BackupEntryKind::file;
    r.modifiedAt = *IsoDate::parseSeconds("2026-01-02T03:04:05Z");
    r.inode = 18'000'000'000'000'000'000ULL;
    r.chunks = std::move(chunks);
    for (const auto& c : r.chunks) r.sizeBytes += c.plainSize;
    return r;
}

// Every field set, texts with quotes, escapes, control characters and multi-byte UTF-8, a shared
// chunk, a symlink, a folder and attributes; times below the second (before 1970 too), set-id
// owners and names kept to the byte (Base64 with "/" in it).
BackupSnapshotManifest sampleManifest() {
    // The order of the records matters, because tests below edit them by index: 0 and 1 are plain
    // files, 2 is the link with a whole-second time, 3 has its names kept as raw bytes, 4 is the
    // folder and 5 has the attributes.
    BackupSnapshotManifest m;
    m.id = "20260102-030405-abcdef";
    m.planID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000001");
    m.planName = "Docs \"quoted\" ✓ \\ /";
    m.createdAt = *IsoDate::parseSeconds("2026-01-02T03:04:05Z");
    m.hostName = "host\tname";
    m.macOSVersion = "Debian 13";
    m.parentSnapshotID = "20260101-030405-000000";
    m.apfsSnapshotName = "local-1";
    m.sourcePaths = {"/data/docs", "/data/more 😀"};
    m.sourceRootNames = {"docs", "more"};
    m.warnings = {"one\n", "two\x01"};
    m.encryptionEnabled = true;
    m.compression = BackupCompressionKind::lz4;
    m.isPinned = true;
    m.note = "Milestone";
    m.durationSeconds = 12.345;
    // Matches the three files with chunks: 6000, 2000 and 2000 bytes. Their four chunk references
    // name three different chunks, as b is used twice.
    m.totalLogicalBytes = 10'000;
    m.newlyStoredBytes = 1'234;
    m.newChunksCount = 3;
    m.reusedChunksCount = 1;
    m.totalDirectoryCount = 1;
    m.totalFileCount = 4;
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'C');
    m.files.push_back(file("docs/one.txt", {{a, 4000, 3000}, {b, 2000, 1500}}));
    m.files.back().sha256 = a;
    m.files.back().modifiedAt += std::chrono::nanoseconds(123'456'789);
    m.files.push_back(file("docs/two \"x\".txt", {{b, 2000, 1500}}));
    m.files.back().posixPermissions = 06755;
    m.files.back().ownerID = 0;
    // Fits in 32 bits only as an unsigned number.
    m.files.back().groupID = 4'294'967'294U;
    m.files.back().sourceRootIndex = 1;
    BackupFileRecord link = file("docs/link", {});
    link.kind = BackupEntryKind::symlink;
    link.symlinkTarget = "one.txt";
    m.files.push_back(link);
    BackupFileRecord latin1 = file("docs/caf\\xE9", {});
    latin1.kind = BackupEntryKind::symlink;
    latin1.relativePathBytes = "docs/caf\xE9";
    latin1.symlinkTarget = "\\xFF\\xFF\\xFF";
    latin1.symlinkTargetBytes = "\xFF\xFF\xFF";
    m.files.push_back(latin1);
    BackupFileRecord folder = file("docs/sub", {});
    folder.kind = BackupEntryKind::directory;
    // Lies 999,999,999 nanoseconds before 1970. The seconds must be rounded down to 23:59:59 with
    // a fraction of 1; rounding towards zero would give 1970 and a negative fraction, which the
    // reader refuses.
    folder.modifiedAt = *IsoDate::parseSeconds("1969-12-31T23:59:59Z") + std::chrono::nanoseconds(1);
    folder.posixPermissions = 01777;
    m.files.push_back(folder);
    BackupFileRecord tagged = file("more/thrée.bin", {{c, 2000, 2100}});
    // An attribute named like the record's own chunks key, with a value that looks like an empty
    // list, catches a reader that searches for the key instead of following the structure.
    tagged.extendedAttributes = std::map<std::string, std::string>{{"chunks", "[]"}, {"user.é", "eA=="}};
    m.files.push_back(tagged);
    return m;
}

// The full decode's outcome: the manifest's JSON, or nullopt when it fails.
std::optional<Json> fullDecode(std::string_view text) {
    // Only JsonDecodeError counts as a refusal. Another kind of exception passes through and fails
    // the calling test.
    try {
        return BackupSnapshotManifest::fromJson(json::parse(text)).toJson();
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Whatever the reader takes, whole, streamed or summed up, is what the full decode gives.
void expectAgreement(std::string_view text, const std::string& what) {
    const auto full = fullDecode(text);
    if (const auto read = SnapshotManifestReader::read(text)) {
        // A failed ASSERT leaves only this helper, not the test that called it; a caller that
        // loops has to look at HasFatalFailure.
        ASSERT_TRUE(full) << what << ": read, yet the full decode fails";
        EXPECT_EQ(read->toJson(), *full) << what;
    }
    BackupSnapshotManifest header;
    std::vector<BackupFileRecord> streamed;
    // Records arrive one at a time through the callback and are moved out, so they have to be put
    // back into the header before it can be compared as a whole manifest. When streaming fails,
    // what was gathered so far is ignored.
    if (SnapshotManifestReader::stream(text, header, [&](BackupFileRecord& r) { streamed.push_back(std::move(r)); })) {
        ASSERT_TRUE(full) << what << ": streamed, yet the full decode fails";
        header.files = std::move(streamed);
        EXPECT_EQ(header.toJson(), *full) << what;
    }
    if (const auto summary = SnapshotManifestReader::readSummary(text)) {
        // A summary holds no complete manifest to set against the full decode, so it is checked
        // against the other summary function instead.
        const auto quick = readManifestSummary(text);
        ASSERT_TRUE(quick) << what << ": summed up, yet the other quick reading refuses it";
        EXPECT_EQ(summary->toJson(), quick->toJson()) << what;
    }
}

}  // namespace

TEST(ManifestReader, ReadsWhatTheEncoderWritesExactlyAsTheFullDecode) {
    // Leaves the plan id, the date and the rest at their defaults, and the list of files empty.
    BackupSnapshotManifest bare;
    bare.id = "x";
    bare.planName = "P";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"every field", SnapshotManifestCodec::encode(sampleManifest())},
        {"through the JSON library", json::encodeCompact(sampleManifest().toJson())},
        {"indented", sampleManifest().toJson().dump(2)},
        {"bare", SnapshotManifestCodec::encode(bare)},
        {"zero nanoseconds written out", [] {
             // Record 2 is the link, whose time falls on a whole second, so an explicit zero says
             // nothing new and has to be accepted.
             Json j = sampleManifest().toJson();
             j["files"][2]["modifiedAtNanoseconds"] = 0;
             return json::encodeCompact(j);
         }()},
        {"keys in another order, escapes in strings",
         R"({"planName":"P\u00e9\ud83d\ude00","files":[{"relativePath":"a\/b","kind":"file","modifiedAt":)"
         R"("2026-01-02T03:04:05Z","chunks":[{"storedSize":-7,"sha256":"s","plainSize":0}]}],"id":"x",)"
         R"("planID":"D0C5D0C5-0000-4000-8000-000000000001","createdAt":"2026-01-02T03:04:05Z","durationSeconds":3})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These assertions are what proves that the reader takes the text; expectAgreement alone
        // would pass in silence if it refused.
        ASSERT_TRUE(SnapshotManifestReader::read(c.text));
        ASSERT_TRUE(SnapshotManifestReader::readSummary(c.text));
        BackupSnapshotManifest header;
        ASSERT_TRUE(SnapshotManifestReader::stream(c.text, header, [](BackupFileRecord&) {}));
        expectAgreement(c.text, c.what);
    }
}

TEST(ManifestReader, LeavesAnythingUnusualToTheFullDecode) {
    // Edits the JSON tree and writes it out again, so the text stays well-formed and only the
    // edited value is unusual. Faults that a tree cannot hold, such as a repeated key or a leading
    // zero, are spelled out as raw text instead.
    const auto edited = [](auto&& edit) {
        Json j = sampleManifest().toJson();
        edit(j);
        return json::encodeCompact(j);
    };
    // Several cases sit just past a limit: 1,000,000,000 nanoseconds is a full second, and
    // 4,294,967,296 is 2^32, one more than an owner can hold. In Base64, "ZG9j" is already a whole
    // group, so the padding after it is surplus, while "//8" lacks the padding it needs. The bytes
    // C0 AF are an overlong form of the slash, which UTF-8 forbids.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"unknown header key", edited([](Json& j) { j["future"] = 1; })},
        {"unknown record key", edited([](Json& j) { j["files"][0]["future"] = 1; })},
        {"null value", edited([](Json& j) { j["note"] = nullptr; })},
        {"integral float", edited([](Json& j) { j["totalFileCount"] = 4.0; })},
        {"size beyond 64 bits", edited([](Json& j) { j["files"][0]["chunks"][0]["storedSize"] = 1e30; })},
        {"negative inode", edited([](Json& j) { j["files"][0]["inode"] = -1; })},
        {"unknown kind", edited([](Json& j) { j["files"][0]["kind"] = "socket"; })},
        {"bad date", edited([](Json& j) { j["createdAt"] = "2026-01-02"; })},
        {"bad plan id", edited([](Json& j) { j["planID"] = "nope"; })},
        {"missing record path", edited([](Json& j) { j["files"][0].erase("relativePath"); })},
        {"a second of nanoseconds", edited([](Json& j) { j["files"][0]["modifiedAtNanoseconds"] = 1'000'000'000; })},
        {"negative nanoseconds", edited([](Json& j) { j["files"][0]["modifiedAtNanoseconds"] = -1; })},
        {"an owner beyond 32 bits", edited([](Json& j) { j["files"][1]["ownerID"] = 4'294'967'296ULL; })},
        {"a path that is not Base64", edited([](Json& j) { j["files"][3]["relativePathBase64"] = "ZG9j=="; })},
        {"a target that is not Base64", edited([](Json& j) { j["files"][3]["symlinkTargetBase64"] = "//8"; })},
        {"key twice", R"({"id":"x","id":"y","planID":"D0C5D0C5-0000-4000-8000-000000000001",)"
                      R"("planName":"P","createdAt":"2026-01-02T03:04:05Z"})"},
        {"record key twice",
         R"({"id":"x","planID":"D0C5D0C5-0000-4000-8000-000000000001","planName":"P","createdAt":)"
         R"("2026-01-02T03:04:05Z","files":[{"relativePath":"a","kind":"file","modifiedAt":)"
         R"("2026-01-02T03:04:05Z","relativePath":"b"}]})"},
        {"leading zero", R"({"id":"x","totalFileCount":01,"planID":"D0C5D0C5-0000-4000-8000-000000000001",)"
                         R"("planName":"P","createdAt":"2026-01-02T03:04:05Z"})"},
        {"lone surrogate", R"({"id":"\ud800","planID":"D0C5D0C5-0000-4000-8000-000000000001",)"
                           R"("planName":"P","createdAt":"2026-01-02T03:04:05Z"})"},
        {"invalid UTF-8", "{\"id\":\"\xC0\xAF\",\"planID\":\"D0C5D0C5-0000-4000-8000-000000000001\","
                          "\"planName\":\"P\",\"createdAt\":\"2026-01-02T03:04:05Z\"}"},
        {"raw control character", "{\"id\":\"a\nb\",\"planID\":\"D0C5D0C5-0000-4000-8000-000000000001\","
                                  "\"planName\":\"P\",\"createdAt\":\"2026-01-02T03:04:05Z\"}"},
        {"trailing text", SnapshotManifestCodec::encode(sampleManifest()) + " {}"},
        {"not an object", "[1,2]"},
    };
    for (const auto& c : cases) {
        // Only the whole reading is required to refuse. The streamed and summed-up readings may
        // still take a text, as long as the result agrees.
        EXPECT_FALSE(SnapshotManifestReader::read(c.text)) << c.what;
        expectAgreement(c.text, c.what);
    }
}

// Damaged manifests: every cut of the text and a spread of single-byte changes. The reader may
// refuse them or read them, but what it reads is what the full decode gives.
TEST(ManifestReader, AgreesWithTheFullDecodeOnDamagedText) {
    const std::string text = SnapshotManifestCodec::encode(sampleManifest());
    // Stops one short of the full length, so each cut lacks at least the closing brace and has to
    // be refused, the empty text included.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
        const std::string damaged = text.substr(0, cut);
        EXPECT_FALSE(SnapshotManifestReader::read(damaged)) << "cut at " << cut;
        EXPECT_FALSE(SnapshotManifestReader::readSummary(damaged)) << "cut at " << cut;
    }
    // Quotes, brackets, the comma and the backslash upset the structure, 0 and e can leave a
    // number or a hash valid but different, and 0x80 is a continuation byte that is bad UTF-8
    // after a plain character.
    const char replacements[] = {'"', '\\', '}', ']', ',', '0', 'e', '\x80'};
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const char r : replacements) {
            // Replacing a byte with itself would only test the undamaged text again.
            if (text[at] == r) continue;
            // A fresh copy each time keeps the damage to a single byte.
            std::string damaged = text;
            damaged[at] = r;
            expectAgreement(damaged, "byte " + std::to_string(at) + " changed");
            // A fatal failure ended only expectAgreement, so without this the loop would go on and
            // could report the same fault for thousands of other bytes.
            if (HasFatalFailure()) return;
        }
    }
}

// A large list is read a range per thread, starting at places that look like a record's start;
// whatever the text, the outcome must be the one-pass reading's. Damage, a record-like text in the
// wrong place and records the writer would not write fall where a range starts or ends.
TEST(ManifestReader, ALargeListReadInRangesIsTheOnePassReading) {
    BackupSnapshotManifest big = sampleManifest();
    // Copied before the list is cleared, since the loop below builds the large list from it.
    const std::vector<BackupFileRecord> pattern = big.files;
    big.files.clear();
    // 1500 rounds of the six sample records make 9000. The round number added to the path tells
    // the copies apart: docs/one.txt0, docs/one.txt1 and so on.
    for (int i = 0; i < 1500; ++i) {
        for (BackupFileRecord r : pattern) {
            r.relativePath += std::to_string(i);
            big.files.push_back(std::move(r));
        }
    }
    const std::string text = SnapshotManifestCodec::encode(big);
    // The bound is 1,572,864 bytes. If the records ever become smaller, this fails instead of
    // letting the test pass without reading in ranges.
    ASSERT_GT(text.size(), std::size_t(3) << 19);  // enough for ranges on two threads or more
    const auto replacedFrom = [&](std::size_t from, const std::string& what, const std::string& with) {
        std::string t = text;
        // Goes on after the inserted text, so a replacement that contains the searched text is not
        // replaced again.
        for (std::size_t at = t.find(what, from); at != std::string::npos; at = t.find(what, at + with.size()))
            t.replace(at, what.size(), with);
        return t;
    };
    const auto replacedOnceNear = [&](double where, const std::string& what, const std::string& with) {
        std::string t = text;
        // Finds the first match at or after the given share of the text. There has to be one,
        // because replace throws when the position is npos.
        const std::size_t at = t.find(what, std::size_t(double(t.size()) * where));
        t.replace(at, what.size(), with);
        return t;
    };
    // One record without chunks that names its inode first.
    const auto chunksAfterInode = [&](double where) {
        // Turns {"chunks":[],"inode":5, into {"inode":5,"chunks":[], by cutting the key out behind
        // the brace and putting it back after the next comma. The record stays valid but no longer
        // begins the way the writer begins one.
        std::string t = text;
        const std::string chunks = R"("chunks":[],)";
        const std::size_t at = t.find(R"({"chunks":[],"inode":)", std::size_t(double(t.size()) * where));
        t.erase(at + 1, chunks.size());
        t.insert(t.find(',', at + 1) + 1, chunks);
        return t;
    };
    // The comma in front keeps this from matching the first record, which follows the opening
    // bracket, and the attribute named chunks, whose brace follows a colon.
    const std::string recordStart = R"(,{"chunks":)";
    // The last field says whether the reader must take the text. Blanks and a changed key order
    // are valid JSON and have to be read, even where no record start looks as expected. The
    // element put into a chunk list looks like a record but is not one, so a range starting there
    // must not turn it into a file. Closing the list early moves the remaining records under an
    // unknown key, x, which makes the whole text one to refuse.
    const struct {
        const char* what;
        std::string text;
        bool read;
    } cases[] = {
        {"as written", text, true},
        {"blanks before the later half's records", replacedFrom(text.size() / 2, recordStart, R"(, {"chunks":)"), true},
        {"keys in another order in one late record", chunksAfterInode(0.7), true},
        {"a record-like element in a late chunk list",
         replacedOnceNear(0.6, R"(}],"inode")", R"(},{"chunks":[],"kind":"file"}],"inode")"), false},
        {"an unknown kind in a late record", replacedOnceNear(0.8, R"("kind":"file")", R"("kind":"fifo")"), false},
        {"an unknown kind in the first record", replacedOnceNear(0, R"("kind":"file")", R"("kind":"fifo")"), false},
        {"cut off inside the list", text.substr(0, text.size() * 3 / 4), false},
        {"the list closed early", replacedOnceNear(0.5, recordStart, R"(],"x":[{"chunks":)"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = SnapshotManifestReader::read(c.text);
        EXPECT_EQ(read.has_value(), c.read);
        // The view compares the characters; comparing the two pointers would depend on where the
        // literals are stored.
        if (read && std::string_view(c.what) == "as written") {
            EXPECT_EQ(read->files.size(), big.files.size());
            // A plain true-or-false check, so a failure does not print two manifests of 9000
            // records.
            EXPECT_TRUE(*read == big);
        }
        // Runs for refused texts as well, because the streamed and summary readings have not been
        // tried on them yet.
        expectAgreement(c.text, c.what);
    }
}

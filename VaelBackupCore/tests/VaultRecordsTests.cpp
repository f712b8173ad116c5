/*
 * Pins the JSON form of the snapshot manifest, its file records and the repository configuration,
 * and the figures derived from them. Text is parsed to a JSON value and then decoded by a type's
 * fromJson; toJson and the encoders lead back, and the round trips compare whole records. Decoding
 * tells two sorts of key apart: a defaulted key may be absent or null, while a required key that
 * is absent or null throws JsonDecodeError. The last tests build records directly and check chunk
 * statistics, path splitting and raw names.
 */
#include "VaelBackupCore/Vault/BackupSnapshotManifest.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vael {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid date in whole seconds.
Date at(const char* text) { return *IsoDate::parseSeconds(text); }

// These helpers parse first and decode second, so text handed to them must be well-formed JSON for
// a failure to come from the decoding rules.
BackupSnapshotManifest manifestFrom(std::string_view text) { return BackupSnapshotManifest::fromJson(json::parse(text)); }
BackupFileRecord recordFrom(std::string_view text) { return BackupFileRecord::fromJson(json::parse(text)); }
RepositoryConfig configFrom(std::string_view text) { return RepositoryConfig::fromJson(json::parse(text)); }

TEST(VaultRecords, ManifestWithOnlyRequiredKeysIsAnEmptySnapshot) {
    // Three leniencies are mixed in: the plan ID is in lower case, a defaulted key is null, and
    // one key is unknown to the decoder. None of them may fail the read.
    const auto m = manifestFrom(R"({"id":"20240301-093000-abc123","planID":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "planName":"Docs","createdAt":"2024-03-01T09:30:00Z","isPinned":null,"someFutureKey":[1,2]})");
    EXPECT_EQ(m.id, "20240301-093000-abc123");
    // The ID is written back in upper case whatever case it was read in.
    EXPECT_EQ(m.planID.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(m.createdAt, at("2024-03-01T09:30:00Z"));
    EXPECT_EQ(m.hostName, "");
    EXPECT_EQ(m.macOSVersion, "");
    EXPECT_FALSE(m.parentSnapshotID);
    EXPECT_TRUE(m.sourcePaths.empty() && m.sourceRootNames.empty() && m.warnings.empty() && m.files.empty());
    EXPECT_FALSE(m.encryptionEnabled);
    EXPECT_EQ(m.compression, BackupCompressionKind::lzfse);
    EXPECT_EQ(m.totalFileCount + m.totalDirectoryCount + m.totalLogicalBytes + m.newChunksCount +
                  m.reusedChunksCount + m.newlyStoredBytes,
              0);
    EXPECT_EQ(m.durationSeconds, 0.0);
    EXPECT_FALSE(m.apfsSnapshotName);
    EXPECT_FALSE(m.isPinned);
    EXPECT_EQ(m.note, "");
}

TEST(VaultRecords, FileRecordWithOnlyRequiredKeysTakesDefaults) {
    const auto r = recordFrom(R"({"relativePath":"Docs/a.txt","kind":"file","modifiedAt":"2024-03-01T09:30:00Z"})");
    EXPECT_EQ(r.sourceRootIndex, 0);
    EXPECT_EQ(r.sizeBytes, 0);
    // 420 is octal 0644: 6 * 64 + 4 * 8 + 4.
    EXPECT_EQ(r.posixPermissions, 420);
    EXPECT_EQ(r.inode, 0u);
    EXPECT_EQ(r.sha256, "");
    EXPECT_FALSE(r.symlinkTarget);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_FALSE(r.extendedAttributes);
}

TEST(VaultRecords, MalformedRecordsFailTheWholeManifest) {
    // Left open and ending in a comma, so that each case can append its own keys and the closing
    // brace.
    const std::string head = R"({"id":"s","planID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","planName":"p",)";
    const std::string date = R"("createdAt":"2024-03-01T09:30:00Z")";
    // Has no kind, because the cases below supply a bad one, a good one or none at all.
    const std::string file = R"("relativePath":"a","modifiedAt":"2024-03-01T09:30:00Z")";
    // Each text has a single fault in an otherwise readable manifest, so a throw can be put down
    // to that fault. Faults deep inside, such as a chunk without its storedSize, must surface too:
    // a bad file record is not dropped while the rest is kept. Numbers are not converted from
    // strings, fractions or booleans.
    const std::string cases[] = {
        R"({"planID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","planName":"p",)" + date + "}",  // no id
        head + R"("createdAt":null})",
        head + R"("createdAt":"2024-03-01T09:30:00.250Z"})",  // fractions are not the vault's form
        head + R"("createdAt":"2024-03-01T10:30:00+01:00"})",
        head + date + R"(,"compression":"zstd"})",
        head + date + R"(,"compression":"LZ4"})",
        head + date + R"(,"totalFileCount":"3"})",
        head + date + R"(,"totalLogicalBytes":1.5})",
        head + date + R"(,"encryptionEnabled":1})",
        head + date + R"(,"warnings":["ok",3]})",
        R"({"id":"s","planID":"not-a-uuid","planName":"p",)" + date + "}",
        head + date + R"(,"files":[{)" + file + R"(,"kind":"fifo"}]})",
        head + date + R"(,"files":[{)" + file + R"(,"kind":null}]})",
        head + date + R"(,"files":[{)" + file + R"(}]})",
        head + date + R"(,"files":[{)" + file + R"(,"kind":"file","inode":-1}]})",
        head + date + R"(,"files":[{)" + file + R"(,"kind":"file","chunks":[{"sha256":"ab","plainSize":1}]}]})",
        head + date + R"(,"files":[{)" + file + R"(,"kind":"file","extendedAttributes":{"k":1}}]})",
        head + date + R"(,"files":{}})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(manifestFrom(text), JsonDecodeError);
    }
    // Nulls read as the defaults of defaulted keys.
    EXPECT_NO_THROW(manifestFrom(head + date + R"(,"compression":null,"files":null,"note":null})"));
}

TEST(VaultRecords, ConfigurationRequiresAllButItsOptionalKeys) {
    // Serves as input and as the expected output further down, so its key order, two-space indent
    // and spaces around the colons must match the encoder byte for byte.
    const std::string unencrypted = R"({
  "chunkerAverageBytes" : 262144,
  "chunkerMaxBytes" : 1048576,
  "chunkerMinBytes" : 65536,
  "createdAt" : "2024-03-01T09:30:00Z",
  "encryptionEnabled" : false,
  "formatVersion" : 1,
  "kdfIterations" : 210000,
  "repositoryID" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
})";
    const auto config = configFrom(unencrypted);
    EXPECT_FALSE(config.kdfSaltBase64);
    EXPECT_FALSE(config.wrappedMasterKeyBase64);
    EXPECT_FALSE(config.recoveryWrappedKeyBase64);
    // Written as the vault stores it: sorted keys, absent optionals left out.
    EXPECT_EQ(json::encodePretty(config.toJson()), unencrypted);

    for (const char* key : {"chunkerMinBytes", "chunkerMaxBytes", "formatVersion", "kdfIterations", "repositoryID",
                            "createdAt", "encryptionEnabled"}) {
        SCOPED_TRACE(key);
        // Parsed afresh for each key, so that exactly one key is missing at a time.
        Json object = json::parse(unencrypted);
        object.erase(key);
        EXPECT_THROW(RepositoryConfig::fromJson(object), JsonDecodeError);
        // Puts the key back as null, which must fail just as absence does; a required key has no
        // default to fall back on.
        object[key] = nullptr;
        EXPECT_THROW(RepositoryConfig::fromJson(object), JsonDecodeError);
    }

    RepositoryConfig encrypted = config;
    encrypted.encryptionEnabled = true;
    encrypted.kdfSaltBase64 = "c2FsdA==";
    encrypted.wrappedMasterKeyBase64 = "d3JhcA==";
    encrypted.recoveryWrappedKeyBase64 = "cmVj";
    // Values the chunker or the derivation would refuse are still read as stored.
    encrypted.chunkerMinBytes = -1;
    encrypted.kdfIterations = 5;
    // Goes through text and not just the JSON value, so the encoder and the parser take part in
    // the comparison.
    EXPECT_EQ(RepositoryConfig::fromJson(json::parse(json::encodePretty(encrypted.toJson()))), encrypted);
}

TEST(VaultRecords, FileRecordFormAndRoundTrip) {
    // The inode is the largest unsigned 64-bit value, which neither a signed integer nor a double
    // can hold exactly. The second chunk is stored larger than its plain size, 216 against 200,
    // and must be kept as it is.
    BackupFileRecord record{
        .relativePath = "Photos/2024/a.jpg",
        .sourceRootIndex = 1,
        .kind = BackupEntryKind::file,
        .sizeBytes = 300,
        .modifiedAt = at("2024-03-01T09:30:00Z"),
        .posixPermissions = 0600,
        .inode = std::numeric_limits<std::uint64_t>::max(),
        .sha256 = "ff",
        .symlinkTarget = std::nullopt,
        .chunks = {{"aa", 100, 80}, {"bb", 200, 216}},
        .extendedAttributes = std::map<std::string, std::string>{{"user.tag", "AQI="}},
    };
    // Keys are sorted at each level, slashes are escaped, and octal 0600 appears as decimal 384.
    // The empty symlinkTarget is left out altogether, not written as null.
    const std::string expected =
        R"({"chunks":[{"plainSize":100,"sha256":"aa","storedSize":80},{"plainSize":200,"sha256":"bb","storedSize":216}],)"
        R"("extendedAttributes":{"user.tag":"AQI="},"inode":18446744073709551615,"kind":"file",)"
        R"("modifiedAt":"2024-03-01T09:30:00Z","posixPermissions":384,"relativePath":"Photos\/2024\/a.jpg",)"
        R"("sha256":"ff","sizeBytes":300,"sourceRootIndex":1})";
    EXPECT_EQ(json::encodeCompact(record.toJson()), expected);
    EXPECT_EQ(recordFrom(expected), record);

    // The reverse of the record above: the link target is set and the extended attributes are
    // absent.
    BackupFileRecord link{.relativePath = "Docs/l", .kind = BackupEntryKind::symlink,
                          .modifiedAt = at("2024-03-01T09:30:00Z"), .symlinkTarget = "../x"};
    const Json linkJson = link.toJson();
    EXPECT_EQ(linkJson.at("symlinkTarget"), "../x");
    EXPECT_FALSE(linkJson.contains("extendedAttributes"));
    EXPECT_EQ(BackupFileRecord::fromJson(linkJson), link);
}

TEST(VaultRecords, ManifestRoundTripKeepsEveryField) {
    // The counters get distinct values, 1 to 6, so that two keys swapped in reading or writing
    // would show up as a difference.
    BackupSnapshotManifest m;
    m.id = "20240301-093000-abc123";
    m.planID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    m.planName = "Docs";
    m.createdAt = at("2024-03-01T09:30:00Z");
    m.hostName = "studio";
    m.macOSVersion = "Debian 12";
    m.parentSnapshotID = "20240229-093000-ffffff";
    m.sourcePaths = {"/home/u/Docs"};
    m.sourceRootNames = {"Docs"};
    m.encryptionEnabled = true;
    m.compression = BackupCompressionKind::none;
    m.totalFileCount = 1;
    m.totalDirectoryCount = 2;
    m.totalLogicalBytes = 3;
    m.newChunksCount = 4;
    m.reusedChunksCount = 5;
    m.newlyStoredBytes = 6;
    m.durationSeconds = 7.25;
    m.warnings = {"Docs/x: denied"};
    m.apfsSnapshotName = "snap";
    m.isPinned = true;
    m.note = "before upgrade";
    m.files = {BackupFileRecord{.relativePath = "Docs", .kind = BackupEntryKind::directory,
                                .modifiedAt = at("2024-03-01T09:00:00Z")}};
    const Json encoded = m.toJson();
    EXPECT_EQ(encoded.at("compression"), "none");
    EXPECT_EQ(BackupSnapshotManifest::fromJson(json::parse(json::encodeCompact(encoded))), m);

    // Guards the comparison above: if equality ignored the note, losing it in the round trip would
    // go unnoticed.
    BackupSnapshotManifest renoted = m;
    renoted.note = "after";
    EXPECT_NE(renoted, m);

    // Once reset, the optionals must vanish from the output instead of appearing as null.
    m.parentSnapshotID.reset();
    m.apfsSnapshotName.reset();
    EXPECT_FALSE(m.toJson().contains("parentSnapshotID"));
    EXPECT_FALSE(m.toJson().contains("apfsSnapshotName"));
}

TEST(VaultRecords, StatisticsCountEachChunkOnce) {
    BackupSnapshotManifest m;
    // Chunks are told apart by hash across the whole manifest. x counts 60 and its later 999 is
    // ignored, y counts 70 and not 5, and z adds 10, which makes 140 bytes in 3 chunks. The
    // directory has no chunks and adds nothing.
    m.files = {
        BackupFileRecord{.relativePath = "a", .chunks = {{"x", 100, 60}, {"y", 100, 70}, {"x", 100, 999}}},
        BackupFileRecord{.relativePath = "b", .chunks = {{"y", 100, 5}, {"z", 10, 10}}},
        BackupFileRecord{.relativePath = "dir", .kind = BackupEntryKind::directory},
    };
    EXPECT_EQ(m.totalStoredUniqueBytes(), 60 + 70 + 10);  // the first reference's size counts
    EXPECT_EQ(m.totalUniqueChunks(), 3);

    struct Case {
        std::int64_t logical;
        std::int64_t storedOfOneChunk;
        double percent;
    };
    // The saving is the share of logical bytes that did not need storing: 250 of 1000 stored gives
    // 75. Storing 5000 for 1000 would come to -400 and is held at 0. A logical size of zero or
    // below gives 0, which also avoids dividing by zero.
    for (const Case& c : {Case{0, 0, 0}, Case{0, 10, 0}, Case{-5, 0, 0}, Case{1000, 250, 75}, Case{1000, 5000, 0},
                          Case{1000, 0, 100}}) {
        BackupSnapshotManifest s;
        s.totalLogicalBytes = c.logical;
        s.files = {BackupFileRecord{.relativePath = "f", .chunks = {{"c", 1, c.storedOfOneChunk}}}};
        EXPECT_DOUBLE_EQ(s.dedupSavingsPercent(), c.percent) << c.logical << " " << c.storedOfOneChunk;
    }
}

TEST(VaultRecords, PathComponents) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* parent;
    };
    // A trailing slash does not make an empty name, a path of one component has an empty parent,
    // and a leading "./" is not reported as a parent.
    const Case cases[] = {
        {"Photos/2024/a.jpg", "a.jpg", "Photos/2024"},
        {"Photos", "Photos", ""},
        {"Photos/2024/", "2024", "Photos"},
        {"", "", ""},
        {"./a", "a", ""},
        {"Docs/my file.txt", "my file.txt", "Docs"},
    };
    for (const auto& c : cases) {
        BackupFileRecord r{.relativePath = c.path};
        EXPECT_EQ(r.fileName(), c.fileName) << c.path;
        EXPECT_EQ(r.parentRelativePath(), c.parent) << c.path;
        // The id is the path exactly as stored, so "Photos/2024/" keeps its slash here although
        // fileName ignores it.
        EXPECT_EQ(r.id(), c.path);
    }
}

TEST(VaultRecords, EntryKindRawValues) {
    EXPECT_EQ(backupEntryKindFromRawValue("symlink"), BackupEntryKind::symlink);
    EXPECT_EQ(rawValue(BackupEntryKind::directory), "directory");
    // Matching is case-sensitive, and an unknown or empty name gives an empty result, which the
    // caller has to handle.
    EXPECT_FALSE(backupEntryKindFromRawValue("File"));
    EXPECT_FALSE(backupEntryKindFromRawValue(""));
}

}  // namespace
}  // namespace vael

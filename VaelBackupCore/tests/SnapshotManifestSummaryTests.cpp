// The quick reading of a manifest for the snapshot list must agree with the full decode on every
// figure the list shows, and must give way to the full decode whenever the text is not a plain
// manifest, so that errors stay those of the full decode.

#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

BackupFileRecord file(const std::string& path, std::vector<ChunkReference> chunks) {
    BackupFileRecord r;
    r.relativePath = path;
    r.kind = BackupEntryKind::file;
    r.modifiedAt = *IsoDate::parseSeconds("2026-01-02T03:04:05Z");
    r.chunks = std::move(chunks);
    for (const auto& c : r.chunks) r.sizeBytes += c.plainSize;
    return r;
}

// Three files, two of which share a chunk; a symlink; one file with attributes whose names are
// the keys the reader looks for elsewhere.
Json sampleManifest() {
    BackupSnapshotManifest m;
    m.id = "20260102-030405-abcdef";
    m.planID = *Uuid::parse("D0C5D0C5-0000-4000-8000-000000000001");
    m.planName = "Docs \"quoted\" ✓";
    m.createdAt = *IsoDate::parseSeconds("2026-01-02T03:04:05Z");
    m.parentSnapshotID = "20260101-030405-000000";
    m.sourcePaths = {"/data/docs", "/data/more"};
    m.sourceRootNames = {"docs", "more"};
    m.warnings = {"one", "two"};
    m.isPinned = true;
    m.note = "Milestone";
    m.totalLogicalBytes = 10'000;
    m.newlyStoredBytes = 1'234;
    m.totalFileCount = 4;
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    m.files.push_back(file("docs/one.txt", {{a, 4000, 3000}, {b, 2000, 1500}}));
    m.files.push_back(file("docs/two.txt", {{b, 2000, 1500}}));
    BackupFileRecord link = file("docs/link", {});
    link.kind = BackupEntryKind::symlink;
    link.symlinkTarget = "one.txt";
    m.files.push_back(link);
    BackupFileRecord tagged = file("more/three.bin", {{c, 2000, 2100}});
    tagged.extendedAttributes = std::map<std::string, std::string>{{"chunks", "[]"}, {"sha256", "x"}};
    m.files.push_back(tagged);
    return m.toJson();
}

Json withoutFiles(Json j) {
    j.erase("files");
    return j;
}

}  // namespace

TEST(ManifestSummary, AgreesWithTheFullDecodeOnEveryListedFigure) {
    struct Case {
        const char* what;
        Json manifest;
    };
    std::vector<Case> cases;
    cases.push_back({"sample", sampleManifest()});
    Json noFiles = sampleManifest();
    noFiles.erase("files");
    cases.push_back({"no files key", noFiles});
    Json emptyFiles = sampleManifest();
    emptyFiles["files"] = Json::array();
    cases.push_back({"empty files", emptyFiles});
    Json floatSize = sampleManifest();
    floatSize["files"][0]["chunks"][0]["storedSize"] = 3000.0;  // an integral float counts as an integer
    cases.push_back({"integral float size", floatSize});
    Json extraKeys = sampleManifest();
    extraKeys["files"][0]["chunks"][0]["extra"] = Json{{"sha256", "no"}};
    extraKeys["futureField"] = Json{{"x", Json{{"y", Json{{"chunks", Json::array({Json{{"sha256", "z"}}})}}}}}};
    cases.push_back({"unknown keys, nested", extraKeys});

    for (const Case& c : cases) {
        const std::string text = json::encodeCompact(c.manifest);
        const BackupSnapshotManifest full = BackupSnapshotManifest::fromJson(json::parse(text));
        const std::optional<BackupSnapshotManifest> summary = readManifestSummary(text);
        ASSERT_TRUE(summary) << c.what;
        EXPECT_EQ(withoutFiles(summary->toJson()), withoutFiles(full.toJson())) << c.what;
        EXPECT_EQ(summary->totalStoredUniqueBytes(), full.totalStoredUniqueBytes()) << c.what;
        EXPECT_EQ(summary->totalUniqueChunks(), full.totalUniqueChunks()) << c.what;
        EXPECT_EQ(summary->dedupSavingsPercent(), full.dedupSavingsPercent()) << c.what;
    }
    // Keys in another order than the encoder writes them (files first) read the same.
    const std::string reordered =
        R"({"files":[{"relativePath":"a","kind":"file","modifiedAt":"2026-01-02T03:04:05Z","chunks":[)"
        R"({"storedSize":7,"sha256":"s","plainSize":9}]}],"id":"x","planID":"D0C5D0C5-0000-4000-8000-000000000001",)"
        R"("planName":"P","createdAt":"2026-01-02T03:04:05Z","totalLogicalBytes":100})";
    const auto summary = readManifestSummary(reordered);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->id, "x");
    EXPECT_EQ(summary->totalStoredUniqueBytes(), 7);
    EXPECT_EQ(summary->dedupSavingsPercent(), BackupSnapshotManifest::fromJson(json::parse(reordered)).dedupSavingsPercent());
}

TEST(ManifestSummary, LeavesAnythingUnusualToTheFullDecode) {
    const auto edited = [](auto&& edit) {
        Json j = sampleManifest();
        edit(j);
        return json::encodeCompact(j);
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"malformed text", R"({"id":"x",)"},
        {"trailing text", json::encodeCompact(sampleManifest()) + " {}"},
        {"not an object", "[1,2]"},
        {"missing id", edited([](Json& j) { j.erase("id"); })},
        {"wrong header type", edited([](Json& j) { j["isPinned"] = "yes"; })},
        {"files not an array", edited([](Json& j) { j["files"] = Json::object(); })},
        {"files null", edited([](Json& j) { j["files"] = nullptr; })},
        {"file record not an object", edited([](Json& j) { j["files"].push_back(1); })},
        {"chunks not an array", edited([](Json& j) { j["files"][0]["chunks"] = Json::object(); })},
        {"chunks null", edited([](Json& j) { j["files"][0]["chunks"] = nullptr; })},
        {"chunk not an object", edited([](Json& j) { j["files"][0]["chunks"].push_back("c"); })},
        {"chunk without storedSize", edited([](Json& j) { j["files"][0]["chunks"][0].erase("storedSize"); })},
        {"chunk without plainSize", edited([](Json& j) { j["files"][0]["chunks"][0].erase("plainSize"); })},
        {"chunk size not integral", edited([](Json& j) { j["files"][0]["chunks"][0]["storedSize"] = 1.5; })},
        {"chunk id not a string", edited([](Json& j) { j["files"][1]["chunks"][0]["sha256"] = 7; })},
        {"chunk field a container", edited([](Json& j) { j["files"][1]["chunks"][0]["sha256"] = Json::array(); })},
        {"files key twice", R"({"files":[],"id":"x","planID":"D0C5D0C5-0000-4000-8000-000000000001",)"
                            R"("planName":"P","createdAt":"2026-01-02T03:04:05Z","files":[]})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(readManifestSummary(c.text).has_value()) << c.what;
}

// A repeated key keeps only its last value in the full decode. The summary used to gather the
// chunks of both "chunks" arrays of a record and so showed figures the snapshot did not have; it
// now leaves every repeated key, wherever it stands, to the full decode.
TEST(ManifestSummary, RepeatedKeysAreLeftToTheFullDecode) {
    const std::string header = R"("id":"x","planID":"D0C5D0C5-0000-4000-8000-000000000001","planName":"P",)"
                               R"("createdAt":"2026-01-02T03:04:05Z")";
    const std::string chunkA = R"({"sha256":")" + std::string(64, 'a') + R"(","plainSize":10,"storedSize":7})";
    const std::string chunkB = R"({"sha256":")" + std::string(64, 'b') + R"(","plainSize":20,"storedSize":9})";
    const std::string record = R"("relativePath":"f","kind":"file","modifiedAt":"2026-01-02T03:04:05Z")";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"chunks twice in a record",
         "{" + header + R"(,"files":[{)" + record + R"(,"chunks":[)" + chunkA + R"(],"chunks":[)" + chunkB + "]}]}"},
        {"a chunk field twice", "{" + header + R"(,"files":[{)" + record + R"(,"chunks":[{"sha256":")" +
                                    std::string(64, 'a') + R"(","plainSize":10,"storedSize":7,"storedSize":70}]}]})"},
        {"a header key twice", "{" + header + R"(,"planName":"Q","files":[]})"},
        {"a nested header key twice", "{" + header + R"(,"future":{"a":1,"a":2},"files":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NO_THROW(BackupSnapshotManifest::fromJson(json::parse(c.text)));  // the full decode has its answer
        EXPECT_FALSE(readManifestSummary(c.text).has_value());
    }
}

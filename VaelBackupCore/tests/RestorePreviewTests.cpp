/*
 * Checks how RestoreEngine::previewFileInMemory turns a stored file's record into a short preview
 * or an error. The tests build a PreviewVault, an in-memory vault behind a backend that counts
 * calls, make a record by hand or with test::storeFile, and compare the outcome with the expected
 * one. Record and vault are separate inputs, so a test can forge a field in a copy of the record,
 * or damage a stored chunk, without touching the other.
 */
#include "RestoreVaultSupport.hpp"

#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"

#include <gtest/gtest.h>

namespace vael {
namespace {

using Preview = SnapshotFilePreview;

// Member order matters: make() runs while vault is being initialised, reads storage and sets
// counter, so both must stand above vault. Declared below it, counter would be reset to null by
// its own initialiser.
struct PreviewVault {
    std::shared_ptr<MemoryVault> storage = std::make_shared<MemoryVault>();
    FaultInjectingRepositoryBackend* counter = nullptr;
    test::TestVault vault;

    PreviewVault() : vault(make()) {}

    test::TestVault make() {
        auto wrapped = std::make_unique<FaultInjectingRepositoryBackend>(std::make_unique<MemoryRepositoryBackend>(storage));
        counter = wrapped.get();
        return test::createVault(std::move(wrapped));
    }

    Preview preview(const BackupFileRecord& record, std::int64_t limit = RestoreEngine::studioPreviewBytes) {
        return RestoreEngine::previewFileInMemory(record, *vault.backend, vault.sessionKey(), limit);
    }
};

// When the preview succeeds, this records a test failure and returns a placeholder, so the
// caller's own comparison still runs.
BackupError errorOf(PreviewVault& v, const BackupFileRecord& record) {
    try {
        v.preview(record);
    } catch (const BackupError& e) {
        return e;
    }
    ADD_FAILURE() << "no BackupError";
    return BackupError::ioFailed("none");
}

TEST(RestorePreview, FoldersAndLinksAreDescribedWithoutReadingTheVault) {
    PreviewVault v;
    BackupFileRecord folder;
    folder.kind = BackupEntryKind::directory;
    BackupFileRecord link;
    link.kind = BackupEntryKind::symlink;
    link.symlinkTarget = "../lib";
    BackupFileRecord bareLink;
    bareLink.kind = BackupEntryKind::symlink;
    EXPECT_EQ(v.preview(folder), (Preview{Preview::Text{"(Directory)", 1, false}}));
    EXPECT_EQ(v.preview(link), (Preview{Preview::Text{"Symlink -> ../lib", 1, false}}));
    // A link without a target gets the same text as a folder.
    EXPECT_EQ(v.preview(bareLink), (Preview{Preview::Text{"(Directory)", 1, false}}));
    EXPECT_EQ(v.counter->calls(FaultInjectingRepositoryBackend::Call::readChunk), 0);
}

TEST(RestorePreview, TheSizeLimitIsTestedBeforeAnyChunkIsRead) {
    PreviewVault v;
    const auto record = test::storeFile(v.vault, "D/a.txt", "0123456789");
    // The limit is inclusive: 10 bytes against 9 give TooLarge with size and limit, while a limit
    // of 10 lets the same file through.
    EXPECT_EQ(v.preview(record, 9), (Preview{Preview::TooLarge{10, 9}}));
    EXPECT_EQ(v.counter->calls(FaultInjectingRepositoryBackend::Call::readChunk), 0);
    EXPECT_EQ(v.preview(record, 10), (Preview{Preview::Text{"0123456789", 1, false}}));
}

TEST(RestorePreview, ClassifiesByExtensionThenByBytes) {
    PreviewVault v;
    // At index 4095 a zero byte makes the file binary, at 4096 it is ignored: the check covers the
    // first 4096 bytes.
    std::string nulAt4095(5000, 'a');
    nulAt4095[4095] = '\0';
    std::string nulAt4096(5000, 'a');
    nulAt4096[4096] = '\0';
    const std::string ascii(300'000, 'x');
    // "é" is two bytes; starting at an odd offset puts one across the 262,144-byte cut, which the
    // preview moves back before it. "𝄞" is four bytes, cut after its third.
    std::string cutUtf8 = "x";
    while (cutUtf8.size() < 300'000) cutUtf8 += "\xc3\xa9";
    // The clef takes offsets 262,141 to 262,144, so a cut at 262,144 would keep three of its four
    // bytes and has to move back to 262,141.
    std::string cutClef(262'141, 'x');
    cutClef += "\xf0\x9d\x84\x9e and on";
    // Bytes that continue no character are not moved over: with no character to find they stay binary.
    const std::string continuations(300'000, '\x80');

    struct Case {
        std::string path;
        std::string content;
        Preview expected;
    };
    // The line count is the number of newlines plus one: "a\nb\n" has two and counts 3, empty text
    // counts 1. The last field of Text tells whether content was cut off.
    const std::vector<Case> cases{
        {"D/empty.txt", "", {Preview::Text{"", 1, false}}},
        {"D/empty.png", "", {Preview::Image{{}, "png"}}},
        {"D/PHOTO.JPG", "jpeg bytes", {Preview::Image{toBytes("jpeg bytes"), "jpg"}}},
        {"D/scan.tif", "tif is no image here", {Preview::Text{"tif is no image here", 1, false}}},
        {"D/three.bin", std::string("\x00\xff\x1a", 3), {Preview::BinarySummary{"00 FF 1A", 3}}},
        {"D/lines.txt", "a\nb\n", {Preview::Text{"a\nb\n", 3, false}}},
        {"D/crlf.txt", "a\r\nb\r\nc", {Preview::Text{"a\r\nb\r\nc", 3, false}}},
        {"D/big.txt", ascii, {Preview::Text{ascii.substr(0, 262'144), 1, true}}},
        {"D/nul4096.txt", nulAt4096, {Preview::Text{nulAt4096, 1, false}}},
        {"D/cut.txt", cutUtf8, {Preview::Text{cutUtf8.substr(0, 262'143), 1, true}}},
        {"D/clef.txt", cutClef, {Preview::Text{cutClef.substr(0, 262'141), 1, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(v.preview(test::storeFile(v.vault, c.path, c.content)), c.expected);
    }
    for (const auto& [path, content] :
         {std::pair{"D/nul4095.txt", nulAt4095}, std::pair{"D/continuations.txt", continuations}}) {
        SCOPED_TRACE(path);
        const auto preview = v.preview(test::storeFile(v.vault, path, content));
        ASSERT_TRUE(std::holds_alternative<Preview::BinarySummary>(preview.value));
        const auto& summary = std::get<Preview::BinarySummary>(preview.value);
        EXPECT_EQ(summary.totalBytes, std::int64_t(content.size()));
        // 256 bytes at two hex digits each, with a space between neighbours: 512 digits and 255
        // spaces make 767.
        EXPECT_EQ(summary.hexPreview.size(), 256u * 3 - 1);
    }
}

TEST(RestorePreview, DamagedOrLyingContentFails) {
    PreviewVault v;
    auto record = test::storeFile(v.vault, "D/data.bin", std::string(40'000, 'q') + "tail");
    // The last step damages chunks[1], so the file must span at least two chunks; its 40,004 bytes
    // exceed the 16,384-byte maximum.
    ASSERT_GE(record.chunks.size(), 2u);

    // Sound chunks, a digest that does not match.
    auto wrongDigest = record;
    wrongDigest.sha256 = std::string(64, 'b');
    EXPECT_EQ(errorOf(v, wrongDigest), BackupError::chunkCorrupted("file:D/data.bin"));

    // A record that understates its size, without a digest to catch it at the end.
    auto understated = record;
    understated.sha256.clear();
    understated.sizeBytes = 100;
    EXPECT_EQ(errorOf(v, understated), BackupError::chunkCorrupted("file:D/data.bin"));

    // A flipped byte in a stored chunk.
    test::flipByteInChunk(v.vault, record.chunks[1].sha256);
    const BackupError flipped = errorOf(v, record);
    EXPECT_EQ(flipped.errorCase(), BackupError::Case::chunkCorrupted);
    EXPECT_NE(flipped.detail().find(record.chunks[1].sha256), std::string::npos);
}

}  // namespace
}  // namespace vael

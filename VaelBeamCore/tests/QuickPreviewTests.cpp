/*
 * Exercises the quick preview service from raw byte strings up to whole files behind a storage
 * provider. The first tests feed bytes to the classifier, the line counter and the hex dump; the
 * next ones read small files to see when a name leads to image decoding and when the content
 * decides instead. The fixture near the end runs one table of files through the local and SFTP
 * providers, and a save-and-reload round through those two and S3. It points TMPDIR at a folder of
 * its own, where the shared checks look for temporary files left behind.
 */
#include "Platform/Imaging/BitmapImageDecoder.hpp"
#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/Transfer/BeamQuickPreviewService.hpp"
#include "VaelBeamCore/tests/BeamTestEndpoints.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace vael;
namespace fs = std::filesystem;
namespace preview = BeamQuickPreviewService;

namespace {

// The view borrows the characters without copying them, so the string passed in must outlive the
// view.
ByteView bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Bitwise reflected CRC-32, the checksum PNG chunks carry. With it the header built below is well
// formed, so a decoder has no reason but the declared size to refuse it early.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch. The arithmetic is unsigned, so the wrap-around
        // is well defined.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Most significant byte first, the order PNG uses for its integers: 13 becomes 00 00 00 0D and
// 50,000 becomes 00 00 C3 50.
std::string bigEndian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG signature and a valid header chunk declaring `width` x `height` pixels, then no pixels.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    // The explicit length 5 keeps the zero bytes, at which a plain literal would end. After the
    // four letters of the type come 4 + 4 + 5 = 13 data bytes.
    const std::string body = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // The length field counts the 13 data bytes alone, while the CRC also covers the chunk type,
    // so it is taken over the whole body. The result is 8 + 4 + 17 + 4 = 33 bytes.
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + body + bigEndian(crc32(body));
}

const fs::path fixtures = fs::path(VAEL_TEST_DATA_DIR) / "preview";

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

::testing::AssertionResult noPreviewFilesIn(const fs::path& folder) {
    // Matching by prefix lets unrelated files in the folder pass. The listing does not descend
    // into subfolders.
    for (const auto& name : namesIn(folder))
        if (name.starts_with("vaelbeam-preview-") || name.starts_with("vaelbeam-edit-")) return ::testing::AssertionFailure() << name << " was left behind";
    return ::testing::AssertionSuccess();
}

// The size defaults to 0 even for files with content; the provider checks rely on this to show
// that the reported size comes from the bytes and not from the entry.
BeamFileEntry entryFor(const std::string& name, const std::string& path, std::int64_t size = 0) {
    return {name, path, false, size, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

TEST(QuickPreview, ClassifiesByNameAndBytes) {
    // Both heads are exactly `maxTextPreviewBytes` long: the filler plus 1 byte of a 2-byte letter
    // here, and the filler plus 3 bytes of a 4-byte emoji on the next line.
    const std::string cutLetter = std::string(preview::maxTextPreviewBytes - 1, 'a') + "\xC3";  // "é" cut after 1 byte
    const std::string cutEmoji = std::string(preview::maxTextPreviewBytes - 3, 'b') + "\xF0\x9F\x98";
    const struct {
        const char* what;
        std::string name;
        std::string head;
        std::int64_t size;  // 0: the head's
        std::optional<std::int64_t> lines;  // nullopt: binary
        bool truncated = false;
    } cases[] = {
        {"text by name", "notes.TXT", "one\ntwo", 0, 2},
        {"a name without extension", "Makefile", "all:\n\tcc x.c\n", 0, 3},
        {"dot-env files", ".env.local", "A=1", 0, 1},
        {"no zero byte", "unknown.xyz", "plain words", 0, 1},
        {"a zero byte", "data.bin", std::string("ab\0cd", 5), 0, std::nullopt},
        {"a zero byte in a text name is still text", "a.txt", std::string("ab\0cd", 5), 0, 1},
        {"invalid UTF-8 even by name", "x.json", "{\"a\": \"\xFF\"}", 0, std::nullopt},
        {"empty", "empty.txt", "", 0, 0},
        {"a long file cut inside a letter", "log.txt", cutLetter, preview::maxTextPreviewBytes + 10, 1, true},
        {"a long file cut inside an emoji", "app.log", cutEmoji, preview::maxTextPreviewBytes + 1, 1, true},
        {"a whole file ending mid-letter is not text", "short.txt", "ab\xC3", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The size passed on tells the classifier whether the head is the whole file. "ab\xC3"
        // gets its own length, 3, so its broken ending counts as invalid text; the two long cases
        // claim more bytes than the head holds, so the same kind of ending is taken as a cut.
        const auto size = c.size ? c.size : std::int64_t(c.head.size());
        const auto payload = preview::classifyContent(bytesOf(c.head), c.name, size);
        if (!c.lines) {
            ASSERT_TRUE(std::holds_alternative<BeamBinaryPreview>(payload));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<BeamTextPreview>(payload));
        const auto& text = std::get<BeamTextPreview>(payload);
        EXPECT_EQ(text.lineCount, *c.lines);
        EXPECT_EQ(text.isTruncated, c.truncated);
        // The filler is plain ASCII, so the first C3 or F0 byte marks where the unfinished
        // character starts, and the expected text is everything before it.
        if (c.truncated) {
            // Only the incomplete character is left out.
            EXPECT_EQ(text.content, c.head.substr(0, c.head.find_first_of("\xC3\xF0")));
        } else {
            EXPECT_EQ(text.content, c.head);
        }
    }
}

// A separator at the end opens one more, empty line, so "a\n" has 2. CR and LF count separately,
// which gives "a\r\nb" 3. Among the multi-byte separators are U+0085, U+2028 and U+2029; U+2027
// differs from U+2028 in its last byte alone and must not count, so matching the first two bytes
// would not be enough.
TEST(QuickPreview, CountsEveryKindOfLineSeparator) {
    const struct {
        std::string text;
        std::int64_t lines;
    } cases[] = {
        {"", 0},          {"a", 1},           {"a\n", 2},        {"a\r\nb", 3}, {"\v\f", 3},
        {"a\xC2\x85z", 2}, {"\xE2\x80\xA8", 2}, {"\xE2\x80\xA9x", 2}, {"\xE2\x80\xA7", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(preview::lineCount(c.text), c.lines) << c.text;
}

// A full line holds 16 bytes, whose hex column is 16 * 2 + 15 = 47 characters wide. Shorter lines
// are padded to that width, hence 8 + 39 for three bytes and 2 + 45 for one, so the text column
// stays aligned. The text column itself is not padded.
TEST(QuickPreview, HexDumpLines) {
    std::string seventeen;
    // Runs from 7A to 8A: one byte more than a line holds, and across the end of printable ASCII.
    // 7E still shows as itself, while 7F and above become dots.
    for (int i = 0; i < 17; ++i) seventeen += char(0x7A + i);  // z { | } ~ DEL and beyond
    const struct {
        std::string bytes;
        std::string dump;
    } cases[] = {
        {"", ""},
        {std::string("AB\0", 3), "0000  41 42 00" + std::string(39, ' ') + "  |AB.|"},
        {seventeen,
         "0000  7a 7b 7c 7d 7e 7f 80 81 82 83 84 85 86 87 88 89  |z{|}~...........|\n"
         "0010  8a" + std::string(45, ' ') + "  |.|"},
    };
    for (const auto& c : cases) EXPECT_EQ(preview::formatHexDump(bytesOf(c.bytes)), c.dump);

    // Only the first 256 bytes of a binary file are dumped.
    const std::string binary(1000, '\0');
    const auto payload = preview::classifyContent(bytesOf(binary), "zeros.bin", 1000);
    const auto& dump = std::get<BeamBinaryPreview>(payload).hexPreview;
    // 256 bytes make 16 lines. Newlines stand between lines and not after the last one, so there
    // are 15.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 15);
    EXPECT_TRUE(dump.ends_with("|................|"));
}

// Some fixtures are copied under a second extension or in capitals, so both the mapping from name
// to image type and its indifference to case are covered.
TEST(QuickPreview, EveryImageExtensionDecodesThroughItsLoader) {
    test::TempDir dir;
    const std::pair<const char*, const char*> files[] = {
        {"image.png", "image.png"},   {"image.jpg", "image.jpg"},   {"image.jpg", "photo.JPEG"},
        {"image.webp", "image.webp"}, {"image.gif", "image.gif"},   {"image.heic", "image.heic"},
        {"image.heic", "image.heif"}, {"image.tiff", "image.tiff"}, {"image.tiff", "scan.tif"},
        {"image.bmp", "image.bmp"},   {"image.ico", "image.ico"},
    };
    for (const auto& [fixture, name] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        // `copy_file` throws when the target exists, so the names in the second column must stay
        // distinct.
        fs::copy_file(fixtures / fixture, path);
        const auto payload = preview::classifyAndRead(path, name, std::int64_t(fs::file_size(path)));
        ASSERT_TRUE(std::holds_alternative<BeamImagePreview>(payload));
        const auto& image = std::get<BeamImagePreview>(payload);
        // The fixtures must all be 5 x 3 pixels. Unequal sides would reveal a swapped width and
        // height.
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        // The payload carries as many bytes as the file itself, not a buffer of decoded pixels.
        EXPECT_EQ(image.data.size(), fs::file_size(path));
    }
}

TEST(QuickPreview, ImagesThatCannotBeShownFallThroughToTheirBytes) {
    test::TempDir dir;
    // Writes the bytes under the given name and classifies the file with its true size, so the
    // name and the content are what vary between the calls.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        test::writeTextFile(dir / name, bytes);
        return preview::classifyAndRead(dir / name, name, std::int64_t(bytes.size()));
    };
    // 50,000 x 50,000 pixels declared: refused from the header, shown as bytes.
    const std::string huge = pngHeader(50'000, 50'000);
    EXPECT_FALSE(platform::decodeBitmapImage(bytesOf(huge), preview::maxImagePixels));
    EXPECT_TRUE(std::holds_alternative<BeamBinaryPreview>(write("huge.png", huge)));
    // Garbage under an image name: text when it reads as text, bytes otherwise.
    EXPECT_EQ(write("fake.png", "not an image"), BeamPreviewPayload(BeamTextPreview{"not an image", 1, false}));
    // The length 6 keeps the zero byte inside the literal. FF cannot occur in UTF-8, so these
    // bytes do not pass as text either.
    EXPECT_TRUE(std::holds_alternative<BeamBinaryPreview>(write("fake.jpg", std::string("\xFF\xD8\xFF\0\1\2", 6))));
    // A real image too large to decode is classified by its bytes as well.
    const auto png = test::readTextFile(fixtures / "image.png");
    // The fixture is small; just the size argument is one above the limit. That proves the limit
    // is applied to the size handed in, without needing a huge file.
    EXPECT_TRUE(std::holds_alternative<BeamBinaryPreview>(
        preview::classifyAndRead(fixtures / "image.png", "image.png", preview::maxImagePreviewBytes + 1)));
    // The pixel limit is inclusive: 5 x 3 = 15 is refused at 14 and accepted at 15.
    EXPECT_EQ(platform::decodeBitmapImage(bytesOf(png), 14), std::nullopt);  // 15 pixels
    EXPECT_EQ(platform::decodeBitmapImage(bytesOf(png), 15), (platform::BitmapImageSize{5, 3}));
}

// Shared checks for the provider tests. A test first puts the table's files where its provider
// finds them, then calls `check` with that folder and `checkSave` with a path for a new file; the
// S3 test uses `checkSave` alone.
class QuickPreviewThroughProviders : public ::testing::Test {
protected:
    // Each file of the table, written where `folder` says.
    std::vector<std::pair<std::string, std::string>> files() const {
        // In "cut.txt" a two-byte letter straddles the limit: its first byte is the last one
        // within `maxTextPreviewBytes`. The preview must therefore stop one byte short of the
        // limit.
        return {
            {"picture.png", test::readTextFile(fixtures / "image.png")},
            {"huge.png", pngHeader(20'000, 20'000)},
            {"broken.webp", std::string("RIFF\0\0\0\0WEBPjunk", 16)},
            {"cut.txt", std::string(preview::maxTextPreviewBytes - 1, 'a') + "\xC3\xA9 and more"},
            {"Makefile", "all:\n\tcc main.c\n"},
        };
    }
    // Expects the table's files to be in `folder` already, with the same contents. `source` is the
    // name the provider reports for itself.
    void check(const BeamStorageProvider& provider, const std::string& folder, const std::string& source) {
        for (const auto& [name, content] : files()) {
            SCOPED_TRACE(name);
            const auto result = preview::loadPreview(entryFor(name, folder + "/" + name), provider);
            EXPECT_EQ(result.fileName, name);
            EXPECT_EQ(result.fullPath, folder + "/" + name);
            EXPECT_EQ(result.sourceName, source);
            // The entry claimed size 0, so a match means the size was measured from the file. The
            // hash is likewise over the full content, even where the text shown is cut.
            EXPECT_EQ(result.sizeBytes, std::int64_t(content.size()));
            EXPECT_EQ(result.sha256Hex, VaelChecksum::sha256Hex(content));
            if (name == "picture.png") {
                EXPECT_EQ(std::get<BeamImagePreview>(result.payload).width, 5);
            } else if (name == "huge.png" || name == "broken.webp") {
                EXPECT_TRUE(std::holds_alternative<BeamBinaryPreview>(result.payload));
            } else if (name == "cut.txt") {
                const auto& text = std::get<BeamTextPreview>(result.payload);
                EXPECT_TRUE(text.isTruncated);
                EXPECT_EQ(text.content.size(), std::size_t(preview::maxTextPreviewBytes - 1));
            } else {
                EXPECT_EQ(result.payload, BeamPreviewPayload(BeamTextPreview{content, 3, false}));
            }
        }
        EXPECT_TRUE(noPreviewFilesIn(tmp_.path()));
    }
    // Saves a text, then loads it again, so that what the save reports is compared with what the
    // provider really stored. The check mark takes 3 bytes, so a size counted in characters would
    // not match, and the final newline makes the line count 3.
    void checkSave(const BeamStorageProvider& provider, const std::string& path) {
        const std::string text = "line one\nline two \xE2\x9C\x93\n";
        const auto saved = preview::saveEditedText(text, entryFor("notes.md", path), provider);
        EXPECT_EQ(saved.sizeBytes, std::int64_t(text.size()));
        EXPECT_EQ(saved.sha256Hex, VaelChecksum::sha256Hex(text));
        EXPECT_EQ(saved.payload, BeamPreviewPayload(BeamTextPreview{text, 3, false}));
        const auto back = preview::loadPreview(entryFor("notes.md", path), provider);
        EXPECT_EQ(back.payload, saved.payload);
        EXPECT_EQ(back.sha256Hex, saved.sha256Hex);
        EXPECT_TRUE(noPreviewFilesIn(tmp_.path()));
    }

    // Order matters for these members: `tmpdir_` reads the path of `tmp_` while being built, and
    // is destroyed before it, so the variable is let go while the folder still exists. Test files
    // go into `dir_`, which keeps them apart from the service's temporary files.
    test::TempDir dir_;
    test::TempDir tmp_{"vael-preview-tmp"};
    test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
};

TEST_F(QuickPreviewThroughProviders, TheLocalProviderIsReadInPlace) {
    for (const auto& [name, content] : files()) test::writeTextFile(dir_ / name, content);
    const LocalFileProvider local("This computer");
    check(local, dir_.path().string(), "This computer");
    checkSave(local, (dir_ / "notes.md").string());
    // A missing file must surface as an exception, not as an empty preview.
    EXPECT_THROW(preview::loadPreview(entryFor("gone.txt", (dir_ / "gone.txt").string()), local), std::exception);
}

TEST_F(QuickPreviewThroughProviders, OtherProvidersAreFetchedToATemporaryFileThatIsAlwaysRemoved) {
    VAEL_REQUIRE_ENDPOINT(sftp, test::sftpTestEndpoint);
    // The remote folder has to be there before the uploads and the save that follow.
    sftp.provider->createDirectory(sftp.root);
    for (const auto& [name, content] : files()) {
        test::writeTextFile(dir_ / name, content);
        sftp.provider->uploadFile(dir_ / name, sftp.root + "/" + name, std::nullopt, {});
    }
    check(*sftp.provider, sftp.root, "Test SFTP server");
    checkSave(*sftp.provider, sftp.root + "/notes.md");
    // A failed download leaves no temporary file behind either.
    EXPECT_THROW(preview::loadPreview(entryFor("gone.txt", sftp.root + "/gone.txt"), *sftp.provider), std::exception);
    EXPECT_TRUE(noPreviewFilesIn(tmp_.path()));
}

// Covers the save path on an object store. The reload inside `checkSave` also fetches the object
// back, so both directions are used.
TEST_F(QuickPreviewThroughProviders, EditedTextIsSavedToTheBucket) {
    VAEL_REQUIRE_ENDPOINT(s3, test::s3TestEndpoint);
    checkSave(*s3.provider, s3.root + "/notes.md");
}

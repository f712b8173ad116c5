/*
 * Turns a stored file into something showable, from a local copy. loadPreview settles on a local
 * path first, measures and hashes that file, then lets classifyAndRead try an image decode before
 * it falls back to a bounded head, which classifyContent sorts into text or a hex dump.
 * saveEditedText runs the other way, from a string through a temporary file to an upload.
 * Temporary files are owned by a local object in the function that needs them, so they go on a
 * normal return and on an exception alike.
 */
#include "VaelBeamCore/Transfer/BeamQuickPreviewService.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Imaging/BitmapImageDecoder.hpp"
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Transfer/BeamTemporaryFile.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace vael::BeamQuickPreviewService {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashReadSize = 1048576;
constexpr std::size_t dumpedBytes = 256;

// Compared with a lower-case extension without its dot, so entries must be written that way. The
// declared count must equal the number of entries: a spare element would be an empty string, which
// matches the extension of a name without a dot.
constexpr std::array<std::string_view, 47> textExtensions{
    "txt",  "md",   "markdown", "json", "yaml", "yml",  "xml", "toml", "ini", "env",  "conf", "cfg",
    "swift", "ts",  "tsx",      "js",   "jsx",  "mjs",  "cjs", "py",   "rb",  "go",   "rs",   "php",
    "java", "kt",   "c",        "h",    "cpp",  "hpp",  "cs",  "sh",   "bash", "zsh", "sql",  "html",
    "htm",  "css",  "scss",     "svg",  "csv",  "log",  "gitignore", "dockerfile", "makefile", "lock", "plist"};
constexpr std::array<std::string_view, 11> imageExtensions{"png",  "jpg",  "jpeg", "webp", "gif", "heic",
                                                           "heif", "tiff", "tif",  "bmp",  "ico"};
// Whole names, for files whose name has no extension to go by.
constexpr std::array<std::string_view, 3> textNames{"dockerfile", "makefile", "readme"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The text after the name's last dot, lower case; empty without a dot.
std::string extensionOf(std::string_view fileName) {
    // A leading dot counts too, so ".gitignore" gives "gitignore", an entry of textExtensions,
    // while "a.tar.gz" gives "gz" and a trailing dot gives an empty string.
    const auto dot = fileName.rfind('.');
    return dot == std::string_view::npos ? std::string() : text::asciiLowercased(fileName.substr(dot + 1));
}

// The length of `bytes` without a multi-byte UTF-8 character that the end cuts short.
std::size_t withoutCutCharacter(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // Three bytes back are enough, because the longest character has four and a cut one lacks at
    // least one. An end of E2 82 finds E2 at back 2, needs 3 bytes and drops both; with AC
    // present, back is 3 and nothing is dropped.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
        const auto c = static_cast<unsigned char>(bytes[n - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// At most `limit` bytes from the start of the file.
Bytes readHead(const fs::path& file, std::size_t limit) {
    std::optional<Bytes> head = platform::readFileHead(platform::FileSystem::real(), file, limit);
    // EIO stands in when errno is 0, as an error code of zero would read as success.
    if (!head) throw platform::systemError(errno ? errno : EIO, "read " + file.string());
    return std::move(*head);
}

// An empty result means "not shown as an image" and sends the caller on to text or binary; a
// failed read throws instead.
std::optional<BeamImagePreview> decodedImage(const fs::path& file) {
    std::optional<Bytes> data;
    try {
        data = platform::FileSystem::real().readFile(file, {.maxBytes = std::size_t(maxImagePreviewBytes)});
    } catch (const std::system_error& e) {
        if (e.code().value() != EFBIG) throw;
        return std::nullopt;  // grew past the limit since its size was read
    }
    if (!data) throw platform::systemError(ENOENT, "read " + file.string());
    const auto size = platform::decodeBitmapImage(*data, maxImagePixels);
    if (!size) return std::nullopt;
    return BeamImagePreview{std::move(*data), size->width, size->height};
}

BeamTextPreview textPreview(std::string content, bool isTruncated) {
    // Counted before the content is moved: inside the braces below, evaluated left to right, the
    // move would come first.
    const auto lines = lineCount(content);
    return {std::move(content), lines, isTruncated};
}

}  // namespace

std::int64_t lineCount(std::string_view text) {
    if (text.empty()) return 0;
    std::int64_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The range 0x0A to 0x0D is LF, VT, FF and CR; the branches after it match the UTF-8 bytes
        // of NEL, U+2028 and U+2029, with length checks so that a text ending inside one is not
        // read past. "a\r\nb" counts 3: one to start with, one for CR, one for LF.
        if (c >= 0x0A && c <= 0x0D) ++lines;
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) ++lines;
        else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            ++lines;
    }
    return lines;
}

std::string formatHexDump(ByteView bytes) {
    std::string dump;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        const auto line = bytes.subspan(offset, std::min<std::size_t>(16, bytes.size() - offset));
        std::string hex, characters;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0) hex += ' ';
            hex += fmt::format("{:02x}", line[i]);
            characters += line[i] >= 32 && line[i] <= 126 ? static_cast<char>(line[i]) : '.';
        }
        // Written before every line but the first, so the dump has no trailing line feed and empty
        // input gives an empty string.
        if (offset > 0) dump += '\n';
        // Sixteen bytes take 32 digits and 15 spaces, hence the width of 47, which keeps the
        // right-hand column aligned when the last line is short.
        dump += fmt::format("{:04x}  {:<47}  |{}|", offset, hex, characters);
    }
    return dump;
}

BeamPreviewPayload classifyContent(ByteView head, std::string_view fileName, std::int64_t sizeBytes) {
    const std::string extension = extensionOf(fileName);
    const std::string plainName = text::asciiLowercased(fileName);
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    // The name or the lack of a zero byte only makes text a candidate; the UTF-8 check below
    // decides. The ".env" prefix is tested apart because ".env.local" has the extension "local".
    const bool looksLikeText = contains(textExtensions, extension) || contains(textNames, plainName) ||
                               plainName.starts_with(".env") || bytes.find('\0') == std::string_view::npos;
    if (looksLikeText) {
        // Judged by the file's size, not the head's: 524288 bytes are whole, 524289 are truncated.
        // Only a truncated head has its last character trimmed, so a complete file that ends
        // inside a character fails the check and shows as binary.
        const bool isTruncated = sizeBytes > maxTextPreviewBytes;
        const std::string_view readable = isTruncated ? bytes.substr(0, withoutCutCharacter(bytes)) : bytes;
        if (text::isValidUtf8(readable)) return textPreview(std::string(readable), isTruncated);
    }
    return BeamBinaryPreview{formatHexDump(head.first(std::min(head.size(), dumpedBytes)))};
}

BeamPreviewPayload classifyAndRead(const fs::path& url, std::string_view fileName, std::int64_t sizeBytes) {
    // The size is checked before anything is read. A file that does not decode is not an error
    // here; it goes on to be classified by its content.
    if (contains(imageExtensions, extensionOf(fileName)) && sizeBytes <= maxImagePreviewBytes)
        if (auto image = decodedImage(url)) return std::move(*image);
    const Bytes head = readHead(url, std::size_t(maxTextPreviewBytes));
    return classifyContent(head, fileName, sizeBytes);
}

BeamFilePreviewResult loadPreview(const BeamFileEntry& entry, const BeamStorageProvider& provider,
                                  std::stop_token stop) {
    // Declared outside the branch so that a downloaded copy survives until it has been measured,
    // hashed and read.
    std::optional<BeamTemporaryFile> copy;
    fs::path file(entry.path);
    if (!provider.isLocalFileSystem()) {
        // The owner exists before the download starts, so a partial file left by a failed download
        // is removed too.
        copy.emplace(BeamTemporaryFile::inTemporaryFolder("preview", entry.name));
        provider.downloadFile(entry.path, copy->path(), {}, stop);
        file = copy->path();
    }
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    std::string digest = VaelChecksum::sha256(file, hashReadSize);
    // The entry's own name decides the type, since the temporary file's name may have been altered
    // or cut short.
    auto payload = classifyAndRead(file, entry.name, size);
    return {entry.name, entry.path, provider.displayName(), size, std::move(digest), std::move(payload)};
}

BeamFilePreviewResult saveEditedText(const std::string& text, const BeamFileEntry& entry,
                                     const BeamStorageProvider& provider, std::stop_token stop) {
    const BeamTemporaryFile edited(BeamTemporaryFile::inTemporaryFolder("edit", entry.name));
    platform::writeFileAtomically(platform::FileSystem::real(), edited.path(), text);
    // Hashed from the file as written, so the digest given to the provider describes the very
    // bytes it uploads.
    std::string digest = VaelChecksum::sha256(edited.path(), hashReadSize);
    provider.uploadFile(edited.path(), entry.path, digest, {}, stop);
    return {entry.name, entry.path, provider.displayName(), static_cast<std::int64_t>(text.size()), std::move(digest),
            textPreview(text, false)};
}

}  // namespace vael::BeamQuickPreviewService

#pragma once
// Shows what a file on any storage endpoint holds, as text (with its line count), an image (with
// its pixel size) or a hexadecimal dump of its first bytes, and saves edited text back through the
// same provider. Stateless; the operations may run concurrently. A provider that is this
// machine's file system is read in place; any other is first downloaded whole to a temporary file
// ("vaelbeam-preview-<UUID>-<name>"), removed before the call returns, whatever happened.
//
// Failures are the underlying ones, passed on unchanged (the provider's, the file system's). A
// file that is neither decodable text nor a decodable image is no failure: it shows as binary.

#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace vael {

class BeamStorageProvider;

struct BeamTextPreview {
    std::string content;     // the decoded start of the file
    std::int64_t lineCount = 0;
    bool isTruncated = false;  // the file is longer than what was read

    bool operator==(const BeamTextPreview&) const = default;
};

struct BeamImagePreview {
    Bytes data;  // the whole file
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const BeamImagePreview&) const = default;
};

struct BeamBinaryPreview {
    std::string hexPreview;  // the dump of the first 256 bytes

    bool operator==(const BeamBinaryPreview&) const = default;
};

using BeamPreviewPayload = std::variant<BeamTextPreview, BeamImagePreview, BeamBinaryPreview>;

struct BeamFilePreviewResult {
    std::string fileName;    // the entry's name
    std::string fullPath;    // the entry's path on its provider
    std::string sourceName;  // the provider's display name
    std::int64_t sizeBytes = 0;  // of the local copy read, or the bytes written when saving
    std::string sha256Hex;       // of that local copy
    BeamPreviewPayload payload;

    bool operator==(const BeamFilePreviewResult&) const = default;
};

namespace BeamQuickPreviewService {

// How much of a file is read for text and binary classification.
inline constexpr std::int64_t maxTextPreviewBytes = 524288;
// The largest file decoded as an image.
inline constexpr std::int64_t maxImagePreviewBytes = 26214400;
// The most pixels an image header may declare and still be decoded.
inline constexpr std::int64_t maxImagePixels = 100'000'000;

// `stop` goes to the provider's download.
BeamFilePreviewResult loadPreview(const BeamFileEntry& entry, const BeamStorageProvider& provider,
                                  std::stop_token stop = {});

// Writes `text` (UTF-8) to a temporary file ("vaelbeam-edit-<UUID>-<name>"), uploads it over the
// entry's path with its digest, and describes what was written: never truncated.
BeamFilePreviewResult saveEditedText(const std::string& text, const BeamFileEntry& entry,
                                     const BeamStorageProvider& provider, std::stop_token stop = {});

// An image when the name says image, the file is at most maxImagePreviewBytes and it decodes;
// otherwise the classification of the file's first maxTextPreviewBytes bytes.
BeamPreviewPayload classifyAndRead(const std::filesystem::path& url, std::string_view fileName,
                                   std::int64_t sizeBytes);

// Text or binary, from the first bytes of a file of `sizeBytes` bytes named `fileName`. Text when
// the name says so or the bytes hold no zero byte, and they are valid UTF-8 (a multi-byte
// character cut by the end of a longer file's read is left out); binary otherwise.
BeamPreviewPayload classifyContent(ByteView head, std::string_view fileName, std::int64_t sizeBytes);

// Lines of 16 bytes: "%04x  <47 characters of hex>  |<characters>|", joined by line feeds.
std::string formatHexDump(ByteView bytes);

// 0 for an empty text; otherwise one more than the number of line separators (LF, VT, FF, CR,
// NEL, U+2028, U+2029, each one a separator of its own).
std::int64_t lineCount(std::string_view text);

}  // namespace BeamQuickPreviewService
}  // namespace vael

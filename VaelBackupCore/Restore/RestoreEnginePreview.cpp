#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelBackupCore/Restore/RestoreEngine.hpp"
#include "VaelBackupCore/Repository/VaultAccess.hpp"
#include "VaelBackupCore/OperationCancelled.hpp"
#include "VaelBackupCore/Vault/Sha256Hasher.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vael::RestoreEngine {
namespace {

constexpr std::array<std::string_view, 8> imageExtensions{"png", "jpg", "jpeg", "gif", "webp", "tiff", "bmp", "heic"};

// Every line feed ends a line, the one of a CRLF pair too.
std::int64_t lineCount(std::string_view text) { return 1 + std::int64_t(std::count(text.begin(), text.end(), '\n')); }

bool isContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the character a lead byte starts; 0 for a byte that starts none.
std::size_t sequenceLength(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Where the text shown of a longer file ends: before a character the cut would split, so that a
// UTF-8 file is not taken for binary because of where the cut fell. Bytes that are no character
// keep the cut where it was, for the check to refuse them.
std::size_t textCut(const Bytes& buffer) {
    const std::size_t cut = SnapshotFilePreview::textDecodeBytes;
    if (buffer.size() <= cut) return buffer.size();
    std::size_t start = cut;
    while (start > 0 && cut - start < 3 && isContinuationByte(buffer[start])) --start;
    return start < cut && start + sequenceLength(buffer[start]) > cut ? start : cut;
}

std::string hexPreview(const Bytes& buffer) {
    const std::size_t count = std::min(buffer.size(), SnapshotFilePreview::hexPreviewBytes);
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", unsigned(buffer[i]));
        if (i > 0) out += ' ';
        out += pair;
    }
    return out;
}

}  // namespace

std::string lowerCasedExtension(std::string_view relativePath) {
    const auto slash = relativePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::asciiLowercased(name.substr(dot + 1));
}

SnapshotFilePreview previewFileInMemory(const BackupFileRecord& record, BackupRepositoryBackend& backend,
                                        const BackupVaultSessionKey* sessionKey, std::int64_t maxPreviewBytes,
                                        std::stop_token stop) {
    using Preview = SnapshotFilePreview;
    if (record.kind != BackupEntryKind::file) {
        if (record.symlinkTarget) return {Preview::Text{"Symlink -> " + *record.symlinkTarget, 1, false}};
        return {Preview::Text{"(Directory)", 1, false}};
    }
    if (record.sizeBytes > maxPreviewBytes) return {Preview::TooLarge{record.sizeBytes, maxPreviewBytes}};

    // The record's size bounds the buffer: a manifest that understates it cannot make it grow.
    const std::int64_t limit = std::max<std::int64_t>(record.sizeBytes, 0);
    Bytes buffer;
    buffer.reserve(std::size_t(limit));
    Sha256Hasher digest;
    for (const ChunkReference& chunk : record.chunks) {
        if (stop.stop_requested()) throw OperationCancelled();
        const Bytes plain = VaultAccess::openChunk(backend, chunk.sha256, sessionKey);
        if (std::int64_t(buffer.size() + plain.size()) > limit)
            throw BackupError::chunkCorrupted("file:" + record.relativePath);
        buffer.insert(buffer.end(), plain.begin(), plain.end());
        digest.update(plain);
    }
    if (!record.sha256.empty() && text::asciiLowercased(record.sha256) != digest.finalHex())
        throw BackupError::chunkCorrupted("file:" + record.relativePath);

    const std::string extension = lowerCasedExtension(record.relativePath);
    if (std::find(imageExtensions.begin(), imageExtensions.end(), extension) != imageExtensions.end())
        return {Preview::Image{std::move(buffer), extension}};

    const std::size_t scanned = std::min(buffer.size(), Preview::nulScanBytes);
    const bool hasNul = std::find(buffer.begin(), buffer.begin() + std::ptrdiff_t(scanned), 0) !=
                        buffer.begin() + std::ptrdiff_t(scanned);
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), textCut(buffer));
    if (hasNul || !text::isValidUtf8(text))
        return {Preview::BinarySummary{hexPreview(buffer), record.sizeBytes}};
    return {Preview::Text{std::string(text), lineCount(text), buffer.size() > Preview::textDecodeBytes}};
}

}  // namespace vael::RestoreEngine

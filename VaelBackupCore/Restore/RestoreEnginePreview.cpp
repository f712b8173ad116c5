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


// A carriage return followed by a line feed is one character of the text and splits nothing.
std::int64_t lineCount(std::string_view text) {
    std::int64_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lines;
    return lines;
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
    const std::size_t decoded = std::min(buffer.size(), Preview::textDecodeBytes);
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), decoded);
    if (hasNul || !text::isValidUtf8(text))
        return {Preview::BinarySummary{hexPreview(buffer), record.sizeBytes}};
    return {Preview::Text{std::string(text), lineCount(text), buffer.size() > Preview::textDecodeBytes}};
}

}  // namespace vael::RestoreEngine

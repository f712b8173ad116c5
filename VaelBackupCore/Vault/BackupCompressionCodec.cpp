#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"

#include "Platform/Compression/Lz4Frame.hpp"
#include "Platform/Compression/Lzfse.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace vael::BackupCompressionCodec {

namespace {

constexpr std::size_t smallestCompressedPlaintext = 256;
constexpr std::size_t encoderSlack = 4096;

using Coder = std::size_t (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);

Coder encoderFor(WireAlgorithm algorithm) {
    return algorithm == WireAlgorithm::lz4 ? platform::lz4EncodeBuffer : platform::lzfseEncodeBuffer;
}

Coder decoderFor(WireAlgorithm algorithm) {
    return algorithm == WireAlgorithm::lzfse ? platform::lzfseDecodeBuffer : platform::lz4DecodeBuffer;
}

}  // namespace

std::optional<WireAlgorithm> wireAlgorithmFromRawValue(std::uint8_t rawValue) {
    if (rawValue > 2) return std::nullopt;
    return WireAlgorithm(rawValue);
}

bool shouldSkipCompression(std::string_view fileExtension) {
    static const std::set<std::string, std::less<>> incompressible = {
        "jpg", "jpeg", "heic", "heif", "png", "webp", "avif", "gif",                 // images
        "mp4", "mov", "mkv", "avi", "webm", "m4v", "ts",                             // video
        "mp3", "m4a", "aac", "ogg", "opus", "flac",                                  // audio
        "zip", "gz", "tgz", "bz2", "xz", "7z", "rar", "zst", "lz4",                  // archives
        "dmg", "pkg", "ipa", "apk",                                                  // packages
    };
    return incompressible.contains(text::asciiLowercased(fileExtension));
}

std::optional<CompressedPayload> compressIfWorthwhile(ByteView plaintext, BackupCompressionKind kind,
                                                      std::string_view fileExtension) {
    if (kind == BackupCompressionKind::none || plaintext.size() < smallestCompressedPlaintext) return std::nullopt;
    if (shouldSkipCompression(fileExtension)) return std::nullopt;

    const WireAlgorithm algorithm = kind == BackupCompressionKind::lz4 ? WireAlgorithm::lz4 : WireAlgorithm::lzfse;
    Bytes encoded(plaintext.size() + encoderSlack);
    const std::size_t written = encoderFor(algorithm)(plaintext, encoded);
    const auto limit = std::size_t(double(plaintext.size()) * 0.96);
    if (written < 1 || written > limit) return std::nullopt;
    encoded.resize(written);
    return CompressedPayload{std::move(encoded), algorithm};
}

CompressedPayload compress(ByteView plaintext, BackupCompressionKind kind, std::string_view fileExtension) {
    if (auto encoded = compressIfWorthwhile(plaintext, kind, fileExtension)) return std::move(*encoded);
    return CompressedPayload{Bytes(plaintext.begin(), plaintext.end()), WireAlgorithm::raw};
}

Bytes decompress(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                 std::int64_t outputCeiling) {
    if (algorithm == WireAlgorithm::raw) return Bytes(payload.begin(), payload.end());
    if (expectedPlainSize < 0) throw BackupError::compressionFailed("Negative expected plain size");
    if (expectedPlainSize == 0) return {};

    const std::int64_t headroom = expectedPlainSize > INT64_MAX - 64 ? INT64_MAX : expectedPlainSize + 64;
    const auto target = std::size_t(std::clamp<std::int64_t>(std::max<std::int64_t>(headroom, 1024), 1024,
                                                             std::max<std::int64_t>(outputCeiling, 1024)));
    // Start from what the payload can plausibly expand to and grow only while the decoder fills
    // the buffer, so a forged plain length costs no more memory than the real output.
    std::size_t size = std::min(target, std::max<std::size_t>(1024, payload.size() * 4));
    const Coder decode = decoderFor(algorithm);
    Bytes output;
    for (;;) {
        output.resize(size);
        const std::size_t written = decode(payload, output);
        if (written == 0) throw BackupError::compressionFailed("Decompression returned 0 bytes");
        if (written < size || size == target) {
            output.resize(written);
            return output;
        }
        size = size > target / 4 ? target : size * 4;
    }
}

}  // namespace vael::BackupCompressionCodec

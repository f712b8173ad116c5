#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"

#include "Platform/Compression/Lz4Frame.hpp"
#include "Platform/Compression/Lzfse.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/AsciiText.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

// Random-looking plaintext (encrypted or already compressed data under any name) would cost the
// LZFSE encoder a whole encode whose result is then thrown away. Two cheap looks tell it apart
// first: the byte values of every fourth 64-byte run are spread about as evenly as random bytes
// (at least 7.8 bits each; LZFSE codes literals in no fewer bits than that), and the LZ4 coder,
// which strides through such data quickly, finds next to nothing to repeat. Either look failing means
// a full encode as before, so what stays raw this way is only what the encode would not have
// shrunk past the limit.
bool looksIncompressible(ByteView plaintext, std::size_t limit) {
    constexpr std::size_t run = 64;
    constexpr std::size_t smallestChecked = 8192;
    const std::size_t n = plaintext.size();
    if (n < smallestChecked) return false;
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    std::size_t sampled = 0;
    for (std::size_t at = 0; at + run <= n; at += 4 * run) {
        const std::uint8_t* p = plaintext.data() + at;
        for (std::size_t i = 0; i < run; i += 4) {
            ++partial[0][p[i]];
            ++partial[1][p[i + 1]];
            ++partial[2][p[i + 2]];
            ++partial[3][p[i + 3]];
        }
        sampled += run;
    }
    double bits = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        const std::uint32_t c = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
        if (c == 0) continue;
        const double share = double(c) / double(sampled);
        bits -= share * std::log2(share);
    }
    if (bits < 7.8) return false;
    thread_local Bytes scratch;
    scratch.resize(n + encoderSlack);
    const std::size_t written = platform::lz4EncodeBuffer(plaintext, scratch);
    return written == 0 || written > limit + n / 32;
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

namespace {

// The encoding decision of both compressIntoIfWorthwhile forms; `room()` gives the encoder's
// output, asked for only once the plaintext is to be encoded.
template <class Room>
std::optional<std::pair<WireAlgorithm, std::size_t>> encodeIfWorthwhile(ByteView plaintext, BackupCompressionKind kind,
                                                                        std::string_view fileExtension, Room&& room,
                                                                        std::size_t threads) {
    if (kind == BackupCompressionKind::none || plaintext.size() < smallestCompressedPlaintext) return std::nullopt;
    if (shouldSkipCompression(fileExtension)) return std::nullopt;

    const WireAlgorithm algorithm = kind == BackupCompressionKind::lz4 ? WireAlgorithm::lz4 : WireAlgorithm::lzfse;
    const auto limit = std::size_t(double(plaintext.size()) * 0.96);
    if (algorithm == WireAlgorithm::lzfse && looksIncompressible(plaintext, limit)) return std::nullopt;
    const std::span<std::uint8_t> into = room().first(plaintext.size() + encoderSlack);
    const std::size_t written = algorithm == WireAlgorithm::lzfse && threads > 1
                                    ? platform::lzfseEncodeBufferInPieces(plaintext, into, threads)
                                    : encoderFor(algorithm)(plaintext, into);
    if (written < 1 || written > limit) return std::nullopt;
    return std::pair{algorithm, written};
}

}  // namespace

std::optional<std::pair<WireAlgorithm, std::size_t>> compressIntoIfWorthwhile(ByteView plaintext,
                                                                              BackupCompressionKind kind,
                                                                              std::string_view fileExtension,
                                                                              Bytes& scratch, std::size_t threads) {
    const auto room = [&] {
        if (scratch.size() < plaintext.size() + encoderSlack) scratch.resize(plaintext.size() + encoderSlack);
        return std::span<std::uint8_t>(scratch);
    };
    return encodeIfWorthwhile(plaintext, kind, fileExtension, room, threads);
}

std::size_t compressionRoom(std::size_t plainSize) { return plainSize + encoderSlack; }

std::optional<std::pair<WireAlgorithm, std::size_t>> compressIntoIfWorthwhile(ByteView plaintext,
                                                                              BackupCompressionKind kind,
                                                                              std::string_view fileExtension,
                                                                              std::span<std::uint8_t> into,
                                                                              std::size_t threads) {
    return encodeIfWorthwhile(plaintext, kind, fileExtension, [&] { return into; }, threads);
}

std::optional<CompressedPayload> compressIfWorthwhile(ByteView plaintext, BackupCompressionKind kind,
                                                      std::string_view fileExtension) {
    Bytes encoded;
    const auto result = compressIntoIfWorthwhile(plaintext, kind, fileExtension, encoded);
    if (!result) return std::nullopt;
    encoded.resize(result->second);
    return CompressedPayload{std::move(encoded), result->first};
}

CompressedPayload compress(ByteView plaintext, BackupCompressionKind kind, std::string_view fileExtension) {
    if (auto encoded = compressIfWorthwhile(plaintext, kind, fileExtension)) return std::move(*encoded);
    return CompressedPayload{Bytes(plaintext.begin(), plaintext.end()), WireAlgorithm::raw};
}

namespace {

// Decodes into buffers that `allocate(n)` gives (each replacing the one before); returns the bytes
// written into the last one.
template <class Allocate>
std::size_t decodeGrowing(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                          std::int64_t outputCeiling, bool sizeAuthenticated, std::size_t threads,
                          Allocate&& allocate) {
    const std::int64_t headroom = expectedPlainSize > INT64_MAX - 64 ? INT64_MAX : expectedPlainSize + 64;
    const auto target = std::size_t(std::clamp<std::int64_t>(std::max<std::int64_t>(headroom, 1024), 1024,
                                                             std::max<std::int64_t>(outputCeiling, 1024)));
    // Start from what the payload can plausibly expand to and grow only while the decoder fills
    // the buffer, so a forged plain length costs no more memory than the real output. Text often
    // expands more than 4 times, and each growth decodes the payload again: an authenticated
    // length is taken at its word, up to what a payload of this size expands to in all but
    // degenerate runs, so no header, forged or damaged before sealing, asks for more at once.
    const std::size_t plausible = payload.size() * (sizeAuthenticated ? 256 : 4);
    std::size_t size = std::min(target, std::max<std::size_t>(1024, plausible));
    const Coder decode = decoderFor(algorithm);
    for (;;) {
        const std::span<std::uint8_t> output = allocate(size);
        const std::size_t written = algorithm == WireAlgorithm::lzfse && threads > 1
                                        ? platform::lzfseDecodeBufferOnThreads(payload, output, threads)
                                        : decode(payload, output);
        if (written == 0) throw BackupError::compressionFailed("Decompression returned 0 bytes");
        if (written < size || size == target) return written;
        size = size > target / 4 ? target : size * 4;
    }
}

}  // namespace

Bytes decompress(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                 std::int64_t outputCeiling, bool sizeAuthenticated, std::size_t threads) {
    if (algorithm == WireAlgorithm::raw) return Bytes(payload.begin(), payload.end());
    if (expectedPlainSize < 0) throw BackupError::compressionFailed("Negative expected plain size");
    if (expectedPlainSize == 0) return {};
    Bytes output;
    const std::size_t written = decodeGrowing(payload, algorithm, expectedPlainSize, outputCeiling, sizeAuthenticated,
                                              threads, [&](std::size_t n) {
                                                  output.resize(n);
                                                  return std::span<std::uint8_t>(output);
                                              });
    output.resize(written);
    return output;
}

UnclearedBytes decompressUncleared(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                                   std::int64_t outputCeiling, bool sizeAuthenticated, std::size_t threads) {
    UnclearedBytes output;
    if (algorithm == WireAlgorithm::raw) {
        output.data.reset(new std::uint8_t[payload.size()]);
        if (!payload.empty()) std::memcpy(output.data.get(), payload.data(), payload.size());
        output.size = payload.size();
        return output;
    }
    if (expectedPlainSize < 0) throw BackupError::compressionFailed("Negative expected plain size");
    if (expectedPlainSize == 0) return output;
    output.size = decodeGrowing(payload, algorithm, expectedPlainSize, outputCeiling, sizeAuthenticated, threads,
                                [&](std::size_t n) {
                                    output.data.reset();  // the earlier buffer's output is decoded again
                                    output.data.reset(new std::uint8_t[n]);
                                    return std::span<std::uint8_t>(output.data.get(), n);
                                });
    return output;
}

}  // namespace vael::BackupCompressionCodec

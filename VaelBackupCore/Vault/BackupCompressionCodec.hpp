#pragma once
// Whether and how a sealed object's payload is compressed. A plan's compression kind is a
// request: the codec stores anything raw that would not shrink by at least 4 percent, so only
// an object's header says how it is stored.

#include "VaelBackupCore/Vault/BackupCompressionKind.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vael::BackupCompressionCodec {

enum class WireAlgorithm : std::uint8_t { raw = 0, lzfse = 1, lz4 = 2 };

// 0, 1 and 2 only.
std::optional<WireAlgorithm> wireAlgorithmFromRawValue(std::uint8_t rawValue);

struct CompressedPayload {
    Bytes payload{};
    WireAlgorithm algorithm = WireAlgorithm::raw;

    bool operator==(const CompressedPayload&) const = default;
};

// Never fails: a failing encoder or a poor ratio gives the plaintext with `raw`.
CompressedPayload compress(ByteView plaintext, BackupCompressionKind kind, std::string_view fileExtension);
// The same decision without copying a plaintext that stays raw: nullopt means store it as it is.
std::optional<CompressedPayload> compressIfWorthwhile(ByteView plaintext, BackupCompressionKind kind,
                                                      std::string_view fileExtension);
// As compressIfWorthwhile, encoding into `scratch` (grown as needed, never cleared), for a caller
// that copies the payload on at once: the payload is the returned length of `scratch`. With
// `threads` above one, a large input is encoded with LZFSE a piece per thread
// (platform::lzfseEncodeBufferInPieces).
std::optional<std::pair<WireAlgorithm, std::size_t>> compressIntoIfWorthwhile(ByteView plaintext,
                                                                              BackupCompressionKind kind,
                                                                              std::string_view fileExtension,
                                                                              Bytes& scratch, std::size_t threads = 1);
// The room the encoders need for a plaintext of `plainSize` bytes.
std::size_t compressionRoom(std::size_t plainSize);
// The same into `into`, of at least compressionRoom(plaintext.size()) bytes, which need not be
// cleared: the encoders write before they read.
std::optional<std::pair<WireAlgorithm, std::size_t>> compressIntoIfWorthwhile(ByteView plaintext,
                                                                              BackupCompressionKind kind,
                                                                              std::string_view fileExtension,
                                                                              std::span<std::uint8_t> into,
                                                                              std::size_t threads);

// Decodes into a buffer of max(expectedPlainSize + 64, 1024) bytes, kept to `outputCeiling`;
// the output is not compared with the expected size. Unless `sizeAuthenticated` (the size came
// with the sealed object's authenticated header), the buffer grows with the decoded data instead
// of being allocated from the expected size at once, so a forged size costs no memory; an
// authenticated one is allocated at once, up to 256 times the payload, and the payload decoded
// once. With `threads` above one, an LZFSE payload written a piece per thread is decoded the
// same way (platform::lzfseDecodeBufferOnThreads), to the same output. Throws
// BackupError::compressionFailed.
Bytes decompress(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                 std::int64_t outputCeiling = std::int64_t{1} << 31, bool sizeAuthenticated = false,
                 std::size_t threads = 1);

// Bytes whose buffer is not cleared when it is allocated, for a plaintext its decoder writes in
// full: clearing a large object's buffer first costs a pass over memory the process has not
// touched yet, on the thread that waits for the object.
struct UnclearedBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    ByteView view() const { return {data.get(), size}; }
};
// decompress, into such a buffer.
UnclearedBytes decompressUncleared(ByteView payload, WireAlgorithm algorithm, std::int64_t expectedPlainSize,
                                   std::int64_t outputCeiling, bool sizeAuthenticated, std::size_t threads);

// Whether content with this file extension (no dot, any case) is taken to be compressed already.
bool shouldSkipCompression(std::string_view fileExtension);

}  // namespace vael::BackupCompressionCodec

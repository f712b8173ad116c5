#include "Platform/Compression/Lz4Frame.hpp"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>

namespace vael::platform {
namespace {

constexpr std::array<std::uint8_t, 4> compressedMagic{'b', 'v', '4', '1'};
constexpr std::array<std::uint8_t, 4> rawMagic{'b', 'v', '4', '-'};
constexpr std::array<std::uint8_t, 4> endMagic{'b', 'v', '4', '$'};

// Blocks are compressed independently so that any reader accepts them; 1 MiB keeps the ratio
// within a hair of one large block while bounding what a single block asks of a decoder.
constexpr std::size_t encodeBlockSize = 1 << 20;
// The window of an LZ4 block reaches at most this far back into earlier output.
constexpr std::size_t dictionaryWindow = 64 * 1024;

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void writeU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

bool hasMagic(std::span<const std::uint8_t> src, std::size_t at, const std::array<std::uint8_t, 4>& magic) {
    return std::memcmp(src.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::size_t lz4EncodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    // Aligned storage for liblz4's state, which each call below sets up afresh; LZ4_stream_t is a
    // union sized for this purpose. Kept by the thread rather than allocated and cleared for each
    // input: the chunks of a backup are small enough for that to show.
    thread_local LZ4_stream_t state;
    std::size_t out = 0;
    for (std::size_t in = 0; in < src.size(); in += encodeBlockSize) {
        const std::size_t blockSize = std::min(encodeBlockSize, src.size() - in);
        const auto* block = reinterpret_cast<const char*>(src.data() + in);
        if (dst.size() - out < 12) return 0;
        int written = 0;
        if (blockSize > 1) {
            // Only a block strictly smaller than its raw form is worth storing compressed.
            const std::size_t room = std::min<std::size_t>(dst.size() - out - 12, blockSize - 1);
            written = LZ4_compress_fast_extState(&state, block, reinterpret_cast<char*>(dst.data() + out + 12),
                                                 int(blockSize), int(room), 1);
        }
        if (written > 0) {
            std::memcpy(dst.data() + out, compressedMagic.data(), 4);
            writeU32(dst.data() + out + 4, std::uint32_t(blockSize));
            writeU32(dst.data() + out + 8, std::uint32_t(written));
            out += 12 + std::size_t(written);
        } else {
            if (dst.size() - out < 8 + blockSize) return 0;
            std::memcpy(dst.data() + out, rawMagic.data(), 4);
            writeU32(dst.data() + out + 4, std::uint32_t(blockSize));
            std::memcpy(dst.data() + out + 8, block, blockSize);
            out += 8 + blockSize;
        }
    }
    if (dst.size() - out < 4) return 0;
    std::memcpy(dst.data() + out, endMagic.data(), 4);
    return out + 4;
}

std::size_t lz4DecodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    std::size_t in = 0;
    std::size_t out = 0;
    const std::size_t capacity = dst.size();
    while (true) {
        // Once the destination is full the rest of the stream is not looked at.
        if (out == capacity) return out;
        if (src.size() - in < 4) return 0;
        if (hasMagic(src, in, endMagic)) return out;
        const bool compressed = hasMagic(src, in, compressedMagic);
        if (!compressed && !hasMagic(src, in, rawMagic)) return 0;
        const std::size_t headerSize = compressed ? 12 : 8;
        if (src.size() - in < headerSize) return 0;
        const std::size_t decodedSize = readU32(src.data() + in + 4);
        const std::size_t encodedSize = compressed ? readU32(src.data() + in + 8) : decodedSize;
        in += headerSize;
        if (src.size() - in < encodedSize) return 0;
        const std::size_t room = capacity - out;
        if (!compressed) {
            const std::size_t n = std::min(room, decodedSize);
            std::memcpy(dst.data() + out, src.data() + in, n);
            out += n;
            in += encodedSize;
            continue;
        }
        if (decodedSize > INT_MAX || encodedSize > INT_MAX) return 0;
        const std::size_t dictSize = std::min(out, dictionaryWindow);
        const auto* block = reinterpret_cast<const char*>(src.data() + in);
        auto* target = reinterpret_cast<char*>(dst.data() + out);
        const auto* dict = reinterpret_cast<const char*>(dst.data() + out - dictSize);
        // A block that does not fit is decoded whole on the side and cut: liblz4's partial decoder
        // can disagree with its full decoder on malformed blocks, and the prefix must be exact.
        // No block decodes to more than 255 bytes per encoded byte, which bounds that buffer.
        if (decodedSize > 255 * encodedSize + 64) return 0;
        std::unique_ptr<std::uint8_t[]> side;
        if (decodedSize > room) {
            side = std::make_unique_for_overwrite<std::uint8_t[]>(decodedSize);
            target = reinterpret_cast<char*>(side.get());
        }
        const int produced = LZ4_decompress_safe_usingDict(block, target, int(encodedSize), int(decodedSize),
                                                           dict, int(dictSize));
        if (produced < 0 || std::size_t(produced) != decodedSize) return 0;
        if (side) {
            std::memcpy(dst.data() + out, side.get(), room);
            return capacity;
        }
        out += std::size_t(produced);
        in += encodedSize;
    }
}

}  // namespace vael::platform

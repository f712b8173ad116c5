#include "Platform/Compression/Lzfse.hpp"

#include "Platform/Compression/LzfseInternal.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vael::platform {
namespace {

using namespace lzfse;

// Inputs below this size go into one LZVN block, larger ones into LZFSE blocks.
constexpr std::size_t lzfseMinimumInput = 4096;
constexpr std::size_t lzvnMinimumInput = 8;
constexpr std::size_t rawBlockLimit = 0xFFFFFFFFu;

std::size_t rawStreamSize(std::size_t n) {
    const std::size_t blocks = n == 0 ? 1 : (n + rawBlockLimit - 1) / rawBlockLimit;
    return n + 8 * blocks + 4;
}

std::size_t writeRawStream(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    if (rawStreamSize(src.size()) > dst.size()) return 0;
    std::uint8_t* p = dst.data();
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(rawBlockLimit, src.size() - at);
        storeU32(p, magicRaw);
        storeU32(p + 4, std::uint32_t(n));
        if (n > 0) std::memcpy(p + 8, src.data() + at, n);
        p += 8 + n;
        at += n;
    } while (at < src.size());
    storeU32(p, magicEnd);
    return std::size_t(p + 4 - dst.data());
}

std::size_t writeLzvnStream(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    const std::vector<std::uint8_t> payload = encodeLzvn(src);
    if (payload.empty() || 12 + payload.size() + 4 > dst.size()) return 0;
    std::uint8_t* p = dst.data();
    storeU32(p, magicLzvn);
    storeU32(p + 4, std::uint32_t(src.size()));
    storeU32(p + 8, std::uint32_t(payload.size()));
    std::memcpy(p + 12, payload.data(), payload.size());
    storeU32(p + 12 + payload.size(), magicEnd);
    return 16 + payload.size();
}

std::size_t writeLzfseStream(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LzfseSearch search) {
    // Kept by each thread between calls, as are the encoder's other buffers.
    thread_local std::vector<std::uint8_t> stream;
    stream.clear();
    stream.reserve(src.size() + src.size() / 16 + 1024);
    encodeLzfseBlocks(src, stream, search);
    const std::size_t size = stream.size();
    const bool fits = size + 4 <= dst.size();
    if (fits) {
        std::memcpy(dst.data(), stream.data(), size);
        storeU32(dst.data() + size, magicEnd);
    }
    // A thread does not keep the room of an input larger than a few chunks.
    if (stream.capacity() > (std::size_t(8) << 20)) std::vector<std::uint8_t>().swap(stream);
    return fits ? size + 4 : 0;
}

DecodeStatus decodeRawBlock(std::span<const std::uint8_t> src, std::size_t& consumed, Output& out) {
    if (src.size() < 8) return DecodeStatus::corrupt;
    const std::size_t n = loadU32(src.data() + 4);
    if (src.size() - 8 < n) return DecodeStatus::corrupt;
    consumed = 8 + n;
    return appendBytes(out, src.data() + 8, n) ? DecodeStatus::ok : DecodeStatus::full;
}

DecodeStatus decodeLzvnBlock(std::span<const std::uint8_t> src, std::size_t& consumed, Output& out) {
    if (src.size() < 12) return DecodeStatus::corrupt;
    const std::size_t rawBytes = loadU32(src.data() + 4);
    const std::size_t payloadBytes = loadU32(src.data() + 8);
    if (src.size() - 12 < payloadBytes) return DecodeStatus::corrupt;
    consumed = 12 + payloadBytes;
    return decodeLzvn(src.subspan(12, payloadBytes), rawBytes, out);
}

std::size_t encodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, LzfseSearch search) {
    std::size_t written = 0;
    if (src.size() >= lzfseMinimumInput) {
        written = writeLzfseStream(src, dst, search);
    } else if (src.size() >= lzvnMinimumInput) {
        written = writeLzvnStream(src, dst);
    }
    return written != 0 ? written : writeRawStream(src, dst);
}

}  // namespace

std::size_t lzfseEncodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return encodeBuffer(src, dst, LzfseSearch::fast);
}

std::size_t lzfseEncodeBufferThorough(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    return encodeBuffer(src, dst, LzfseSearch::thorough);
}

std::size_t lzfseEncodeBufferInPieces(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                      std::size_t threads) {
    if (src.size() < 2 * lzfsePieceBytes || threads < 2) return encodeBuffer(src, dst, LzfseSearch::fast);
    // A rest of a quarter piece or more is a piece of its own: joined to the last whole one, it
    // would make that piece the one every other thread waits for. A shorter rest joins it.
    const std::size_t rest = src.size() % lzfsePieceBytes;
    const std::size_t pieces = src.size() / lzfsePieceBytes + (rest >= lzfsePieceBytes / 4 ? 1 : 0);
    const auto piece = [&](std::size_t i) {
        const std::size_t begin = i * lzfsePieceBytes;
        return src.subspan(begin, i + 1 == pieces ? src.size() - begin : lzfsePieceBytes);
    };
    std::vector<std::vector<std::uint8_t>> encoded(pieces);
    std::atomic<std::size_t> next = 0;
    std::mutex failureMutex;
    std::exception_ptr failure;  // the first piece that could not be encoded (out of memory)
    const auto work = [&] {
        try {
            for (std::size_t i = next++; i < pieces; i = next++) {
                encoded[i].reserve(piece(i).size() + piece(i).size() / 16 + 1024);
                encodeLzfseBlocks(piece(i), encoded[i], LzfseSearch::fast);
            }
        } catch (...) {
            next = pieces;
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < std::min(threads, pieces); ++t) helpers.emplace_back(work);
        work();
    }
    if (failure) std::rethrow_exception(failure);
    std::size_t size = 4;
    for (const auto& blocks : encoded) size += blocks.size();
    if (size > dst.size()) return writeRawStream(src, dst);
    std::uint8_t* p = dst.data();
    for (const auto& blocks : encoded) {
        std::memcpy(p, blocks.data(), blocks.size());
        p += blocks.size();
    }
    storeU32(p, magicEnd);
    return size;
}

namespace {

// Blocks of a stream that decode one after the other into dst[outBegin, outEnd).
struct DecodeRun {
    std::size_t srcBegin = 0;
    std::size_t srcEnd = 0;
    std::size_t outBegin = 0;
    std::size_t outEnd = 0;
};

// Decodes a run's blocks into out, which already holds the output before the run (none when the
// run is decoded apart); true when they give exactly the run's bytes.
bool decodeRun(std::span<const std::uint8_t> src, const DecodeRun& run, Output out) {
    std::size_t in = run.srcBegin;
    while (in < run.srcEnd) {
        const std::span<const std::uint8_t> block = src.subspan(in, run.srcEnd - in);
        std::size_t consumed = 0;
        const DecodeStatus status = loadU32(block.data()) == magicRaw ? decodeRawBlock(block, consumed, out)
                                                                      : decodeLzfseBlock(block, consumed, out);
        if (status != DecodeStatus::ok) return false;
        in += consumed;
    }
    return out.size == out.capacity;
}

}  // namespace

std::size_t lzfseDecodeBufferOnThreads(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                       std::size_t threads) {
    // Block boundaries from the headers alone. Only "bvx1", "bvx2" and "bvx-" blocks are taken:
    // each of them either writes exactly the bytes its header names or fails.
    std::vector<DecodeRun> runs;
    std::size_t in = 0;
    std::size_t out = 0;
    for (;;) {
        if (threads < 2 || src.size() - in < 4) return lzfseDecodeBuffer(src, dst);
        const std::span<const std::uint8_t> block = src.subspan(in);
        const std::uint32_t magic = loadU32(block.data());
        if (magic == magicEnd) break;
        std::size_t consumed = 0;
        std::size_t rawBytes = 0;
        if (magic == magicRaw) {
            if (block.size() < 8 || block.size() - 8 < loadU32(block.data() + 4))
                return lzfseDecodeBuffer(src, dst);
            rawBytes = loadU32(block.data() + 4);
            consumed = 8 + rawBytes;
        } else if (magic != magicV1 && magic != magicV2) {
            return lzfseDecodeBuffer(src, dst);
        } else if (!lzfseBlockExtent(block, consumed, rawBytes)) {
            return lzfseDecodeBuffer(src, dst);
        }
        if (runs.empty() || (out % lzfsePieceBytes == 0 && out != runs.back().outBegin))
            runs.push_back({in, in, out, out});
        in += consumed;
        out += rawBytes;
        runs.back().srcEnd = in;
        runs.back().outEnd = out;
        // A stream that fills dst stops being read there: the one-pass decode says what it gives.
        if (out >= dst.size()) return lzfseDecodeBuffer(src, dst);
    }
    if (runs.size() < 2) return lzfseDecodeBuffer(src, dst);

    // Runs decoded apart write only their own part of dst, so the threads never share a byte.
    std::vector<char> decoded(runs.size(), 0);
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        for (std::size_t i = next++; i < runs.size(); i = next++) {
            const DecodeRun& run = runs[i];
            try {
                decoded[i] = decodeRun(src, run, Output{dst.data() + run.outBegin, run.outEnd - run.outBegin, 0});
            } catch (...) {
                // Out of memory for a block's tables: the run is left to the pass below, which
                // throws on the caller's thread if it happens again.
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < std::min(threads, runs.size()); ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those started and this one take every run.
        }
        work();
    }
    // In order, with the output before each run complete; confined to the run's part as before so
    // that the wide copies do not spill into the next run's finished bytes. A run that fails here
    // also fails the one-pass decode, which reads no further.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (decoded[i]) continue;
        const DecodeRun& run = runs[i];
        if (!decodeRun(src, run, Output{dst.data(), run.outEnd, run.outBegin})) return 0;
    }
    return out;
}

std::size_t lzfseDecodeBuffer(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
    Output out{dst.data(), dst.size(), 0};
    std::size_t in = 0;
    while (true) {
        // A full destination ends decoding; what follows is not examined.
        if (out.size == out.capacity) return out.size;
        if (src.size() - in < 4) return 0;
        const std::span<const std::uint8_t> block = src.subspan(in);
        std::size_t consumed = 0;
        DecodeStatus status = DecodeStatus::corrupt;
        switch (loadU32(block.data())) {
            case magicEnd:
                return out.size;
            case magicRaw:
                status = decodeRawBlock(block, consumed, out);
                break;
            case magicLzvn:
                status = decodeLzvnBlock(block, consumed, out);
                break;
            case magicV1:
            case magicV2:
                status = decodeLzfseBlock(block, consumed, out);
                break;
            default:
                return 0;
        }
        if (status == DecodeStatus::full) return out.size;
        if (status == DecodeStatus::corrupt) return 0;
        in += consumed;
    }
}

}  // namespace vael::platform

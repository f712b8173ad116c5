#pragma once

// Shared pieces of the LZFSE codec: block magics, the value tables of the L, M and D streams,
// the bit streams and the entropy-coder tables. Not part of the public interface.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vael::platform::lzfse {

static_assert(std::endian::native == std::endian::little, "the bit streams assume a little-endian host");

constexpr std::uint32_t magicEnd = 0x24787662;   // "bvx$"
constexpr std::uint32_t magicRaw = 0x2D787662;   // "bvx-"
constexpr std::uint32_t magicV1 = 0x31787662;    // "bvx1"
constexpr std::uint32_t magicV2 = 0x32787662;    // "bvx2"
constexpr std::uint32_t magicLzvn = 0x6E787662;  // "bvxn"

constexpr std::size_t literalStates = 1024;
constexpr std::size_t lStates = 64;
constexpr std::size_t mStates = 64;
constexpr std::size_t dStates = 256;
constexpr std::size_t lSymbols = 20;
constexpr std::size_t mSymbols = 20;
constexpr std::size_t dSymbols = 64;
constexpr std::size_t literalSymbols = 256;

constexpr std::size_t maxLiteralsPerBlock = 40000;
constexpr std::size_t maxMatchesPerBlock = 10000;
constexpr std::uint32_t maxL = 315;
constexpr std::uint32_t maxM = 2359;
constexpr std::uint32_t maxD = 262139;

constexpr std::size_t v1HeaderSize = 772;
constexpr std::size_t v2FixedHeaderSize = 32;

// Extra-bit counts and base values of the L, M and D symbols.
constexpr std::array<std::uint8_t, lSymbols> lExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::int32_t, lSymbols> lBaseValue{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<std::uint8_t, mSymbols> mExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::int32_t, mSymbols> mBaseValue{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                        10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

constexpr std::uint8_t dExtraBits(std::size_t symbol) { return std::uint8_t(symbol / 4); }
constexpr std::int32_t dBaseValue(std::size_t symbol) {
    const std::uint32_t extra = dExtraBits(symbol);
    return std::int32_t(4 * ((1u << extra) - 1) + (symbol % 4) * (1u << extra));
}

inline std::uint32_t loadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void storeU64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Reads a payload written by BitWriter from its end: fields come back in reverse push order.
//
// The reader holds the 8 payload bytes at offset pos_ (counted from the payload start) as one word,
// of which the top used_ bits are consumed. Offsets down to -8 are loaded, so the caller must
// guarantee 8 readable bytes before the payload (an LZFSE payload always follows a header of at
// least 32 bytes). Consuming more than the 8 * size + extraBits pushed bits is not stopped bit by
// bit: such bits come from the bytes before the payload, and finish() reports the overrun; a
// refill that would load before offset -8 fails at once. So a hostile payload can only yield
// wrong values, which the callers bound, never a read outside the source.
class BitReader {
public:
    // extraBits is in [-7, 0]: the number of unused (zero) high bits of the last byte, negated.
    bool init(const std::uint8_t* payload, std::size_t size, int extraBits) {
        if (extraBits < -7 || extraBits > 0) return false;
        if (size == 0 && extraBits != 0) return false;
        payload_ = payload;
        pos_ = std::ptrdiff_t(size) - 8;
        window_ = loadU64(payload + pos_);
        used_ = unsigned(-extraBits);
        return used_ == 0 || (window_ >> (64 - used_)) == 0;
    }

    // Moves the window down so that at least 57 bits are unconsumed; false when that would load
    // bytes before offset -8, which only an overrun of the payload asks for.
    bool refill() {
        pos_ -= std::ptrdiff_t(used_ >> 3);
        used_ &= 7;
        if (pos_ < -8) return false;
        window_ = loadU64(payload_ + pos_);
        return true;
    }

    // n <= 32, and at most 57 bits between two refills.
    std::uint32_t read(unsigned n) {
        const std::uint64_t v = (window_ << used_) >> 1 >> (63 - n);
        used_ += n;
        return std::uint32_t(v);
    }

    // True when no more than the pushed bits were consumed (the padding bits count as consumed
    // from the start, so the limit is every bit of the payload).
    bool finish() const { return std::ptrdiff_t(used_) <= 8 * (pos_ + 8); }

private:
    const std::uint8_t* payload_ = nullptr;
    std::ptrdiff_t pos_ = 0;
    std::uint64_t window_ = 0;
    unsigned used_ = 0;
};

// Pushes fields least significant bit first into a byte buffer that has room for every byte the
// caller will write plus 8 bytes of slack (flush stores whole words).
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : begin_(out), out_(out) {}

    // At most 56 bits may be pending between two flushes.
    void push(std::uint32_t value, unsigned n) {
        acc_ |= std::uint64_t(value) << pending_;
        pending_ += n;
    }

    void flush() {
        storeU64(out_, acc_);
        const unsigned bytes = pending_ >> 3;
        out_ += bytes;
        acc_ = bytes == 8 ? 0 : acc_ >> (8 * bytes);
        pending_ &= 7;
    }

    // Writes the last partial byte; returns the payload size and sets extraBits (in [-7, 0]).
    std::size_t finish(int& extraBits) {
        flush();
        extraBits = 0;
        if (pending_ > 0) {
            *out_++ = std::uint8_t(acc_);
            extraBits = int(pending_) - 8;
            acc_ = 0;
            pending_ = 0;
        }
        return std::size_t(out_ - begin_);
    }

private:
    std::uint8_t* begin_;
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

// Decoder table entries. A step reads nbits (state bits followed, below them, by extraBits value
// bits); the next state is delta + (bits >> extraBits).
struct LiteralDecodeEntry {
    std::uint8_t nbits;
    std::uint8_t symbol;
    std::int16_t delta;
};
struct ValueDecodeEntry {
    std::uint8_t totalBits;
    std::uint8_t extraBits;
    std::int16_t delta;
    std::int32_t base;
};

// Encoder table entry of a symbol with frequency f, k and start as in the decoder tables. The
// encoder keeps its state x in [0, N) as X = x + N: a step emits the nbits = (X + nbitsDelta) >> 16
// low bits of X (k when x is at or above f * 2^k - N, else k - 1), and the next X is
// next + (X >> nbits), which is the decoder's state of that symbol plus N.
struct EncodeEntry {
    std::int32_t nbitsDelta;
    std::int32_t next;
};

// Frequencies of one block, in the order of the compressed table section.
struct BlockFrequencies {
    std::array<std::uint16_t, lSymbols> l{};
    std::array<std::uint16_t, mSymbols> m{};
    std::array<std::uint16_t, dSymbols> d{};
    std::array<std::uint16_t, literalSymbols> literal{};
};

// Returns the sum of the frequencies. Builds entries only when the sum is exactly the state count.
// stateOffset is added to every next state, for a table that lives at that index of a larger one.
std::uint32_t buildLiteralDecoder(std::span<const std::uint16_t> freq, std::span<LiteralDecodeEntry> table);
std::uint32_t buildValueDecoder(std::span<const std::uint16_t> freq, std::span<const std::uint8_t> extraBits,
                                std::span<const std::int32_t> baseValues, std::span<ValueDecodeEntry> table,
                                std::int32_t stateOffset = 0);
void buildEncoder(std::span<const std::uint16_t> freq, std::size_t states, std::span<EncodeEntry> table);

// One encoder step from the offset state X (see EncodeEntry): returns the state bits to push and
// sets their count.
inline std::uint32_t encodeStep(const EncodeEntry& e, std::uint32_t& offsetState, unsigned& nbits) {
    nbits = unsigned(std::int32_t(offsetState) + e.nbitsDelta) >> 16;
    const std::uint32_t emitted = offsetState & ((1u << nbits) - 1);
    offsetState = std::uint32_t(e.next + std::int32_t(offsetState >> nbits));
    return emitted;
}

// Scales symbol counts to frequencies summing to `states` (a power of two); all zero if no count.
void normalizeCounts(std::span<const std::uint32_t> counts, std::size_t states,
                     std::span<std::uint16_t> freq);

// The compressed table section of a v2 header. decode returns false when the section does not
// hold exactly the codes of the 360 frequencies.
std::size_t encodeFrequencies(const BlockFrequencies& freq, std::uint8_t* out);
bool decodeFrequencies(std::span<const std::uint8_t> section, BlockFrequencies& freq);

// Symbol of a value: the last symbol whose base value is not above it.
inline std::uint8_t lSymbolOf(std::uint32_t value) {
    if (value < 16) return std::uint8_t(value);
    if (value < 20) return 16;
    if (value < 28) return 17;
    return value < 60 ? 18 : 19;
}
inline std::uint8_t mSymbolOf(std::uint32_t value) {
    if (value < 16) return std::uint8_t(value);
    if (value < 24) return 16;
    if (value < 56) return 17;
    return value < 312 ? 18 : 19;
}
inline std::uint8_t dSymbolOf(std::uint32_t value) {
    const unsigned extra = unsigned(std::bit_width(value + 4)) - 3;
    return std::uint8_t(4 * extra + ((value - 4 * ((1u << extra) - 1)) >> extra));
}

// LZVN payloads (the body of a "bvxn" block).
enum class DecodeStatus { ok, full, corrupt };

struct Output {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t size;
};

// Appends n bytes from src; returns false when the output filled up first (keeping what fit).
inline bool appendBytes(Output& out, const std::uint8_t* src, std::size_t n) {
    const std::size_t room = out.capacity - out.size;
    const std::size_t take = n <= room ? n : room;
    std::memcpy(out.data + out.size, src, take);
    out.size += take;
    return take == n;
}

// Copies n bytes from distance back (1 <= distance <= out.size), byte order preserved so that an
// overlapping copy repeats the pattern. Returns false when the output filled up first.
inline bool copyMatch(Output& out, std::size_t distance, std::size_t n) {
    const std::size_t room = out.capacity - out.size;
    const std::size_t take = n <= room ? n : room;
    std::uint8_t* d = out.data + out.size;
    const std::uint8_t* s = d - distance;
    if (distance >= take) {
        std::memcpy(d, s, take);
    } else if (distance >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= take; i += 8) std::memcpy(d + i, s + i, 8);
        for (; i < take; ++i) d[i] = s[i];
    } else {
        for (std::size_t i = 0; i < take; ++i) d[i] = s[i];
    }
    out.size += take;
    return take == n;
}

inline void copy8(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy16(std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, 16); }

// Free destination bytes the wide copies need past the bytes they produce: they store whole
// words and 16-byte pieces, and a fixed first part of up to 32 bytes whatever the length, so up
// to 31 bytes beyond, which later copies overwrite.
constexpr std::size_t copySlack = 32;

// How copyMatchWide copies a match whose distance d is below 16: from words built in registers
// out of the d bytes before it, stored at multiples of d, and never from bytes it has just stored
// (a load that straddles recent stores waits for them).
//  - d < 8: one word repeating the d bytes (the masked bytes ORed onto themselves shifted by d,
//    2d and 4d bytes, as far as the word needs), stored every `step` bytes, the largest multiple
//    of d that is at most 8.
//  - 8 <= d < 16: two words, the d bytes followed by their first 16 - d, stored every d bytes;
//    the second is the bytes 8..d-1 (mask) below the first word shifted up by d - 8 bytes.
struct ShortDistanceCopy {
    std::uint64_t mask;
    std::array<std::uint8_t, 3> shifts;
    std::uint8_t step;
};

constexpr std::array<ShortDistanceCopy, 16> shortDistanceCopies = [] {
    std::array<ShortDistanceCopy, 16> table{};
    for (unsigned d = 1; d < 16; ++d) {
        ShortDistanceCopy& c = table[d];
        const unsigned kept = d < 8 ? d : d - 8;
        c.mask = kept == 0 ? 0 : ~std::uint64_t(0) >> (64 - 8 * kept);
        if (d < 8) {
            for (unsigned i = 0, have = d; i < 3; ++i, have *= 2) c.shifts[i] = std::uint8_t(have < 8 ? 8 * have : 0);
            c.step = std::uint8_t(d * (8 / d));
        } else {
            c.shifts[0] = std::uint8_t(8 * (d - 8));
            c.step = std::uint8_t(d);
        }
    }
    return table;
}();

// Copies n bytes from distance back (1 <= distance <= bytes before d), writing up to 31 bytes
// past d + n: a first part of up to 32 bytes is written whatever n is, which spares most matches
// a loop.
inline void copyMatchWide(std::uint8_t* d, std::size_t distance, std::size_t n) {
    const std::uint8_t* s = d - distance;
    if (distance >= 16) {
        copy16(d, s);
        copy16(d + 16, s + 16);
        for (std::size_t i = 32; i < n; i += 16) copy16(d + i, s + i);
        return;
    }
    const ShortDistanceCopy& c = shortDistanceCopies[distance];
    const std::size_t step = c.step;
    if (distance < 8) {
        std::uint64_t v = loadU64(s) & c.mask;
        v |= v << c.shifts[0];
        v |= v << c.shifts[1];
        v |= v << c.shifts[2];
        storeU64(d, v);
        storeU64(d + step, v);
        storeU64(d + 2 * step, v);
        storeU64(d + 3 * step, v);
        for (std::size_t i = 4 * step; i < n; i += step) storeU64(d + i, v);
        return;
    }
    const std::uint64_t low = loadU64(s);
    const std::uint64_t high = (loadU64(s + 8) & c.mask) | (low << c.shifts[0]);
    storeU64(d, low);
    storeU64(d + 8, high);
    storeU64(d + step, low);
    storeU64(d + step + 8, high);
    for (std::size_t i = 2 * step; i < n; i += step) {
        storeU64(d + i, low);
        storeU64(d + i + 8, high);
    }
}

DecodeStatus decodeLzvn(std::span<const std::uint8_t> payload, std::size_t rawBytes, Output& out);
// Empty result: the payload would not be shorter than the input.
std::vector<std::uint8_t> encodeLzvn(std::span<const std::uint8_t> src);

// How hard the LZFSE match finder looks (see MatchFinder::run).
enum class LzfseSearch { fast, thorough };

// Appends "bvx2" blocks for src to out (no end marker).
void encodeLzfseBlocks(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& out, LzfseSearch search);
// Decodes one "bvx1"/"bvx2" block starting at src[0]; consumed is set to its length.
DecodeStatus decodeLzfseBlock(std::span<const std::uint8_t> src, std::size_t& consumed, Output& out);
// The length of the "bvx1"/"bvx2" block starting at src[0] and the bytes it decodes to, read from
// its header's fixed fields alone (the block itself is not checked); false when they do not fit.
bool lzfseBlockExtent(std::span<const std::uint8_t> src, std::size_t& consumed, std::size_t& rawBytes);

}  // namespace vael::platform::lzfse

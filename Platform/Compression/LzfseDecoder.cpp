#include "Platform/Compression/LzfseInternal.hpp"

#include <memory>

namespace vael::platform::lzfse {
namespace {

struct BlockHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayloadBytes = 0;
    std::uint32_t lmdPayloadBytes = 0;
    std::int32_t literalBits = 0;
    std::int32_t lmdBits = 0;
    std::array<std::uint32_t, 4> literalState{};
    std::uint32_t lState = 0;
    std::uint32_t mState = 0;
    std::uint32_t dState = 0;
    std::size_t headerSize = 0;
    BlockFrequencies freq;
};

std::uint16_t loadU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

std::uint32_t field(std::uint64_t word, unsigned offset, unsigned width) {
    return std::uint32_t((word >> offset) & ((std::uint64_t(1) << width) - 1));
}

bool parseV1(std::span<const std::uint8_t> src, BlockHeader& h) {
    if (src.size() < v1HeaderSize) return false;
    const std::uint8_t* p = src.data();
    h.rawBytes = loadU32(p + 4);
    h.literals = loadU32(p + 12);
    h.matches = loadU32(p + 16);
    h.literalPayloadBytes = loadU32(p + 20);
    h.lmdPayloadBytes = loadU32(p + 24);
    h.literalBits = std::int32_t(loadU32(p + 28));
    for (std::size_t q = 0; q < 4; ++q) h.literalState[q] = loadU16(p + 32 + 2 * q);
    h.lmdBits = std::int32_t(loadU32(p + 40));
    h.lState = loadU16(p + 44);
    h.mState = loadU16(p + 46);
    h.dState = loadU16(p + 48);
    std::size_t at = 50;
    auto readTable = [&](auto& table) {
        for (auto& f : table) {
            f = loadU16(p + at);
            at += 2;
        }
    };
    readTable(h.freq.l);
    readTable(h.freq.m);
    readTable(h.freq.d);
    readTable(h.freq.literal);
    h.headerSize = v1HeaderSize;
    return true;
}

bool parseV2(std::span<const std::uint8_t> src, BlockHeader& h) {
    if (src.size() < v2FixedHeaderSize) return false;
    const std::uint8_t* p = src.data();
    h.rawBytes = loadU32(p + 4);
    const std::uint64_t p0 = loadU64(p + 8);
    const std::uint64_t p1 = loadU64(p + 16);
    const std::uint64_t p2 = loadU64(p + 24);
    h.literals = field(p0, 0, 20);
    h.literalPayloadBytes = field(p0, 20, 20);
    h.matches = field(p0, 40, 20);
    h.literalBits = std::int32_t(field(p0, 60, 3)) - 7;
    for (unsigned q = 0; q < 4; ++q) h.literalState[q] = field(p1, 10 * q, 10);
    h.lmdPayloadBytes = field(p1, 40, 20);
    h.lmdBits = std::int32_t(field(p1, 60, 3)) - 7;
    h.headerSize = field(p2, 0, 32);
    h.lState = field(p2, 32, 10);
    h.mState = field(p2, 42, 10);
    h.dState = field(p2, 52, 10);
    if (h.headerSize < v2FixedHeaderSize || h.headerSize > src.size()) return false;
    if (h.headerSize == v2FixedHeaderSize) {
        h.freq = {};
        return true;
    }
    return decodeFrequencies(src.subspan(v2FixedHeaderSize, h.headerSize - v2FixedHeaderSize), h.freq);
}

bool headerLimitsHold(const BlockHeader& h) {
    if (h.literals > maxLiteralsPerBlock || h.matches > maxMatchesPerBlock) return false;
    // Literals are coded in groups of four; a count that is not a multiple is never written.
    if (h.literals % 4 != 0) return false;
    for (const auto s : h.literalState) {
        if (s >= literalStates) return false;
    }
    if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates) return false;
    if (h.literalBits < -7 || h.literalBits > 0 || h.lmdBits < -7 || h.lmdBits > 0) return false;
    return h.lmdPayloadBytes >= (h.lmdBits == 0 ? 7u : 8u);
}

// Bytes the literal buffer holds past its last literal, so that literal runs are copied in whole
// 16-byte pieces and at least 32 bytes at a time.
constexpr std::size_t literalSlack = 32;

// The L, M and D tables are one array, each state an index into it, so that the triple loop
// needs one table register.
constexpr std::size_t mTableAt = lStates;
constexpr std::size_t dTableAt = lStates + mStates;

// Decoding tables of one block; large enough to keep off the stack.
struct BlockTables {
    std::array<LiteralDecodeEntry, literalStates> literal;
    std::array<ValueDecodeEntry, lStates + mStates + dStates> lmd;
    std::array<std::uint8_t, maxLiteralsPerBlock + literalSlack> literalBytes;
};

bool buildTables(const BlockHeader& h, BlockTables& t) {
    static const auto dExtra = [] {
        std::array<std::uint8_t, dSymbols> a{};
        for (std::size_t s = 0; s < dSymbols; ++s) a[s] = dExtraBits(s);
        return a;
    }();
    static const auto dBase = [] {
        std::array<std::int32_t, dSymbols> a{};
        for (std::size_t s = 0; s < dSymbols; ++s) a[s] = dBaseValue(s);
        return a;
    }();
    // A table that is used must cover every state; a table whose sum exceeds its states is never valid.
    // Every state of a complete table steps to a state below the count, so the decoding loops
    // index the tables without checks.
    const std::uint32_t literalSum = buildLiteralDecoder(h.freq.literal, t.literal);
    if (literalSum > literalStates || (h.literals > 0 && literalSum != literalStates)) return false;
    const std::span<ValueDecodeEntry> lmd(t.lmd);
    const std::uint32_t lSum = buildValueDecoder(h.freq.l, lExtraBits, lBaseValue, lmd.first(lStates));
    const std::uint32_t mSum =
        buildValueDecoder(h.freq.m, mExtraBits, mBaseValue, lmd.subspan(mTableAt, mStates), mTableAt);
    const std::uint32_t dSum = buildValueDecoder(h.freq.d, dExtra, dBase, lmd.subspan(dTableAt, dStates), dTableAt);
    if (lSum > lStates || mSum > mStates || dSum > dStates) return false;
    return h.matches == 0 || (lSum == lStates && mSum == mStates && dSum == dStates);
}

[[gnu::always_inline]] inline bool decodeLiterals(const BlockHeader& h, const std::uint8_t* payload, BlockTables& t) {
    BitReader reader;
    if (!reader.init(payload, h.literalPayloadBytes, h.literalBits)) return false;
    const LiteralDecodeEntry* table = t.literal.data();
    std::uint8_t* out = t.literalBytes.data();
    // Four states, each its own dependency chain.
    std::uint32_t s0 = h.literalState[0], s1 = h.literalState[1], s2 = h.literalState[2], s3 = h.literalState[3];
    for (std::uint32_t i = 0; i < h.literals; i += 4) {
        // One group reads at most 4 * 10 bits.
        if (!reader.refill()) return false;
        const LiteralDecodeEntry e0 = table[s0];
        const LiteralDecodeEntry e1 = table[s1];
        const LiteralDecodeEntry e2 = table[s2];
        const LiteralDecodeEntry e3 = table[s3];
        out[i] = e0.symbol;
        out[i + 1] = e1.symbol;
        out[i + 2] = e2.symbol;
        out[i + 3] = e3.symbol;
        s0 = std::uint32_t(e0.delta + std::int32_t(reader.read(e0.nbits)));
        s1 = std::uint32_t(e1.delta + std::int32_t(reader.read(e1.nbits)));
        s2 = std::uint32_t(e2.delta + std::int32_t(reader.read(e2.nbits)));
        s3 = std::uint32_t(e3.delta + std::int32_t(reader.read(e3.nbits)));
    }
    return reader.finish();
}

inline std::uint32_t decodeValue(const ValueDecodeEntry* table, std::uint32_t& state, BitReader& reader) {
    const ValueDecodeEntry e = table[state];
    const std::uint32_t bits = reader.read(e.totalBits);
    state = std::uint32_t(e.delta + std::int32_t(bits >> e.extraBits));
    return std::uint32_t(e.base) + (bits & ((1u << e.extraBits) - 1));
}

[[gnu::always_inline]] inline DecodeStatus decodeMatches(const BlockHeader& h, const std::uint8_t* payload,
                                                        const BlockTables& t, Output& out) {
    BitReader reader;
    if (!reader.init(payload, h.lmdPayloadBytes, h.lmdBits)) return DecodeStatus::corrupt;
    const ValueDecodeEntry* table = t.lmd.data();
    const std::uint8_t* literal = t.literalBytes.data();
    const std::uint8_t* const literalEnd = literal + h.literals;
    // Locals rather than `out`'s fields: byte stores may alias those, which would keep them in memory.
    std::uint8_t* const begin = out.data;
    std::size_t size = out.size;
    const std::size_t capacity = out.capacity;
    std::uint32_t lState = h.lState, mState = std::uint32_t(mTableAt + h.mState),
                  dState = std::uint32_t(dTableAt + h.dState);
    std::size_t distance = 0;  // no distance yet in this block
    std::size_t rawLeft = h.rawBytes;
    for (std::uint32_t n = h.matches; n != 0; --n) {
        // One triple reads at most (6 + 8) + (6 + 11) + (8 + 15) = 54 bits.
        if (!reader.refill()) return DecodeStatus::corrupt;
        const std::size_t l = decodeValue(table, lState, reader);
        const std::size_t m = decodeValue(table, mState, reader);
        const std::size_t d = decodeValue(table, dState, reader);
        if (d != 0) distance = d;
        // distance - 1 wraps when no distance was given yet in this block.
        const bool bad = (l > std::size_t(literalEnd - literal)) | (l + m > rawLeft) | (distance - 1 >= size + l);
        if (bad) return DecodeStatus::corrupt;
        rawLeft -= l + m;
        if (capacity - size >= l + m + copySlack) {
            std::uint8_t* p = begin + size;
            copy16(p, literal);
            copy16(p + 16, literal + 16);
            for (std::size_t i = 32; i < l; i += 16) copy16(p + i, literal + i);
            // Also for m = 0: the distance was checked, and the bytes land in the slack.
            copyMatchWide(p + l, distance, m);
            literal += l;
            size += l + m;
            continue;
        }
        // Near the end of the destination: exact copies, stopping where it is full. A payload
        // overrun before that point is reported as such, not as a full destination.
        if (!reader.finish()) return DecodeStatus::corrupt;
        out.size = size;
        const bool fits = appendBytes(out, literal, l) && copyMatch(out, distance, m);
        size = out.size;
        literal += l;
        if (!fits) return DecodeStatus::full;
    }
    out.size = size;
    if (!reader.finish()) return DecodeStatus::corrupt;
    return rawLeft == 0 ? DecodeStatus::ok : DecodeStatus::corrupt;
}

[[gnu::always_inline]] inline DecodeStatus decodePayloads(const BlockHeader& h, const std::uint8_t* literalPayload,
                                                         BlockTables& t, Output& out) {
    if (!decodeLiterals(h, literalPayload, t)) return DecodeStatus::corrupt;
    // The wide literal copies read up to 32 bytes past the last literal.
    std::memset(t.literalBytes.data() + h.literals, 0, literalSlack);
    return decodeMatches(h, literalPayload + h.literalPayloadBytes, t, out);
}

DecodeStatus decodePayloadsPortable(const BlockHeader& h, const std::uint8_t* literalPayload, BlockTables& t,
                                    Output& out) {
    return decodePayloads(h, literalPayload, t, out);
}

#if defined(__x86_64__)
// The bit reads shift by amounts known only at run time; BMI2 does those in one instruction
// instead of three, which makes the decoding loops some 15% faster. Chosen once per process.
__attribute__((target("bmi2"))) DecodeStatus decodePayloadsBmi2(const BlockHeader& h,
                                                                const std::uint8_t* literalPayload, BlockTables& t,
                                                                Output& out) {
    return decodePayloads(h, literalPayload, t, out);
}
#endif

}  // namespace

DecodeStatus decodeLzfseBlock(std::span<const std::uint8_t> src, std::size_t& consumed, Output& out) {
    BlockHeader h;
    const bool parsed = loadU32(src.data()) == magicV1 ? parseV1(src, h) : parseV2(src, h);
    if (!parsed || !headerLimitsHold(h)) return DecodeStatus::corrupt;
    const std::uint64_t total = std::uint64_t(h.headerSize) + h.literalPayloadBytes + h.lmdPayloadBytes;
    if (total > src.size()) return DecodeStatus::corrupt;
    consumed = std::size_t(total);

    auto tables = std::make_unique_for_overwrite<BlockTables>();
    if (!buildTables(h, *tables)) return DecodeStatus::corrupt;
    const std::uint8_t* literalPayload = src.data() + h.headerSize;
#if defined(__x86_64__)
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    if (bmi2) return decodePayloadsBmi2(h, literalPayload, *tables, out);
#endif
    return decodePayloadsPortable(h, literalPayload, *tables, out);
}

bool lzfseBlockExtent(std::span<const std::uint8_t> src, std::size_t& consumed, std::size_t& rawBytes) {
    const std::uint8_t* p = src.data();
    std::uint64_t total = 0;
    if (loadU32(p) == magicV1) {
        if (src.size() < v1HeaderSize) return false;
        total = std::uint64_t(v1HeaderSize) + loadU32(p + 20) + loadU32(p + 24);
    } else {
        if (src.size() < v2FixedHeaderSize) return false;
        total = std::uint64_t(field(loadU64(p + 24), 0, 32)) + field(loadU64(p + 8), 20, 20) +
                field(loadU64(p + 16), 40, 20);
    }
    if (total < v2FixedHeaderSize || total > src.size()) return false;
    consumed = std::size_t(total);
    rawBytes = loadU32(p + 4);
    return true;
}

}  // namespace vael::platform::lzfse

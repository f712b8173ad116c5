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

// Decoding tables of one block; large enough to keep off the stack.
struct BlockTables {
    std::array<LiteralDecodeEntry, literalStates> literal;
    std::array<ValueDecodeEntry, lStates> l;
    std::array<ValueDecodeEntry, mStates> m;
    std::array<ValueDecodeEntry, dStates> d;
    std::array<std::uint8_t, maxLiteralsPerBlock> literalBytes;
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
    const std::uint32_t literalSum = buildLiteralDecoder(h.freq.literal, t.literal);
    if (literalSum > literalStates || (h.literals > 0 && literalSum != literalStates)) return false;
    const std::uint32_t lSum = buildValueDecoder(h.freq.l, lExtraBits, lBaseValue, t.l);
    const std::uint32_t mSum = buildValueDecoder(h.freq.m, mExtraBits, mBaseValue, t.m);
    const std::uint32_t dSum = buildValueDecoder(h.freq.d, dExtra, dBase, t.d);
    if (lSum > lStates || mSum > mStates || dSum > dStates) return false;
    return h.matches == 0 || (lSum == lStates && mSum == mStates && dSum == dStates);
}

bool decodeLiterals(const BlockHeader& h, const std::uint8_t* payload, BlockTables& t) {
    BitReader reader;
    if (!reader.init(payload, h.literalPayloadBytes, h.literalBits)) return false;
    std::array<std::uint32_t, 4> state = h.literalState;
    for (std::uint32_t i = 0; i < h.literals; i += 4) {
        reader.refill();
        for (std::size_t q = 0; q < 4; ++q) {
            const LiteralDecodeEntry e = t.literal[state[q]];
            t.literalBytes[i + q] = e.symbol;
            state[q] = std::uint32_t(e.delta + std::int32_t(reader.read(e.nbits)));
        }
    }
    return !reader.failed();
}

inline std::uint32_t decodeValue(const ValueDecodeEntry* table, std::uint32_t& state, BitReader& reader) {
    const ValueDecodeEntry e = table[state];
    const std::uint32_t bits = reader.read(e.totalBits);
    state = std::uint32_t(e.delta + std::int32_t(bits >> e.extraBits));
    return std::uint32_t(e.base) + (bits & ((1u << e.extraBits) - 1));
}

DecodeStatus decodeMatches(const BlockHeader& h, const std::uint8_t* payload, const BlockTables& t,
                           Output& out) {
    BitReader reader;
    if (!reader.init(payload, h.lmdPayloadBytes, h.lmdBits)) return DecodeStatus::corrupt;
    std::uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
    std::size_t distance = 0;  // no distance yet in this block
    std::size_t literalPos = 0;
    std::size_t produced = 0;
    for (std::uint32_t n = 0; n < h.matches; ++n) {
        reader.refill();
        const std::uint32_t l = decodeValue(t.l.data(), lState, reader);
        const std::uint32_t m = decodeValue(t.m.data(), mState, reader);
        const std::uint32_t d = decodeValue(t.d.data(), dState, reader);
        if (reader.failed()) return DecodeStatus::corrupt;
        if (d != 0) distance = d;
        if (l > h.literals - literalPos) return DecodeStatus::corrupt;
        if (distance == 0 || distance > out.size + l) return DecodeStatus::corrupt;
        if (std::size_t(l) + m > h.rawBytes - produced) return DecodeStatus::corrupt;
        if (!appendBytes(out, t.literalBytes.data() + literalPos, l)) return DecodeStatus::full;
        literalPos += l;
        if (!copyMatch(out, distance, m)) return DecodeStatus::full;
        produced += std::size_t(l) + m;
    }
    return produced == h.rawBytes ? DecodeStatus::ok : DecodeStatus::corrupt;
}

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
    if (!decodeLiterals(h, literalPayload, *tables)) return DecodeStatus::corrupt;
    return decodeMatches(h, literalPayload + h.literalPayloadBytes, *tables, out);
}

}  // namespace vael::platform::lzfse

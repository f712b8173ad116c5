#include "Platform/Compression/LzfseInternal.hpp"

#include <algorithm>
#include <memory>

namespace vael::platform::lzfse {
namespace {

constexpr unsigned hashBits = 14;
constexpr std::size_t hashLines = std::size_t(1) << hashBits;
constexpr std::int32_t emptyPosition = -1048556;  // never within reach of any position
constexpr std::size_t goodMatch = 40;             // long enough to take without looking further
constexpr std::size_t maxMatchLength = 100 * maxM;
constexpr std::size_t literalBacklog = 8 * maxL;
// Matches never cross segments, which keeps every position in 32 bits.
constexpr std::size_t segmentSize = std::size_t(1) << 30;

// A block takes at most 9992 triples and 39984 literal bytes, below the decoder's hard limits.
constexpr std::size_t blockMatchLimit = maxMatchesPerBlock - 8;
constexpr std::size_t blockLiteralLimit = maxLiteralsPerBlock - 16;

struct Triple {
    std::uint32_t l;
    std::uint32_t m;
    std::uint32_t d;
};

struct Match {
    std::size_t pos = 0;
    std::size_t ref = 0;
    std::size_t len = 0;
    bool valid = false;
};

class BlockWriter {
public:
    explicit BlockWriter(std::vector<std::uint8_t>& out) : out_(out) {
        literals_.reserve(maxLiteralsPerBlock + 4);
        triples_.reserve(maxMatchesPerBlock);
    }

    bool fits(std::size_t literalCount, std::size_t tripleCount) const {
        return triples_.size() + tripleCount <= blockMatchLimit &&
               literals_.size() + literalCount <= blockLiteralLimit;
    }
    void add(const std::uint8_t* literals, const Triple& t) {
        literals_.insert(literals_.end(), literals, literals + t.l);
        triples_.push_back(t);
    }
    void close();

private:
    struct Symbols {
        std::uint8_t l, m, d;
        std::uint32_t lExtra, mExtra, dExtra;
    };

    std::vector<std::uint8_t>& out_;
    std::vector<std::uint8_t> literals_;
    std::vector<Triple> triples_;
    std::vector<Symbols> symbols_;
    std::vector<std::uint8_t> literalPayload_;
    std::vector<std::uint8_t> lmdPayload_;
};

void BlockWriter::close() {
    if (triples_.empty()) return;
    std::uint64_t rawBytes = 0;
    for (const auto& t : triples_) rawBytes += std::uint64_t(t.l) + t.m;
    while (literals_.size() % 4 != 0) literals_.push_back(0);

    // Symbols, with a distance equal to the previous triple's sent as 0.
    std::array<std::uint32_t, lSymbols> lCount{};
    std::array<std::uint32_t, mSymbols> mCount{};
    std::array<std::uint32_t, dSymbols> dCount{};
    std::array<std::uint32_t, literalSymbols> literalCount{};
    symbols_.resize(triples_.size());
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < triples_.size(); ++i) {
        const Triple& t = triples_[i];
        const std::uint32_t d = t.d == previous ? 0 : t.d;
        previous = t.d;
        Symbols& s = symbols_[i];
        s.l = lSymbolOf(t.l);
        s.m = mSymbolOf(t.m);
        s.d = dSymbolOf(d);
        s.lExtra = t.l - std::uint32_t(lBaseValue[s.l]);
        s.mExtra = t.m - std::uint32_t(mBaseValue[s.m]);
        s.dExtra = d - std::uint32_t(dBaseValue(s.d));
        ++lCount[s.l];
        ++mCount[s.m];
        ++dCount[s.d];
    }
    for (const auto b : literals_) ++literalCount[b];

    BlockFrequencies freq;
    normalizeCounts(lCount, lStates, freq.l);
    normalizeCounts(mCount, mStates, freq.m);
    normalizeCounts(dCount, dStates, freq.d);
    normalizeCounts(literalCount, literalStates, freq.literal);

    std::array<EncodeEntry, literalSymbols> literalEnc;
    std::array<EncodeEntry, lSymbols> lEnc;
    std::array<EncodeEntry, mSymbols> mEnc;
    std::array<EncodeEntry, dSymbols> dEnc;
    buildEncoder(freq.literal, literalStates, literalEnc);
    buildEncoder(freq.l, lStates, lEnc);
    buildEncoder(freq.m, mStates, mEnc);
    buildEncoder(freq.d, dStates, dEnc);

    // Literals: four interleaved states, coded from the last group to the first.
    literalPayload_.resize(literals_.size() * 10 / 8 + 16);
    BitWriter literalWriter(literalPayload_.data());
    std::array<std::uint32_t, 4> literalState{};
    for (std::size_t i = literals_.size(); i > 0; i -= 4) {
        for (std::size_t q = 4; q > 0; --q) {
            unsigned nbits;
            const std::uint32_t bits =
                encodeStep(literalEnc[literals_[i - 4 + q - 1]], literalState[q - 1], nbits);
            literalWriter.push(bits, nbits);
        }
        literalWriter.flush();
    }
    int literalBits = 0;
    const std::size_t literalPayloadBytes = literalWriter.finish(literalBits);

    // Triples, from the last to the first; the decoder reads L, M, D in that order.
    lmdPayload_.resize(8 + triples_.size() * 7 + 16);
    BitWriter lmdWriter(lmdPayload_.data());
    lmdWriter.push(0, 32);
    lmdWriter.push(0, 32);
    lmdWriter.flush();
    std::uint32_t lState = 0, mState = 0, dState = 0;
    for (std::size_t i = triples_.size(); i > 0; --i) {
        const Symbols& s = symbols_[i - 1];
        unsigned nbits;
        std::uint32_t bits = encodeStep(dEnc[s.d], dState, nbits);
        lmdWriter.push(s.dExtra, dExtraBits(s.d));
        lmdWriter.push(bits, nbits);
        bits = encodeStep(mEnc[s.m], mState, nbits);
        lmdWriter.push(s.mExtra, mExtraBits[s.m]);
        lmdWriter.push(bits, nbits);
        lmdWriter.flush();
        bits = encodeStep(lEnc[s.l], lState, nbits);
        lmdWriter.push(s.lExtra, lExtraBits[s.l]);
        lmdWriter.push(bits, nbits);
        lmdWriter.flush();
    }
    int lmdBits = 0;
    const std::size_t lmdPayloadBytes = lmdWriter.finish(lmdBits);

    std::array<std::uint8_t, 32 + 640> header{};
    const std::size_t headerSize =
        v2FixedHeaderSize + encodeFrequencies(freq, header.data() + v2FixedHeaderSize);
    const std::uint64_t p0 = std::uint64_t(literals_.size()) | std::uint64_t(literalPayloadBytes) << 20 |
                             std::uint64_t(triples_.size()) << 40 | std::uint64_t(literalBits + 7) << 60;
    const std::uint64_t p1 = std::uint64_t(literalState[0]) | std::uint64_t(literalState[1]) << 10 |
                             std::uint64_t(literalState[2]) << 20 | std::uint64_t(literalState[3]) << 30 |
                             std::uint64_t(lmdPayloadBytes) << 40 | std::uint64_t(lmdBits + 7) << 60;
    const std::uint64_t p2 = std::uint64_t(headerSize) | std::uint64_t(lState) << 32 |
                             std::uint64_t(mState) << 42 | std::uint64_t(dState) << 52;
    storeU32(header.data(), magicV2);
    storeU32(header.data() + 4, std::uint32_t(rawBytes));
    storeU64(header.data() + 8, p0);
    storeU64(header.data() + 16, p1);
    storeU64(header.data() + 24, p2);

    out_.insert(out_.end(), header.begin(), header.begin() + std::ptrdiff_t(headerSize));
    out_.insert(out_.end(), literalPayload_.begin(),
                literalPayload_.begin() + std::ptrdiff_t(literalPayloadBytes));
    out_.insert(out_.end(), lmdPayload_.begin(), lmdPayload_.begin() + std::ptrdiff_t(lmdPayloadBytes));
    literals_.clear();
    triples_.clear();
}

class MatchFinder {
public:
    MatchFinder(std::span<const std::uint8_t> src, BlockWriter& blocks)
        : src_(src), blocks_(blocks), table_(historyTable()) {}

    void run();

private:
    struct Line {
        std::array<std::int32_t, 4> pos;
        std::array<std::uint32_t, 4> value;
    };

    std::size_t matchLength(std::size_t i, std::size_t ref) const;
    void emit(std::size_t pos, std::size_t len, std::size_t distance);

    std::span<const std::uint8_t> src_;
    BlockWriter& blocks_;
    // Each thread keeps its table between calls: allocating and faulting in 512 KiB anew costs
    // more than encoding a small input.
    static Line* historyTable() {
        thread_local const std::unique_ptr<Line[]> table = std::make_unique_for_overwrite<Line[]>(hashLines);
        return table.get();
    }

    Line* table_;
    std::size_t lit_ = 0;
    std::vector<Triple> pieces_;
};

std::size_t MatchFinder::matchLength(std::size_t i, std::size_t ref) const {
    const std::uint8_t* b = src_.data();
    const std::size_t limit = src_.size() - i - 8;
    std::size_t len = 4;
    while (len < limit) {
        const std::uint64_t x = loadU64(b + i + len) ^ loadU64(b + ref + len);
        if (x != 0) return len + (std::size_t(std::countr_zero(x)) >> 3);
        len += 8;
    }
    return len;
}

// Turns the literals up to pos and a match of len bytes at distance into triples; they go into
// one block together.
void MatchFinder::emit(std::size_t pos, std::size_t len, std::size_t distance) {
    std::size_t l = pos - lit_;
    std::size_t m = len;
    const auto d = std::uint32_t(distance);
    pieces_.clear();
    for (; l > maxL; l -= maxL) pieces_.push_back({maxL, 0, 1});
    for (; m > maxM; m -= maxM, l = 0) pieces_.push_back({std::uint32_t(l), maxM, d});
    if (l > 0 || m > 0) pieces_.push_back({std::uint32_t(l), std::uint32_t(m), d});

    std::size_t literalCount = 0;
    for (const auto& t : pieces_) literalCount += t.l;
    if (!blocks_.fits(literalCount, pieces_.size())) blocks_.close();
    const std::uint8_t* literals = src_.data() + lit_;
    for (const auto& t : pieces_) {
        if (!blocks_.fits(t.l, 1)) blocks_.close();
        blocks_.add(literals, t);
        literals += t.l + t.m;
    }
    lit_ = pos + len;
}

void MatchFinder::run() {
    const std::uint8_t* b = src_.data();
    const std::size_t n = src_.size();
    for (std::size_t h = 0; h < hashLines; ++h) {
        table_[h].pos.fill(emptyPosition);
        table_[h].value.fill(0);
    }
    Match pending;
    for (std::size_t i = 0; i + 8 < n; ++i) {
        const std::uint32_t x = loadU32(b + i);
        Line& line = table_[(x * 2654435761u) >> (32 - hashBits)];
        const Line old = line;
        line.pos = {std::int32_t(i), old.pos[0], old.pos[1], old.pos[2]};
        line.value = {x, old.value[0], old.value[1], old.value[2]};
        if (i < lit_) continue;

        Match incoming;
        for (std::size_t k = 0; k < 4; ++k) {
            if (old.value[k] != x || std::int64_t(old.pos[k]) + std::int64_t(maxD) < std::int64_t(i))
                continue;
            const auto ref = std::size_t(old.pos[k]);
            const std::size_t len = matchLength(i, ref);
            if (len > incoming.len) incoming = {i, ref, len, true};
        }
        if (!incoming.valid) {
            if (i - lit_ > literalBacklog) {
                if (pending.valid) {
                    emit(pending.pos, pending.len, pending.pos - pending.ref);
                    pending.valid = false;
                } else {
                    emit(lit_ + maxL, 0, 1);
                }
            }
            continue;
        }
        incoming.len = std::min(incoming.len, maxMatchLength);
        while (incoming.pos > lit_ && incoming.ref > 0 && b[incoming.pos - 1] == b[incoming.ref - 1]) {
            --incoming.pos;
            --incoming.ref;
            ++incoming.len;
        }
        if (incoming.len >= goodMatch) {
            emit(incoming.pos, incoming.len, incoming.pos - incoming.ref);
            pending.valid = false;
        } else if (!pending.valid) {
            pending = incoming;
        } else if (pending.pos + pending.len <= incoming.pos) {
            emit(pending.pos, pending.len, pending.pos - pending.ref);
            pending = incoming;
        } else {
            const Match& longer = incoming.len > pending.len ? incoming : pending;
            emit(longer.pos, longer.len, longer.pos - longer.ref);
            pending.valid = false;
        }
    }
    if (pending.valid) emit(pending.pos, pending.len, pending.pos - pending.ref);
    if (lit_ < n) emit(n, 0, 1);
}

}  // namespace

void encodeLzfseBlocks(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& out) {
    BlockWriter blocks(out);
    for (std::size_t at = 0; at < src.size(); at += segmentSize) {
        MatchFinder(src.subspan(at, std::min(segmentSize, src.size() - at)), blocks).run();
    }
    blocks.close();
}

}  // namespace vael::platform::lzfse

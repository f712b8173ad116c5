#include "Platform/Compression/LzfseInternal.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vael::platform::lzfse {
namespace {

constexpr unsigned hashBits = 14;
constexpr std::size_t hashLines = std::size_t(1) << hashBits;
constexpr std::size_t goodMatch = 40;             // long enough to take without looking further
// The fast search: after this many positions in a row without a candidate, the step to the next
// position grows by one (skipped positions stay out of the history) ...
constexpr unsigned fastSkipShift = 5;
// ... and of a match it takes, it enters the first and this many last positions.
constexpr std::size_t fastMatchTail = 4;
// ... it does not take a match shorter than fastFarMinimum from further back than
// fastNearDistance: its distance costs about as much as the literals ...
constexpr std::size_t fastFarMinimum = 5;
constexpr std::size_t fastNearDistance = 8192;
// ... and a match shorter than this gives way to a longer one that starts at the next position.
constexpr std::size_t fastLazyBelow = 8;
// On a small input the fast search uses only the first entries of its history, at least
// 2^fastSmallestHashBits and about one for every 16 input bytes (4096 for a 64 KiB chunk): they
// stay in the nearer caches.
constexpr unsigned fastSmallestHashBits = 12;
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

struct Symbols {
    std::uint8_t l, m, d;
    std::uint32_t lExtra, mExtra, dExtra;
};

// The buffers of a block writer, kept by each thread between calls: small inputs would
// otherwise spend much of their time allocating them and faulting them in.
struct BlockBuffers {
    std::vector<std::uint8_t> literals;
    std::vector<Triple> triples;
    std::vector<Symbols> symbols;
    std::vector<std::uint8_t> literalPayload;
    std::vector<std::uint8_t> lmdPayload;

    static BlockBuffers& ofThisThread() {
        thread_local BlockBuffers buffers;
        return buffers;
    }
};

class BlockWriter {
public:
    explicit BlockWriter(std::vector<std::uint8_t>& out)
        : out_(out),
          literals_(buffers_.literals),
          triples_(buffers_.triples),
          symbols_(buffers_.symbols),
          literalPayload_(buffers_.literalPayload),
          lmdPayload_(buffers_.lmdPayload) {
        // Room for a whole block and for the wide copies of add() past its last literal.
        if (literals_.size() < maxLiteralsPerBlock + 32) literals_.resize(maxLiteralsPerBlock + 32);
        triples_.clear();
        triples_.reserve(maxMatchesPerBlock);
    }

    bool fits(std::size_t literalCount, std::size_t tripleCount) const {
        return triples_.size() + tripleCount <= blockMatchLimit &&
               literalCount_ + literalCount <= blockLiteralLimit;
    }
    // `readable` is the number of bytes that may be read from `literals`: with 16 or more, up to 16
    // literals are copied as one piece.
    void add(const std::uint8_t* literals, std::size_t readable, const Triple& t) {
        std::uint8_t* to = literals_.data() + literalCount_;
        if (t.l <= 16 && readable >= 16) {
            copy16(to, literals);
        } else {
            std::memcpy(to, literals, t.l);
        }
        literalCount_ += t.l;
        triples_.push_back(t);
    }
    void close();

private:
    std::vector<std::uint8_t>& out_;
    BlockBuffers& buffers_ = BlockBuffers::ofThisThread();
    std::vector<std::uint8_t>& literals_;  // the first literalCount_ bytes are this block's
    std::size_t literalCount_ = 0;
    std::vector<Triple>& triples_;
    std::vector<Symbols>& symbols_;
    std::vector<std::uint8_t>& literalPayload_;
    std::vector<std::uint8_t>& lmdPayload_;
};

void BlockWriter::close() {
    if (triples_.empty()) return;
    std::uint64_t rawBytes = 0;
    for (const auto& t : triples_) rawBytes += std::uint64_t(t.l) + t.m;
    while (literalCount_ % 4 != 0) literals_[literalCount_++] = 0;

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
    {
        // Four tables, so runs of one byte value do not wait on their own increments.
        std::array<std::array<std::uint32_t, literalSymbols>, 4> partial{};
        const std::size_t count = literalCount_;  // a multiple of 4
        for (std::size_t i = 0; i < count; i += 4) {
            ++partial[0][literals_[i]];
            ++partial[1][literals_[i + 1]];
            ++partial[2][literals_[i + 2]];
            ++partial[3][literals_[i + 3]];
        }
        for (std::size_t b = 0; b < literalSymbols; ++b)
            literalCount[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
    }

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
    literalPayload_.resize(literalCount_ * 10 / 8 + 16);
    BitWriter literalWriter(literalPayload_.data());
    // Offset states (see EncodeEntry), all starting at state 0.
    std::uint32_t state0 = literalStates, state1 = literalStates, state2 = literalStates, state3 = literalStates;
    for (std::size_t i = literalCount_; i > 0; i -= 4) {
        const std::uint8_t* group = literals_.data() + i - 4;
        unsigned nbits;
        std::uint32_t bits = encodeStep(literalEnc[group[3]], state3, nbits);
        literalWriter.push(bits, nbits);
        bits = encodeStep(literalEnc[group[2]], state2, nbits);
        literalWriter.push(bits, nbits);
        bits = encodeStep(literalEnc[group[1]], state1, nbits);
        literalWriter.push(bits, nbits);
        bits = encodeStep(literalEnc[group[0]], state0, nbits);
        literalWriter.push(bits, nbits);
        literalWriter.flush();
    }
    constexpr auto n = std::uint32_t(literalStates);
    const std::array<std::uint32_t, 4> literalState{state0 - n, state1 - n, state2 - n, state3 - n};
    int literalBits = 0;
    const std::size_t literalPayloadBytes = literalWriter.finish(literalBits);

    // Triples, from the last to the first; the decoder reads L, M, D in that order.
    lmdPayload_.resize(8 + triples_.size() * 7 + 16);
    BitWriter lmdWriter(lmdPayload_.data());
    lmdWriter.push(0, 32);
    lmdWriter.push(0, 32);
    lmdWriter.flush();
    std::uint32_t lState = lStates, mState = mStates, dState = dStates;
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
    lState -= lStates;
    mState -= mStates;
    dState -= dStates;

    std::array<std::uint8_t, 32 + 640> header{};
    const std::size_t headerSize =
        v2FixedHeaderSize + encodeFrequencies(freq, header.data() + v2FixedHeaderSize);
    const std::uint64_t p0 = std::uint64_t(literalCount_) | std::uint64_t(literalPayloadBytes) << 20 |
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
    literalCount_ = 0;
    triples_.clear();
}

// Each thread keeps its history tables between calls: allocating, faulting in and clearing
// 128-512 KiB anew costs more than encoding a small input. Instead of clearing it, every call numbers
// its positions from a base above every number an earlier call stored, leaving a gap wider than
// the longest distance, so an earlier call's entry is always out of reach.
struct HistoryTable {
    // The thorough search's: the last four positions of each hash.
    struct Line {
        std::array<std::uint32_t, 4> pos;
        std::array<std::uint32_t, 4> value;
    };
    // The fast search's: the last position of each hash only. Weighing one candidate instead of
    // up to four encodes text about a quarter faster, for output about 5 % larger (1 % on a tree
    // of mixed files).
    struct Slot {
        std::uint32_t pos;
        std::uint32_t value;
    };

    // Each made on its search's first use, zeroed: out of reach of any base `claim` gives.
    std::unique_ptr<Line[]> lines;
    std::unique_ptr<Slot[]> slots;
    std::uint32_t nextBase = maxD + 1;

    Line* lineTable() {
        if (!lines) lines = std::make_unique<Line[]>(hashLines);
        return lines.get();
    }
    Slot* slotTable() {
        if (!slots) slots = std::make_unique<Slot[]>(hashLines);
        return slots.get();
    }

    // The base for an input of `n` bytes (at most a segment).
    std::uint32_t claim(std::size_t n) {
        constexpr std::uint64_t gap = std::uint64_t(maxD) + 1;
        if (std::uint64_t(nextBase) + n + gap > std::numeric_limits<std::uint32_t>::max()) {
            if (lines) std::fill_n(lines.get(), hashLines, Line{});
            if (slots) std::fill_n(slots.get(), hashLines, Slot{});
            nextBase = maxD + 1;
        }
        const std::uint32_t base = nextBase;
        nextBase = std::uint32_t(base + n + gap);
        return base;
    }
};

class MatchFinder {
public:
    MatchFinder(std::span<const std::uint8_t> src, BlockWriter& blocks)
        : src_(src), blocks_(blocks), table_(historyTable()) {}

    template <LzfseSearch Search>
    void run();

private:
    using Line = HistoryTable::Line;

    Match longestOf(std::size_t i, unsigned same, const std::array<std::uint32_t, 4>& slots, std::uint32_t at,
                    std::uint32_t base) const;
    void extendBack(Match& m) const;
    std::size_t matchLength(std::size_t i, std::size_t ref) const;
    void emit(std::size_t pos, std::size_t len, std::size_t distance);

    static HistoryTable& historyTable() {
        thread_local HistoryTable table;
        return table;
    }

    std::span<const std::uint8_t> src_;
    BlockWriter& blocks_;
    HistoryTable& table_;
    std::size_t lit_ = 0;
    std::vector<Triple> pieces_;
};

// The longest of the candidates of position i (bit k of `same`: slot k held its four bytes); the
// first of equal ones.
[[gnu::always_inline]] inline Match MatchFinder::longestOf(std::size_t i, unsigned same,
                                                          const std::array<std::uint32_t, 4>& slots,
                                                          std::uint32_t at, std::uint32_t base) const {
    const std::uint8_t* b = src_.data();
    Match best;
    for (; same != 0; same &= same - 1) {
        const unsigned k = unsigned(std::countr_zero(same));
        if (at - slots[k] > maxD) continue;
        const std::size_t ref = slots[k] - base;
        // Differing at the best length so far, it cannot be longer (i + len is below the end).
        if (best.valid && b[ref + best.len] != b[i + best.len]) continue;
        const std::size_t len = matchLength(i, ref);
        if (len > best.len) best = {i, ref, len, true};
    }
    return best;
}

// Clamps the length and takes in the equal bytes before the match, down to the first literal.
void MatchFinder::extendBack(Match& m) const {
    const std::uint8_t* b = src_.data();
    m.len = std::min(m.len, maxMatchLength);
    while (m.pos > lit_ && m.ref > 0 && b[m.pos - 1] == b[m.ref - 1]) {
        --m.pos;
        --m.ref;
        ++m.len;
    }
}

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
    if (l <= maxL && m <= maxM) {
        // One triple, as most are.
        if (!blocks_.fits(l, 1)) blocks_.close();
        blocks_.add(src_.data() + lit_, src_.size() - lit_, {std::uint32_t(l), std::uint32_t(m), d});
        lit_ = pos + len;
        return;
    }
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
        blocks_.add(literals, std::size_t(src_.data() + src_.size() - literals), t);
        literals += t.l + t.m;
    }
    lit_ = pos + len;
}

inline std::uint32_t lineIndex(std::uint32_t x, unsigned shift) { return (x * 2654435761u) >> shift; }

// Pushes position `at` with its four bytes `x` into `line`, dropping the oldest entry, and returns
// a mask of the entries that held `x` before (bit k for entry k).
inline unsigned pushAndCompare(HistoryTable::Line& line, std::uint32_t at, std::uint32_t x) {
#if defined(__SSE2__)
    const __m128i pos = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.pos.data()));
    const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.value.data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line.pos.data()),
                     _mm_or_si128(_mm_slli_si128(pos, 4), _mm_cvtsi32_si128(int(at))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(line.value.data()),
                     _mm_or_si128(_mm_slli_si128(value, 4), _mm_cvtsi32_si128(int(x))));
    const __m128i same = _mm_cmpeq_epi32(value, _mm_set1_epi32(int(x)));
    return unsigned(_mm_movemask_ps(_mm_castsi128_ps(same)));
#else
    unsigned mask = 0;
    for (unsigned k = 0; k < 4; ++k) mask |= unsigned(line.value[k] == x) << k;
    line.pos = {at, line.pos[0], line.pos[1], line.pos[2]};
    line.value = {x, line.value[0], line.value[1], line.value[2]};
    return mask;
#endif
}

// The thorough search looks for a match at every position, enters every position into the
// history and holds a short match back while a longer one may start inside it. The fast one
// remembers one position per hash, takes the match it finds there (or, for a short one, a longer
// one at the next position), enters only the first and last positions of the match, and after a
// run of positions without a candidate moves on by a step that grows with the misses (skipped
// positions are not entered): text and long matches cost a fraction of the positions,
// incompressible stretches a fraction of the time, for slightly larger output.
template <LzfseSearch Search>
void MatchFinder::run() {
    constexpr bool fast = Search == LzfseSearch::fast;
    const std::uint8_t* b = src_.data();
    const std::size_t n = src_.size();
    const std::uint32_t base = table_.claim(n);
    Line* const lines = fast ? nullptr : table_.lineTable();
    HistoryTable::Slot* const slots = fast ? table_.slotTable() : nullptr;
    // The fast search of a small input uses only the first entries of its table, which then stay
    // in the nearer caches.
    unsigned bits = hashBits;
    if constexpr (fast) {
        while (bits > fastSmallestHashBits && (std::size_t(1) << (bits + 3)) >= n) --bits;
    }
    const unsigned shift = 32 - bits;
    // Enters position `at` with its four bytes `x`; returns which of the earlier positions in
    // `earlier` held the same four bytes (bit k for entry k).
    const auto enter = [&](std::uint32_t x, std::uint32_t at, std::array<std::uint32_t, 4>& earlier) -> unsigned {
        if constexpr (fast) {
            HistoryTable::Slot& slot = slots[lineIndex(x, shift)];
            earlier[0] = slot.pos;
            const unsigned same = slot.value == x ? 1u : 0u;
            slot = {at, x};
            return same;
        } else {
            Line& line = lines[lineIndex(x, shift)];
            earlier = line.pos;
            return pushAndCompare(line, at, x);
        }
    };
    Match pending;
    std::size_t misses = 0;
    std::size_t step = 1;
    for (std::size_t i = 0; i + 8 < n; i += step) {
        const std::uint32_t x = loadU32(b + i);
        // The entry of a later position is fetched while this one is worked on.
        if constexpr (fast) {
            __builtin_prefetch(&slots[lineIndex(loadU32(b + i + 4), shift)]);
        } else {
            __builtin_prefetch(&lines[lineIndex(loadU32(b + i + 4), shift)]);
        }
        std::array<std::uint32_t, 4> oldPos{};
        const std::uint32_t at = base + std::uint32_t(i);
        const unsigned same = enter(x, at, oldPos);
        if (i < lit_) {
            if constexpr (fast) step = lit_ - i > fastMatchTail + 1 ? lit_ - i - fastMatchTail : 1;
            continue;
        }
        step = 1;

        Match incoming = longestOf(i, same, oldPos, at, base);
        if constexpr (fast) {
            if (incoming.len < fastFarMinimum && i - incoming.ref > fastNearDistance) incoming.valid = false;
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
            if constexpr (fast) step = 1 + (misses++ >> fastSkipShift);
            continue;
        }
        misses = 0;
        extendBack(incoming);
        if constexpr (fast) {
            // A short match gives way to a longer one at the next position.
            if (incoming.len < fastLazyBelow && i + 9 < n) {
                std::array<std::uint32_t, 4> nextPos{};
                const unsigned nextSame = enter(loadU32(b + i + 1), at + 1, nextPos);
                Match later = longestOf(i + 1, nextSame, nextPos, at + 1, base);
                if (later.valid) {
                    extendBack(later);
                    if (later.len > incoming.len) incoming = later;
                }
                step = 2;  // i + 1 is in the history already
            }
            emit(incoming.pos, incoming.len, incoming.pos - incoming.ref);
            continue;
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

void encodeLzfseBlocks(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& out, LzfseSearch search) {
    BlockWriter blocks(out);
    for (std::size_t at = 0; at < src.size(); at += segmentSize) {
        MatchFinder finder(src.subspan(at, std::min(segmentSize, src.size() - at)), blocks);
        if (search == LzfseSearch::fast) {
            finder.run<LzfseSearch::fast>();
        } else {
            finder.run<LzfseSearch::thorough>();
        }
    }
    blocks.close();
}

}  // namespace vael::platform::lzfse

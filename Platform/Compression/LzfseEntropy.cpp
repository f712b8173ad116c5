/*
 * Turns symbol counts into the frequencies of a finite-state entropy coder, and those into decoder
 * tables, encoder tables and a compact bit section. normalizeCounts yields the frequencies that
 * buildEncoder and encodeFrequencies take; decodeFrequencies recovers them for the two decoder
 * builders. Both directions must give a symbol the same run of consecutive states, in symbol
 * order, so forEachState and buildEncoder have to change together, as do frequencyCode and
 * decodeFrequencies.
 */
#include "Platform/Compression/LzfseInternal.hpp"

#include <algorithm>

namespace vael::platform::lzfse {
namespace {

// Exact only for a power of two, where the trailing zero count is the logarithm.
unsigned log2Of(std::size_t powerOfTwo) { return unsigned(std::countr_zero(powerOfTwo)); }

// For a symbol of frequency f among n states: k is the smallest shift with f << k >= n.
unsigned stateShift(std::uint32_t f, std::size_t n) { return log2Of(n) - (unsigned(std::bit_width(f)) - 1); }

std::uint32_t sumOf(std::span<const std::uint16_t> freq) {
    std::uint32_t sum = 0;
    for (const auto f : freq) sum += f;
    return sum;
}

// Walks the states symbol by symbol as the decoder assigns them: for state j of symbol s,
// visit(s, state, nbits, delta).
template <typename Visit>
void forEachState(std::span<const std::uint16_t> freq, std::size_t n, Visit visit) {
    std::size_t state = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) {
        const std::uint32_t f = freq[s];
        if (f == 0) continue;
        const unsigned k = stateShift(f, n);
        // The first j0 states read k bits, the rest k - 1, so that their target ranges tile [0, n)
        // exactly once. For f = 5, n = 64: k = 4 and j0 = 3, so deltas 16, 32, 48 take 4 bits and
        // deltas 0, 8 take 3. When f is a power of two, j0 equals f and the k - 1 branch is not
        // reached.
        const std::uint32_t j0 = std::uint32_t((2 * n) >> k) - f;
        for (std::uint32_t j = 0; j < f; ++j, ++state) {
            if (j < j0) {
                visit(s, state, k, std::int32_t(((f + j) << k) - n));
            } else {
                visit(s, state, k - 1, std::int32_t((j - j0) << (k - 1)));
            }
        }
    }
}

struct FrequencyCode {
    std::uint32_t bits;
    unsigned length;
};

// The low bits form a prefix that tells the decoder the length, and the value's offset in its
// range sits above them. For v = 10 the code is 7 + 16 * 2 = 39 in 8 bits: low bits 0111, then 2.
// The longest form has 10 offset bits, so v must not exceed 1047.
FrequencyCode frequencyCode(std::uint32_t v) {
    if (v < 2) return {v == 0 ? 0u : 2u, 2};
    if (v < 4) return {v == 2 ? 1u : 5u, 3};
    if (v < 8) return {3 + 8 * (v - 4), 5};
    if (v < 24) return {7 + 16 * (v - 8), 8};
    return {15 + 16 * (v - 24), 14};
}

// Fixes the order of the section for both encoding and decoding; changing it changes the format.
template <typename Visit>
void forEachFrequency(BlockFrequencies& freq, Visit visit) {
    for (auto& f : freq.l) visit(f);
    for (auto& f : freq.m) visit(f);
    for (auto& f : freq.d) visit(f);
    for (auto& f : freq.literal) visit(f);
}

}  // namespace

std::uint32_t buildLiteralDecoder(std::span<const std::uint16_t> freq, std::span<LiteralDecodeEntry> table) {
    const std::uint32_t sum = sumOf(freq);
    // forEachState hands out one state per unit of frequency, so an exact sum is what keeps its
    // writes inside the table.
    if (sum != table.size()) return sum;
    forEachState(freq, table.size(),
                 [&](std::size_t s, std::size_t state, unsigned nbits, std::int32_t delta) {
                     table[state] = {std::uint8_t(nbits), std::uint8_t(s), std::int16_t(delta)};
                 });
    return sum;
}

std::uint32_t buildValueDecoder(std::span<const std::uint16_t> freq, std::span<const std::uint8_t> extraBits,
                                std::span<const std::int32_t> baseValues, std::span<ValueDecodeEntry> table,
                                std::int32_t stateOffset) {
    const std::uint32_t sum = sumOf(freq);
    if (sum != table.size()) return sum;
    forEachState(freq, table.size(),
                 [&](std::size_t s, std::size_t state, unsigned nbits, std::int32_t delta) {
                     // The symbol's value bits are counted in with the state bits, so one read
                     // fetches both.
                     table[state] = {std::uint8_t(nbits + extraBits[s]), extraBits[s],
                                     std::int16_t(delta + stateOffset), baseValues[s]};
                 });
    return sum;
}

void buildEncoder(std::span<const std::uint16_t> freq, std::size_t states, std::span<EncodeEntry> table) {
    std::uint32_t start = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) {
        const std::uint32_t f = freq[s];
        if (f == 0) {
            table[s] = {};
            continue;
        }
        const unsigned k = stateShift(f, states);
        const auto threshold = std::int32_t((f << k) - states);
        // Equals (k << 16) - (f << k), so adding X carries into bit 16 exactly when X reaches f <<
        // k. For f = 5, states = 64: X = 80 gives 4 bits, X = 79 gives 3.
        table[s].nbitsDelta = std::int32_t(k << 16) - threshold - std::int32_t(states);
        // X >> nbits lies in [f, 2f); subtracting f makes it an index into the symbol's run, which
        // begins at start.
        table[s].next = std::int32_t(start) - std::int32_t(f) + std::int32_t(states);
        start += f;
    }
}

void normalizeCounts(std::span<const std::uint32_t> counts, std::size_t states,
                     std::span<std::uint16_t> freq) {
    std::uint32_t total = 0;
    for (const auto c : counts) total += c;
    const std::uint32_t step = total == 0 ? 0 : (std::uint32_t(1) << 31) / total;
    // Leaves one fractional bit in the scaled count, which the loop uses to round to nearest. For
    // 64 states, total 100 and count 30, the shifted product is 38 and f becomes 19.
    const unsigned shift = 31 - log2Of(states) - 1;
    std::int32_t remaining = std::int32_t(states);
    std::size_t largest = 0;
    std::uint32_t largestFreq = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        std::uint32_t f = (((counts[s] * step) >> shift) + 1) >> 1;
        // A symbol that occurs needs at least one state to be encodable; this can push the sum
        // above states.
        if (f == 0 && counts[s] > 0) f = 1;
        freq[s] = std::uint16_t(f);
        remaining -= std::int32_t(f);
        if (f > largestFreq) {
            largestFreq = f;
            largest = s;
        }
    }
    // Without this return, symbol 0 would be given all the states.
    if (total == 0) return;
    // A shortfall always passes this test and goes to the largest frequency; a surplus does only
    // when it is under a quarter of that frequency.
    if (-remaining < std::int32_t(largestFreq >> 2)) {
        freq[largest] = std::uint16_t(std::int32_t(freq[largest]) + remaining);
        return;
    }
    // Rounding handed out too many states: take them back, first from the largest frequencies.
    std::uint32_t excess = std::uint32_t(-remaining);
    for (int pass = 3; pass >= 0 && excess > 0; --pass) {
        for (std::size_t s = 0; s < freq.size() && excess > 0; ++s) {
            if (freq[s] <= 1) continue;
            // Taking from f - 1 leaves every used symbol a state. Pass 3 spares frequencies below
            // 9, and pass 0 may reduce any to 1.
            const std::uint32_t take = std::min<std::uint32_t>((freq[s] - 1u) >> pass, excess);
            freq[s] = std::uint16_t(freq[s] - take);
            excess -= take;
        }
    }
}

std::size_t encodeFrequencies(const BlockFrequencies& freq, std::uint8_t* out) {
    std::uint64_t acc = 0;
    unsigned pending = 0;
    std::uint8_t* p = out;
    // forEachFrequency needs mutable references, so the const input is copied.
    auto copy = freq;
    forEachFrequency(copy, [&](std::uint16_t f) {
        const auto code = frequencyCode(f);
        acc |= std::uint64_t(code.bits) << pending;
        pending += code.length;
        while (pending >= 8) {
            *p++ = std::uint8_t(acc);
            acc >>= 8;
            pending -= 8;
        }
    });
    // The unused high bits of the last byte are zero.
    if (pending > 0) *p++ = std::uint8_t(acc);
    return std::size_t(p - out);
}

bool decodeFrequencies(std::span<const std::uint8_t> section, BlockFrequencies& freq) {
    // A code is at most 14 bits long. The section is copied into zero-padded storage, so that
    // each code is read with one word load even past the section's end; a section the codes
    // overrun is rejected at the end, as is one with a whole byte left over.
    constexpr std::size_t longestSection = (360 * 14 + 7) / 8;
    // Also bounds the copy into the fixed buffer below.
    if (section.size() > longestSection) return false;
    std::array<std::uint8_t, longestSection + 8> bytes{};
    std::memcpy(bytes.data(), section.data(), section.size());
    std::size_t pos = 0;
    forEachFrequency(freq, [&](std::uint16_t& f) {
        // After a shift of up to 7 the word still holds 25 bits, enough for the longest code.
        const std::uint32_t b = loadU32(bytes.data() + (pos >> 3)) >> (pos & 7);
        if ((b & 1) == 0) {
            f = std::uint16_t((b >> 1) & 1);
            pos += 2;
        } else if ((b & 2) == 0) {
            f = std::uint16_t(2 + ((b >> 2) & 1));
            pos += 3;
        } else if ((b & 4) == 0) {
            f = std::uint16_t(4 + ((b >> 3) & 3));
            pos += 5;
        } else if ((b & 8) == 0) {
            f = std::uint16_t(8 + ((b >> 4) & 15));
            pos += 8;
        } else {
            f = std::uint16_t(24 + ((b >> 4) & 1023));
            pos += 14;
        }
    });
    // Compares the bytes used, rounded up, with the section size. On false, freq has already been
    // overwritten. The sums are not checked here; the decoder builders return them.
    return (pos + 7) / 8 == section.size();
}

}  // namespace vael::platform::lzfse

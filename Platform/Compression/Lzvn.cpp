#include "Platform/Compression/LzfseInternal.hpp"

#include <algorithm>
#include <memory>

namespace vael::platform::lzfse {
namespace {

enum class Opcode : std::uint8_t {
    smallDistance,     // LLMMMDDD, one more distance byte
    previousDistance,  // LLMMM110
    largeDistance,     // LLMMM111, two distance bytes
    mediumDistance,    // 101LLMMM, two bytes of distance and match length
    smallLiteral,      // 1110LLLL
    largeLiteral,      // 11100000, one length byte
    smallMatch,        // 1111MMMM, previous distance
    largeMatch,        // 11110000, one length byte, previous distance
    endOfStream,       // 00000110 and 7 more bytes
    noOp,              // 00001110, 00010110
    undefined,
};

constexpr std::array<Opcode, 256> opcodes = [] {
    std::array<Opcode, 256> kinds{};
    for (unsigned op = 0; op < 256; ++op) {
        Opcode kind = Opcode::smallDistance;
        if (op >= 0xF0) {
            kind = op == 0xF0 ? Opcode::largeMatch : Opcode::smallMatch;
        } else if (op >= 0xE0) {
            kind = op == 0xE0 ? Opcode::largeLiteral : Opcode::smallLiteral;
        } else if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF)) {
            kind = Opcode::undefined;
        } else if (op >= 0xA0 && op <= 0xBF) {
            kind = Opcode::mediumDistance;
        } else if ((op & 7) == 7) {
            kind = Opcode::largeDistance;
        } else if ((op & 7) == 6) {
            if (op == 0x06) {
                kind = Opcode::endOfStream;
            } else if (op == 0x0E || op == 0x16) {
                kind = Opcode::noOp;
            } else {
                // With no literal, the previous-distance form does not exist.
                kind = (op >> 6) == 0 ? Opcode::undefined : Opcode::previousDistance;
            }
        }
        kinds[op] = kind;
    }
    return kinds;
}();

std::size_t operandU16(const std::uint8_t* p) { return std::size_t(p[1]) | std::size_t(p[2]) << 8; }

// The decoding state, kept in locals by the inlined steps: byte stores may alias an Output's
// fields, which would keep those in memory.
struct LzvnCursor {
    const std::uint8_t* p;
    const std::uint8_t* end;
    std::uint8_t* begin;
    std::size_t size;
    std::size_t capacity;
    std::size_t rawLeft;
    std::size_t distance;  // 0 while the block has none
};

enum class Step { next, corrupt, full };

// Runs one instruction of `length` operand bytes (at most the bytes left): L literals, then M
// bytes from the distance (d, or the previous one when d is 0). Each opcode form has its own
// copy of this, sized by the longest literal and match the form has (0: none): short ones are
// copied with one word, which keeps the stores few when instructions produce a few bytes each.
template <std::size_t MaxL, std::size_t MaxM>
[[gnu::always_inline]] inline Step execute(LzvnCursor& c, Output& out, std::size_t length, std::size_t l,
                                           std::size_t m, std::size_t d) {
    const std::uint8_t* const literal = c.p + length;
    if (d != 0) c.distance = d;
    bool bad = l > std::size_t(c.end - literal);
    bad |= l + m > c.rawLeft;
    // distance - 1 wraps while the block has no distance yet.
    if constexpr (MaxM > 0) bad |= c.distance - 1 >= c.size + l;
    if (bad) return Step::corrupt;
    c.rawLeft -= l + m;
    c.p = literal + l;
    // Wide copies while the destination has slack and the payload has 16 bytes past the literal,
    // which it has but for the last instructions: it ends with the 8 bytes of end-of-stream.
    if (c.capacity - c.size >= l + m + copySlack && std::size_t(c.end - c.p) >= 16) {
        std::uint8_t* dst = c.begin + c.size;
        if constexpr (MaxL > 0 && MaxL <= 8) {
            copy8(dst, literal);
        } else if constexpr (MaxL > 0) {
            copy16(dst, literal);
            for (std::size_t i = 16; i < l; i += 16) copy16(dst + i, literal + i);
        }
        if constexpr (MaxM > 0 && MaxM <= 16) {
            if (c.distance >= 16) {
                copy16(dst + l, dst + l - c.distance);
            } else {
                copyMatchWide(dst + l, c.distance, m);
            }
        } else if constexpr (MaxM > 0) {
            copyMatchWide(dst + l, c.distance, m);
        }
        c.size += l + m;
        return Step::next;
    }
    out.size = c.size;
    bool fits = appendBytes(out, literal, l);
    if constexpr (MaxM > 0) fits = fits && copyMatch(out, c.distance, m);
    c.size = out.size;
    return fits ? Step::next : Step::full;
}

}  // namespace

// The opcode is classified by a switch rather than decoded from a table of fields: predicted
// branches let the next instruction start before this one's lengths are known.
DecodeStatus decodeLzvn(std::span<const std::uint8_t> payload, std::size_t rawBytes, Output& out) {
    LzvnCursor c{payload.data(), payload.data() + payload.size(), out.data, out.size, out.capacity, rawBytes, 0};
    while (true) {
        const std::size_t left = std::size_t(c.end - c.p);
        if (left == 0) return DecodeStatus::corrupt;  // no end-of-stream instruction
        const std::uint8_t* const p = c.p;
        const std::uint8_t op = p[0];
        Step step = Step::next;
        switch (opcodes[op]) {
            case Opcode::smallDistance: {
                if (left < 2) return DecodeStatus::corrupt;
                const std::size_t d = std::size_t(op & 7) << 8 | p[1];
                if (d == 0) return DecodeStatus::corrupt;
                step = execute<3, 10>(c, out, 2, op >> 6, ((op >> 3) & 7u) + 3, d);
                break;
            }
            case Opcode::previousDistance:
                step = execute<3, 10>(c, out, 1, op >> 6, ((op >> 3) & 7u) + 3, 0);
                break;
            case Opcode::largeDistance: {
                if (left < 3) return DecodeStatus::corrupt;
                const std::size_t d = operandU16(p);
                if (d == 0) return DecodeStatus::corrupt;
                step = execute<3, 10>(c, out, 3, op >> 6, ((op >> 3) & 7u) + 3, d);
                break;
            }
            case Opcode::mediumDistance: {
                if (left < 3) return DecodeStatus::corrupt;
                const std::size_t w = operandU16(p);
                if (w >> 2 == 0) return DecodeStatus::corrupt;
                step = execute<3, 34>(c, out, 3, (op >> 3) & 3u, (((op & 7u) << 2) | (w & 3)) + 3, w >> 2);
                break;
            }
            case Opcode::smallLiteral:
                step = execute<15, 0>(c, out, 1, op & 0x0Fu, 0, 0);
                break;
            case Opcode::largeLiteral:
                if (left < 2) return DecodeStatus::corrupt;
                step = execute<271, 0>(c, out, 2, std::size_t(p[1]) + 16, 0, 0);
                break;
            case Opcode::smallMatch:
                step = execute<0, 15>(c, out, 1, 0, op & 0x0Fu, 0);
                break;
            case Opcode::largeMatch:
                if (left < 2) return DecodeStatus::corrupt;
                step = execute<0, 271>(c, out, 2, 0, std::size_t(p[1]) + 16, 0);
                break;
            case Opcode::endOfStream:
                out.size = c.size;
                return left == 8 && c.rawLeft == 0 ? DecodeStatus::ok : DecodeStatus::corrupt;
            case Opcode::noOp:
                ++c.p;
                continue;
            case Opcode::undefined:
                return DecodeStatus::corrupt;
            default:
                __builtin_unreachable();
        }
        if (step == Step::corrupt) return DecodeStatus::corrupt;
        if (step == Step::full) return DecodeStatus::full;
    }
}

namespace {

constexpr std::size_t lzvnHashLines = 1 << 14;
constexpr std::size_t lzvnMaxDistance = 65535;
constexpr std::size_t literalBacklog = 400;
constexpr std::size_t backlogRun = 271;

struct LzvnMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t distance = 0;
    std::ptrdiff_t score = 0;
    bool valid = false;
};

class LzvnEncoder {
public:
    explicit LzvnEncoder(std::span<const std::uint8_t> src) : src_(src) { out_.reserve(src.size() + 64); }

    std::vector<std::uint8_t> run();

private:
    struct Line {
        std::array<std::uint32_t, 4> index;
        std::array<std::uint32_t, 4> value;
    };

    std::size_t matchingBytes(std::uint32_t a, std::uint32_t b) const {
        const std::uint32_t x = a ^ b;
        return x == 0 ? 4 : std::size_t(std::countr_zero(x)) >> 3;
    }
    LzvnMatch candidate(std::size_t i, std::size_t ref, std::uint32_t atI, std::uint32_t atRef) const;
    void emitLiterals(std::size_t count);
    void emitMatch(const LzvnMatch& match);

    std::span<const std::uint8_t> src_;
    std::vector<std::uint8_t> out_;
    std::size_t lit_ = 0;
    std::size_t previousDistance_ = 0;
};

LzvnMatch LzvnEncoder::candidate(std::size_t i, std::size_t ref, std::uint32_t atI,
                                 std::uint32_t atRef) const {
    LzvnMatch m;
    std::size_t count = matchingBytes(atI, atRef);
    const std::size_t distance = i - ref;
    if (count < 3 || ref >= i || distance > lzvnMaxDistance) return m;
    const std::uint8_t* b = src_.data();
    const std::size_t n = src_.size();
    std::size_t end = i + count;
    while (count == 4 && end + 4 < n) {
        count = matchingBytes(loadU32(b + end), loadU32(b + end - distance));
        end += count;
    }
    std::size_t begin = i;
    while (ref > 0 && begin > lit_ && b[begin - 1] == b[ref - 1]) {
        --begin;
        --ref;
    }
    m.begin = begin;
    m.end = end;
    m.distance = distance;
    m.score = std::ptrdiff_t(end - begin) - (distance < 1536 ? 2 : 3);
    m.valid = true;
    return m;
}

void LzvnEncoder::emitLiterals(std::size_t count) {
    const std::uint8_t* b = src_.data() + lit_;
    while (count > 15) {
        const std::size_t x = std::min<std::size_t>(count, 271);
        out_.push_back(0xE0);
        out_.push_back(std::uint8_t(x - 16));
        out_.insert(out_.end(), b, b + x);
        b += x;
        count -= x;
        lit_ += x;
    }
    if (count > 0) {
        out_.push_back(std::uint8_t(0xE0 + count));
        out_.insert(out_.end(), b, b + count);
        lit_ += count;
    }
}

void LzvnEncoder::emitMatch(const LzvnMatch& match) {
    std::size_t l = match.begin - lit_;
    while (l > 15) {
        const std::size_t x = std::min<std::size_t>(l, 271);
        const std::size_t before = lit_;
        emitLiterals(x);
        l -= lit_ - before;
    }
    if (l > 3) {
        emitLiterals(l);
        l = 0;
    }
    std::size_t m = match.end - match.begin;
    const std::size_t d = match.distance;
    const std::size_t x = std::min<std::size_t>(m, 10 - 2 * l);
    m -= x;
    const auto head = std::uint8_t((l << 6) | ((x - 3) << 3));
    if (d == previousDistance_) {
        out_.push_back(l == 0 ? std::uint8_t(0xF0 + x) : std::uint8_t(head | 6));
    } else if (d < 1536) {
        out_.push_back(std::uint8_t(head | (d >> 8)));
        out_.push_back(std::uint8_t(d));
    } else if (d >= 16384 || m == 0 || x + m > 34) {
        out_.push_back(std::uint8_t(head | 7));
        out_.push_back(std::uint8_t(d));
        out_.push_back(std::uint8_t(d >> 8));
    } else {
        const std::size_t whole = x + m - 3;
        m = 0;
        out_.push_back(std::uint8_t(0xA0 | (whole >> 2) | (l << 3)));
        const std::size_t w = (d << 2) | (whole & 3);
        out_.push_back(std::uint8_t(w));
        out_.push_back(std::uint8_t(w >> 8));
    }
    out_.insert(out_.end(), src_.data() + lit_, src_.data() + lit_ + l);
    while (m > 15) {
        const std::size_t y = std::min<std::size_t>(m, 271);
        out_.push_back(0xF0);
        out_.push_back(std::uint8_t(y - 16));
        m -= y;
    }
    if (m > 0) out_.push_back(std::uint8_t(0xF0 + m));
    previousDistance_ = d;
    lit_ = match.end;
}

std::vector<std::uint8_t> LzvnEncoder::run() {
    const std::uint8_t* b = src_.data();
    const std::size_t n = src_.size();
    // Kept per thread between calls, as allocating it costs more than encoding a small input.
    // Every line starts out as four slots (0, first four bytes). Rather than writing that into all
    // 512 KiB for each input (which needs at most one line for each of its few thousand
    // positions), a line is reset when first used: its stamp is not this call's number.
    struct Table {
        std::unique_ptr<Line[]> lines = std::make_unique_for_overwrite<Line[]>(lzvnHashLines);
        std::unique_ptr<std::uint32_t[]> stamps = std::make_unique<std::uint32_t[]>(lzvnHashLines);
        std::uint32_t call = 0;
    };
    thread_local Table storage;
    if (++storage.call == 0) {
        std::fill_n(storage.stamps.get(), lzvnHashLines, 0u);
        storage.call = 1;
    }
    const std::uint32_t call = storage.call;
    Line* const table = storage.lines.get();
    std::uint32_t* const stamps = storage.stamps.get();
    const std::uint32_t first = loadU32(b);
    LzvnMatch pending;
    for (std::size_t i = 0; i + 8 < n; ++i) {
        const std::uint32_t v = loadU32(b + i);
        const std::uint32_t h = (((v & 0xFFFFFFu) * 4161u) >> 12) & 0x3FFFu;
        Line& line = table[h];
        if (stamps[h] != call) {
            stamps[h] = call;
            line.index.fill(0);
            line.value.fill(first);
        }
        const Line old = line;
        line.index = {std::uint32_t(i), old.index[0], old.index[1], old.index[2]};
        line.value = {v, old.value[0], old.value[1], old.value[2]};
        if (i < lit_) continue;

        LzvnMatch best;
        auto consider = [&](const LzvnMatch& c) {
            if (!c.valid) return;
            const std::size_t bestEnd = best.valid ? best.end : 0;
            const std::ptrdiff_t bestScore = best.valid ? best.score : 0;
            if (c.score > bestScore || (c.score == bestScore && c.end > bestEnd + 1)) best = c;
        };
        for (std::size_t k = 0; k < 4; ++k) consider(candidate(i, old.index[k], v, old.value[k]));
        if (previousDistance_ != 0 && previousDistance_ <= i) {
            LzvnMatch c = candidate(i, i - previousDistance_, v, loadU32(b + i - previousDistance_));
            c.score += c.distance < 1536 ? 1 : 2;  // repeating the distance costs no distance bytes
            consider(c);
        }

        if (!best.valid) {
            if (i - lit_ >= literalBacklog) {
                if (pending.valid) {
                    emitMatch(pending);
                    pending.valid = false;
                } else {
                    emitLiterals(backlogRun);
                }
            }
            continue;
        }
        if (!pending.valid) {
            pending = best;
        } else if (pending.end <= best.begin) {
            emitMatch(pending);
            pending = best;
        } else {
            emitMatch(best.score > pending.score ? best : pending);
            pending.valid = false;
        }
        if (out_.size() >= n) return {};
    }
    // A match still pending at the end is dropped; its bytes go out as literals.
    emitLiterals(n - lit_);
    out_.insert(out_.end(), {0x06, 0, 0, 0, 0, 0, 0, 0});
    if (out_.size() >= n) return {};
    return std::move(out_);
}

}  // namespace

std::vector<std::uint8_t> encodeLzvn(std::span<const std::uint8_t> src) { return LzvnEncoder(src).run(); }

}  // namespace vael::platform::lzfse

#include "VaelBackupCore/Vault/SnapshotManifestReader.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Core/Json.hpp"
#include "Platform/Processors.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vael::SnapshotManifestReader {
namespace {

// Thrown inside the reader when the text is not plain; never leaves it.
struct NotPlain {};

// The first character from `p` on that ends a string's plain run: a quote, a backslash, a
// control character or the first byte of a multi-byte sequence; `end` when there is none. Chunk
// ids and paths are long plain runs, so they are scanned sixteen bytes at a time.
inline const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed bytes: both the control characters and every byte from 0x80 on are below 0x20.
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                          _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p;
    }
    return p;
}

// Bits of the keys seen in one object, to refuse a key given twice.
class SeenKeys {
public:
    void mark(unsigned bit) {
        if (bits_ & (std::uint64_t{1} << bit)) throw NotPlain{};
        bits_ |= std::uint64_t{1} << bit;
    }
    bool has(unsigned bit) const { return bits_ & (std::uint64_t{1} << bit); }

private:
    std::uint64_t bits_ = 0;
};

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void whitespace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // The next non-blank character, not consumed; NotPlain at the end of the text.
    char peek() {
        whitespace();
        if (p_ == end_) throw NotPlain{};
        return *p_;
    }

    void expect(char c) {
        if (peek() != c) throw NotPlain{};
        ++p_;
    }

    // After a member or element: true when another follows (the comma consumed), false at `close`
    // (consumed).
    bool more(char close) {
        const char c = peek();
        ++p_;
        if (c == ',') return true;
        if (c == close) return false;
        throw NotPlain{};
    }

    // Opens an object or array; true when it is empty (and so already closed).
    bool open(char opening, char closing) {
        expect(opening);
        if (peek() == closing) {
            ++p_;
            return true;
        }
        return false;
    }

    void atEnd() {
        whitespace();
        if (p_ != end_) throw NotPlain{};
    }

    const char* position() const { return p_; }
    void moveTo(const char* p) { p_ = p; }

    // A string into `out`, its escapes decoded.
    void string(std::string& out) {
        expect('"');
        out.clear();
        for (;;) {
            const char* run = p_;
            p_ = plainRunEnd(p_, end_);
            out.append(run, p_);
            if (p_ == end_) throw NotPlain{};
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) throw NotPlain{};
            if (c >= 0x80) {
                const char* start = p_;
                utf8Sequence();
                out.append(start, p_);
                continue;
            }
            ++p_;  // the backslash
            if (p_ == end_) throw NotPlain{};
            switch (*p_++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': codePoint(out); break;
            default: throw NotPlain{};
            }
        }
    }

    // A string that must be one of the fixed keys: compared undecoded, so a key written with
    // escapes is left to the full decode.
    std::string_view key() {
        expect('"');
        const char* start = p_;
        p_ = plainRunEnd(p_, end_);
        if (p_ == end_ || *p_ != '"') throw NotPlain{};
        const std::string_view k(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        expect(':');
        return k;
    }

    bool boolean() {
        const char c = peek();
        if (c == 't' && literal("true")) return true;
        if (c == 'f' && literal("false")) return false;
        throw NotPlain{};
    }

    // An integer without sign, fraction or exponent; NotPlain when it does not fit.
    std::uint64_t unsignedInteger() {
        whitespace();
        const char* start = p_;
        std::uint64_t value = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            const unsigned digit = static_cast<unsigned>(*p_ - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) throw NotPlain{};
            value = value * 10 + digit;
            ++p_;
        }
        const std::size_t digits = static_cast<std::size_t>(p_ - start);
        if (digits == 0 || (digits > 1 && *start == '0')) throw NotPlain{};
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw NotPlain{};
        return value;
    }

    std::int64_t signedInteger() {
        const bool negative = peek() == '-';
        if (negative) ++p_;
        const std::uint64_t magnitude = unsignedInteger();
        if (negative) {
            if (magnitude == 0 || magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                throw NotPlain{};
            return static_cast<std::int64_t>(0 - magnitude);
        }
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) throw NotPlain{};
        return static_cast<std::int64_t>(magnitude);
    }

    // Any number, read as the JSON library reads it.
    double number() {
        whitespace();
        const char* start = p_;
        skipNumber();
        return json::as<double>(json::parse(std::string_view(start, static_cast<std::size_t>(p_ - start))), "");
    }

    // Checks and skips any value but null; containers nest at most `depth` deep.
    void skipValue(int depth = 16) {
        const char c = peek();
        if (c == '"') {
            skipString();
        } else if (c == '{' || c == '[') {
            if (depth == 0) throw NotPlain{};
            const bool isObject = c == '{';
            const char closing = isObject ? '}' : ']';
            if (open(c, closing)) return;
            do {
                if (isObject) {
                    skipString();
                    expect(':');
                }
                skipValue(depth - 1);
            } while (more(closing));
        } else if (c == 't' || c == 'f') {
            boolean();
        } else {
            skipNumber();
        }
    }

private:
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    void skipString() {
        expect('"');
        for (;;) {
            p_ = plainRunEnd(p_, end_);
            if (p_ == end_) throw NotPlain{};
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) throw NotPlain{};
            if (c >= 0x80) {
                utf8Sequence();
                continue;
            }
            ++p_;
            if (p_ == end_) throw NotPlain{};
            const char e = *p_++;
            if (e == 'u') {
                scratch_.clear();
                codePoint(scratch_);
            } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                throw NotPlain{};
            }
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? without exponent: an exponent is rare enough to leave to the
    // full decode.
    void skipNumber() {
        if (p_ < end_ && *p_ == '-') ++p_;
        const char* digits = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == digits || (p_ - digits > 1 && *digits == '0')) throw NotPlain{};
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            const char* fraction = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == fraction) throw NotPlain{};
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) throw NotPlain{};
    }

    // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them (no overlong forms, no
    // surrogates, nothing above U+10FFFF).
    void utf8Sequence() {
        const auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        const auto left = end_ - p_;
        const unsigned char c = byte(0);
        const auto tail = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            if (i >= left || byte(i) < low || byte(i) > high) throw NotPlain{};
        };
        if (c >= 0xC2 && c <= 0xDF) {
            tail(1);
            p_ += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tail(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF);
            tail(2);
            p_ += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF);
            tail(2);
            tail(3);
            p_ += 4;
        } else {
            throw NotPlain{};
        }
    }

    unsigned hex4() {
        if (end_ - p_ < 4) throw NotPlain{};
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else throw NotPlain{};
        }
        return value;
    }

    // The code point of a \u escape (the "\u" consumed), a surrogate pair joined, as UTF-8.
    void codePoint(std::string& out) {
        unsigned cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) throw NotPlain{};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') throw NotPlain{};
            p_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw NotPlain{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    const char* p_;
    const char* end_;
    std::string scratch_;
};

std::string readString(Reader& r) {
    std::string s;
    r.string(s);
    return s;
}

std::vector<std::string> readStrings(Reader& r) {
    std::vector<std::string> out;
    if (r.open('[', ']')) return out;
    do out.push_back(readString(r));
    while (r.more(']'));
    return out;
}

Date readDate(Reader& r, std::string& scratch) {
    r.string(scratch);
    const auto date = IsoDate::parseSeconds(scratch);
    if (!date) throw NotPlain{};
    return *date;
}

ChunkReference readChunk(Reader& r) {
    ChunkReference chunk;
    SeenKeys seen;
    if (r.open('{', '}')) throw NotPlain{};
    do {
        const std::string_view k = r.key();
        if (k == "sha256") {
            seen.mark(0);
            r.string(chunk.sha256);
        } else if (k == "plainSize") {
            seen.mark(1);
            chunk.plainSize = r.signedInteger();
        } else if (k == "storedSize") {
            seen.mark(2);
            chunk.storedSize = r.signedInteger();
        } else {
            throw NotPlain{};
        }
    } while (r.more('}'));
    if (!seen.has(0) || !seen.has(1) || !seen.has(2)) throw NotPlain{};
    return chunk;
}

void readChunks(Reader& r, std::vector<ChunkReference>& out) {
    if (r.open('[', ']')) return;
    do out.push_back(readChunk(r));
    while (r.more(']'));
}

std::uint32_t readID(Reader& r) {
    const std::uint64_t id = r.unsignedInteger();
    if (id > std::numeric_limits<std::uint32_t>::max()) throw NotPlain{};
    return std::uint32_t(id);
}

std::string readBase64(Reader& r, std::string& scratch) {
    r.string(scratch);
    const auto bytes = base64DecodeStrict(scratch);
    if (!bytes) throw NotPlain{};
    return std::string(bytes->begin(), bytes->end());
}

void readRecord(Reader& r, BackupFileRecord& record, std::string& scratch) {
    record = BackupFileRecord{};
    SeenKeys seen;
    std::uint64_t nanoseconds = 0;
    if (r.open('{', '}')) throw NotPlain{};
    do {
        const std::string_view k = r.key();
        if (k == "chunks") {
            seen.mark(0);
            readChunks(r, record.chunks);
        } else if (k == "extendedAttributes") {
            seen.mark(1);
            std::map<std::string, std::string> values;
            if (!r.open('{', '}')) {
                do {
                    std::string name = readString(r);
                    r.expect(':');
                    if (!values.emplace(std::move(name), readString(r)).second) throw NotPlain{};
                } while (r.more('}'));
            }
            record.extendedAttributes = std::move(values);
        } else if (k == "inode") {
            seen.mark(2);
            record.inode = r.unsignedInteger();
        } else if (k == "kind") {
            seen.mark(3);
            r.string(scratch);
            const auto kind = backupEntryKindFromRawValue(scratch);
            if (!kind) throw NotPlain{};
            record.kind = *kind;
        } else if (k == "modifiedAt") {
            seen.mark(4);
            record.modifiedAt = readDate(r, scratch);
        } else if (k == "posixPermissions") {
            seen.mark(5);
            record.posixPermissions = r.signedInteger();
        } else if (k == "relativePath") {
            seen.mark(6);
            r.string(record.relativePath);
        } else if (k == "sha256") {
            seen.mark(7);
            r.string(record.sha256);
        } else if (k == "sizeBytes") {
            seen.mark(8);
            record.sizeBytes = r.signedInteger();
        } else if (k == "sourceRootIndex") {
            seen.mark(9);
            record.sourceRootIndex = r.signedInteger();
        } else if (k == "symlinkTarget") {
            seen.mark(10);
            record.symlinkTarget = readString(r);
        } else if (k == "modifiedAtNanoseconds") {
            seen.mark(11);
            nanoseconds = r.unsignedInteger();
            if (nanoseconds > std::uint64_t(BackupFileRecord::maxSubsecondNanoseconds)) throw NotPlain{};
        } else if (k == "ownerID") {
            seen.mark(12);
            record.ownerID = readID(r);
        } else if (k == "groupID") {
            seen.mark(13);
            record.groupID = readID(r);
        } else if (k == "relativePathBase64") {
            seen.mark(14);
            record.relativePathBytes = readBase64(r, scratch);
        } else if (k == "symlinkTargetBase64") {
            seen.mark(15);
            record.symlinkTargetBytes = readBase64(r, scratch);
        } else {
            throw NotPlain{};
        }
    } while (r.more('}'));
    if (!seen.has(3) || !seen.has(4) || !seen.has(6)) throw NotPlain{};
    record.modifiedAt += std::chrono::nanoseconds(nanoseconds);
}

// The keys met in one object, any key at all: a repeated one is refused, as the full decode keeps
// only its last value, which a reading that gathers as it goes would not. The few keys of a record
// are compared in place; an object with many more goes on in a set.
class KeysMet {
public:
    void add(std::string_view k) {
        if (std::find(first_.begin(), first_.begin() + std::ptrdiff_t(count_), k) != first_.begin() + std::ptrdiff_t(count_))
            throw NotPlain{};
        if (count_ < first_.size()) {
            first_[count_++] = k;
        } else if (!more_.insert(k).second) {
            throw NotPlain{};
        }
    }

private:
    std::array<std::string_view, 16> first_;
    std::size_t count_ = 0;
    std::unordered_set<std::string_view> more_;
};

// A record of which only the chunk references are read; every other value is checked and skipped.
void readRecordChunks(Reader& r, std::vector<ChunkReference>& out) {
    if (r.open('{', '}')) return;
    KeysMet keys;
    do {
        const std::string_view k = r.key();
        keys.add(k);
        if (k == "chunks")
            readChunks(r, out);
        else
            r.skipValue();
    } while (r.more('}'));
}

// The elements of a list, each read by `element` (the reader before it).
template <class ReadElement>
void readList(Reader& r, ReadElement&& element) {
    if (r.open('[', ']')) return;
    do element();
    while (r.more(']'));
}

// The manifest object; `files` reads the "files" list (the reader before its opening bracket).
template <class ReadFiles>
void readManifest(Reader& r, BackupSnapshotManifest& m, ReadFiles&& files) {
    m = BackupSnapshotManifest{};
    m.hostName.clear();  // a manifest without one has none (not this computer's)
    SeenKeys seen;
    std::string scratch;
    if (r.open('{', '}')) throw NotPlain{};
    do {
        const std::string_view k = r.key();
        if (k == "apfsSnapshotName") {
            seen.mark(0);
            m.apfsSnapshotName = readString(r);
        } else if (k == "compression") {
            seen.mark(1);
            r.string(scratch);
            const auto compression = backupCompressionKindFromRawValue(scratch);
            if (!compression) throw NotPlain{};
            m.compression = *compression;
        } else if (k == "createdAt") {
            seen.mark(2);
            m.createdAt = readDate(r, scratch);
        } else if (k == "durationSeconds") {
            seen.mark(3);
            m.durationSeconds = r.number();
        } else if (k == "encryptionEnabled") {
            seen.mark(4);
            m.encryptionEnabled = r.boolean();
        } else if (k == "files") {
            seen.mark(5);
            files();
        } else if (k == "hostName") {
            seen.mark(6);
            r.string(m.hostName);
        } else if (k == "id") {
            seen.mark(7);
            r.string(m.id);
        } else if (k == "isPinned") {
            seen.mark(8);
            m.isPinned = r.boolean();
        } else if (k == "macOSVersion") {
            seen.mark(9);
            r.string(m.macOSVersion);
        } else if (k == "newChunksCount") {
            seen.mark(10);
            m.newChunksCount = r.signedInteger();
        } else if (k == "newlyStoredBytes") {
            seen.mark(11);
            m.newlyStoredBytes = r.signedInteger();
        } else if (k == "note") {
            seen.mark(12);
            r.string(m.note);
        } else if (k == "parentSnapshotID") {
            seen.mark(13);
            m.parentSnapshotID = readString(r);
        } else if (k == "planID") {
            seen.mark(14);
            r.string(scratch);
            const auto id = Uuid::parse(scratch);
            if (!id) throw NotPlain{};
            m.planID = *id;
        } else if (k == "planName") {
            seen.mark(15);
            r.string(m.planName);
        } else if (k == "reusedChunksCount") {
            seen.mark(16);
            m.reusedChunksCount = r.signedInteger();
        } else if (k == "sourcePaths") {
            seen.mark(17);
            m.sourcePaths = readStrings(r);
        } else if (k == "sourceRootNames") {
            seen.mark(18);
            m.sourceRootNames = readStrings(r);
        } else if (k == "totalDirectoryCount") {
            seen.mark(19);
            m.totalDirectoryCount = r.signedInteger();
        } else if (k == "totalFileCount") {
            seen.mark(20);
            m.totalFileCount = r.signedInteger();
        } else if (k == "totalLogicalBytes") {
            seen.mark(21);
            m.totalLogicalBytes = r.signedInteger();
        } else if (k == "warnings") {
            seen.mark(22);
            m.warnings = readStrings(r);
        } else {
            throw NotPlain{};
        }
    } while (r.more('}'));
    r.atEnd();
    if (!seen.has(2) || !seen.has(7) || !seen.has(14) || !seen.has(15)) throw NotPlain{};
}

// Reads the records of a large "files" list a range per thread, into `files`; false, with `r`
// where it was and `files` as it was, when the ranges do not join into the list exactly.
//
// Ranges start at ',{"chunks":', where the writer starts every record but the first. Such a
// place need not start a record in text from elsewhere, so each range must end, after a comma,
// exactly where the next one starts, and only the last one at the list's end: the ranges then
// read the records the one-pass reading reads, in its order, from the same places.
bool readRecordsOnThreads(Reader& r, std::string_view text, std::vector<BackupFileRecord>& files) {
    constexpr std::size_t bytesPerThread = std::size_t(512) << 10;
    const char* const textEnd = text.data() + text.size();
    const std::size_t threads =
        std::min<std::size_t>(platform::usableProcessors(),
                              std::size_t(textEnd - r.position()) / bytesPerThread);
    if (threads < 2) return false;
    const char* const listStart = r.position();
    r.whitespace();
    if (r.position() == textEnd || *r.position() != '[') {
        r.moveTo(listStart);
        return false;
    }
    const char* const first = r.position() + 1;
    constexpr std::string_view recordStart = ",{\"chunks\":";
    std::vector<const char*> starts{first};
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t from = std::size_t(first - text.data()) + std::size_t(textEnd - first) * t / threads;
        const std::size_t at = text.find(recordStart, std::max(from, std::size_t(starts.back() - text.data())));
        if (at == std::string_view::npos) break;
        starts.push_back(text.data() + at + 1);
    }
    if (starts.size() < 2) {
        r.moveTo(listStart);
        return false;
    }

    struct Range {
        std::vector<BackupFileRecord> records;
        const char* end = nullptr;  // past the list's closing bracket (the last range only)
        bool joined = false;
    };
    std::vector<Range> ranges(starts.size());
    const auto work = [&](std::size_t i) {
        Range& range = ranges[i];
        const bool last = i + 1 == starts.size();
        const char* const next = last ? nullptr : starts[i + 1];
        try {
            Reader sub(std::string_view(starts[i], std::size_t(textEnd - starts[i])));
            std::string scratch;
            range.records.reserve(std::size_t((last ? textEnd : next) - starts[i]) / 100);
            if (i == 0 && sub.open('[', ']')) return;  // an empty list has no second range
            for (;;) {
                readRecord(sub, range.records.emplace_back(), scratch);
                if (!sub.more(']')) {
                    range.end = sub.position();
                    range.joined = last;
                    return;
                }
                if (!last) {
                    sub.whitespace();
                    if (sub.position() >= next) {
                        range.joined = sub.position() == next;
                        return;
                    }
                }
            }
        } catch (...) {
            // NotPlain, or out of memory: the one-pass reading decides.
        }
    };
    // The first range starts at the list's bracket, so that its reading is the one-pass one's.
    starts[0] = first - 1;
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t i = 1; i < starts.size(); ++i) helpers.emplace_back(work, i);
        } catch (const std::system_error&) {
            helpers.clear();
            r.moveTo(listStart);
            return false;
        }
        work(0);
    }
    for (const Range& range : ranges) {
        if (!range.joined) {
            r.moveTo(listStart);
            return false;
        }
    }
    std::size_t count = files.size();
    for (const Range& range : ranges) count += range.records.size();
    if (files.capacity() < count) files.reserve(count);
    for (Range& range : ranges) std::move(range.records.begin(), range.records.end(), std::back_inserter(files));
    r.moveTo(ranges.back().end);
    return true;
}

}  // namespace

std::optional<BackupSnapshotManifest> read(std::string_view jsonText) {
    BackupSnapshotManifest m;
    std::vector<BackupFileRecord> files;
    // A record as written takes some 150 bytes of text at least, most 300 and more: room for one
    // per 100 bytes avoids regrowth, and the room no record fills is never touched, so it costs
    // address space, not memory. Trimming it would move every record once more.
    files.reserve(jsonText.size() / 100);
    try {
        Reader r(jsonText);
        std::string scratch;
        readManifest(r, m, [&] {
            if (readRecordsOnThreads(r, jsonText, files)) return;
            readList(r, [&] { readRecord(r, files.emplace_back(), scratch); });
        });
    } catch (const NotPlain&) {
        return std::nullopt;
    }
    m.files = std::move(files);
    return m;
}

bool stream(std::string_view jsonText, BackupSnapshotManifest& header,
            const std::function<void(BackupFileRecord& record)>& visit) {
    try {
        Reader r(jsonText);
        std::string scratch;
        BackupFileRecord record;
        readManifest(r, header, [&] {
            readList(r, [&] {
                readRecord(r, record, scratch);
                visit(record);
            });
        });
        return true;
    } catch (const NotPlain&) {
        return false;
    }
}

std::optional<BackupSnapshotManifest> readSummary(std::string_view jsonText) {
    BackupSnapshotManifest m;
    std::vector<ChunkReference> chunks;
    try {
        Reader r(jsonText);
        readManifest(r, m, [&] { readList(r, [&] { readRecordChunks(r, chunks); }); });
    } catch (const NotPlain&) {
        return std::nullopt;
    }
    if (!chunks.empty()) {
        BackupFileRecord holder;
        holder.chunks = std::move(chunks);
        m.files.push_back(std::move(holder));
    }
    return m;
}

}  // namespace vael::SnapshotManifestReader

/*
 * Turns snapshot manifests into sealed vault objects and back. `seal` encodes the manifest as
 * compact JSON and passes the text to the vault's crypto; `open` and `openSummary` reverse that
 * under the object id derived from the same snapshot id, trying the specialised readers before the
 * general JSON parser. The encoder writes its keys by hand in byte order, so a new field must go
 * in at its sorted place. Long file lists are encoded on several threads, with the same text as a
 * single thread would give.
 */
#include "VaelBackupCore/Vault/SnapshotManifestCodec.hpp"

#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestReader.hpp"
#include "VaelBackupCore/Vault/SnapshotManifestSummary.hpp"
#include "VaelKit/Core/Base64.hpp"
#include "VaelKit/Core/Json.hpp"
#include "Platform/Processors.hpp"

#include <charconv>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vael::SnapshotManifestCodec {

namespace {

// The first byte from `p` on that is written escaped (a control character, '"', '\\' or '/'),
// `end` when there is none. Chunk ids and paths are long runs copied as they are, so they are
// scanned sixteen bytes at a time.
inline const char* escapedByte(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    // Bytes from 0x80 on are copied as they are: with the top bit flipped, a signed comparison
    // finds exactly the bytes below 0x20.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // The limit 0x20 flipped is 0xa0, or -96 as a signed byte. 0x1f becomes 0x9f (-97) and is
    // below it, 0x20 becomes -96 and is not, and 0xc3 becomes 0x43 (67) and is not.
    const __m128i below = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    // Loads only whole blocks of sixteen, so nothing past `end` is read; a shorter remainder is
    // left to the loop below.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmplt_epi8(_mm_xor_si128(v, flip), below)));
        // Bit i of the mask stands for byte i, so the lowest set bit is the earliest match: hits
        // at bytes 5 and 9 give 0x220, whose trailing zero count is 5. The count is undefined for
        // zero, hence the test first.
        if (const int mask = _mm_movemask_epi8(stop)) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    // Finishes the last bytes, or does the entire search where SSE2 is not available. Its test
    // must name the same bytes as the vector one, or the output would depend on the platform and
    // on a byte's position.
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\' || c == '/') break;
    }
    return p;
}

// Mirrors json::encodeCompact: keys in byte order (as the JSON object keeps them), "/" escaped,
// other control characters as lower-case \u00XX, every other byte (UTF-8 or not) copied as is.
class CompactWriter {
public:
    // The size is an estimate that spares reallocations; the text still grows past it when needed.
    explicit CompactWriter(std::size_t expectedSize) { out_.reserve(expectedSize); }

    // Moves the text out, so this is the last call to make on a writer.
    std::string take() { return std::move(out_); }

    // Nothing is escaped here: pass only JSON syntax or text that is already valid JSON, and send
    // other text through `string`.
    void raw(std::string_view text) { out_.append(text); }
    void raw(char c) { out_.push_back(c); }

    void string(std::string_view s) {
        out_.push_back('"');
        const char* p = s.data();
        const char* const end = p + s.size();
        for (;;) {
            // Each turn copies a plain run, then one escape. For a/b the run "a" is copied, the
            // slash is written as \/, and the run "b" reaches the end and stops the loop. An empty
            // string stops at once, leaving just the two quotes.
            const char* const run = escapedByte(p, end);
            out_.append(p, run);
            if (run == end) break;
            p = run + 1;
            const auto c = static_cast<unsigned char>(*run);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '/': out_ += "\\/"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append(escaped, sizeof escaped);
            }
            }
        }
        out_.push_back('"');
    }

    template <typename Integer>
    void integer(Integer value) {
        // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot
        // run out of room. to_chars writes no terminator; `result.ptr` marks the end.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, result.ptr);
    }

    void boolean(bool value) { out_ += value ? "true" : "false"; }

    // Written through `string`: its "/" is escaped, as the JSON library writes it.
    void base64(const std::string& bytes) {
        string(base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    }

    void strings(const std::vector<std::string>& values) {
        out_.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out_.push_back(',');
            string(values[i]);
        }
        out_.push_back(']');
    }

private:
    std::string out_;
};

void writeRecord(CompactWriter& w, const BackupFileRecord& r) {
    // "chunks" sorts first and is written even when the list is empty, which is why each later
    // key, optional or not, can start with its own comma.
    w.raw("{\"chunks\":[");
    for (std::size_t i = 0; i < r.chunks.size(); ++i) {
        const ChunkReference& c = r.chunks[i];
        w.raw(i ? ",{\"plainSize\":" : "{\"plainSize\":");
        w.integer(c.plainSize);
        w.raw(",\"sha256\":");
        w.string(c.sha256);
        w.raw(",\"storedSize\":");
        w.integer(c.storedSize);
        w.raw('}');
    }
    w.raw(']');
    // An attribute map that is set but empty is written as {}, while an unset one leaves the key
    // out, so the two remain distinct in the text.
    if (r.extendedAttributes) {
        w.raw(",\"extendedAttributes\":{");
        bool first = true;
        for (const auto& [name, value] : *r.extendedAttributes) {  // std::map: the same byte order
            if (!first) w.raw(',');
            first = false;
            w.string(name);
            w.raw(':');
            w.string(value);
        }
        w.raw('}');
    }
    if (r.groupID) {
        w.raw(",\"groupID\":");
        w.integer(*r.groupID);
    }
    w.raw(",\"inode\":");
    w.integer(r.inode);
    w.raw(",\"kind\":");
    w.string(rawValue(r.kind));
    w.raw(",\"modifiedAt\":");
    w.string(IsoDate::formatSeconds(r.modifiedAt));
    // The sub-second part has a key of its own, left out when it is zero.
    if (const auto nanoseconds = BackupFileRecord::subsecondNanoseconds(r.modifiedAt)) {
        w.raw(",\"modifiedAtNanoseconds\":");
        w.integer(nanoseconds);
    }
    if (r.ownerID) {
        w.raw(",\"ownerID\":");
        w.integer(*r.ownerID);
    }
    w.raw(",\"posixPermissions\":");
    w.integer(r.posixPermissions);
    w.raw(",\"relativePath\":");
    w.string(r.relativePath);
    if (r.relativePathBytes) {
        w.raw(",\"relativePathBase64\":");
        w.base64(*r.relativePathBytes);
    }
    w.raw(",\"sha256\":");
    w.string(r.sha256);
    w.raw(",\"sizeBytes\":");
    w.integer(r.sizeBytes);
    w.raw(",\"sourceRootIndex\":");
    w.integer(r.sourceRootIndex);
    if (r.symlinkTarget) {
        w.raw(",\"symlinkTarget\":");
        w.string(*r.symlinkTarget);
    }
    if (r.symlinkTargetBytes) {
        w.raw(",\"symlinkTargetBase64\":");
        w.base64(*r.symlinkTargetBytes);
    }
    w.raw('}');
}

std::size_t expectedRecordsSize(std::span<const BackupFileRecord> records) {
    std::size_t expected = 0;
    // A record with a 40-byte path and two chunks is estimated at 320 + 40 + 240 = 600 bytes. Long
    // attributes or link targets can exceed this, which costs a reallocation and nothing else.
    for (const auto& f : records) expected += 320 + f.relativePath.size() + f.chunks.size() * 120;
    return expected;
}

// The records, comma-separated, as one text. A large run's records are written a range per
// thread and joined: the manifest is encoded while the run waits for it, and the records are
// independent of each other.
void writeRecords(CompactWriter& w, std::span<const BackupFileRecord> records) {
    constexpr std::size_t recordsPerThread = 2048;
    // The division rounds down, so fewer than 4096 records stay on the calling thread, and 7000
    // records use at most three threads.
    const std::size_t threads =
        std::min<std::size_t>(platform::usableProcessors(), records.size() / recordsPerThread);
    if (threads < 2) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i) w.raw(',');
            writeRecord(w, records[i]);
        }
        return;
    }
    const auto range = [&](std::size_t t) {
        // Each range ends where the next begins, so no record is skipped or repeated. For 7000
        // records on three threads the bounds are 0, 2333, 4666 and 7000.
        const std::size_t begin = records.size() * t / threads;
        return records.subspan(begin, records.size() * (t + 1) / threads - begin);
    };
    // Sized before any thread starts and never resized, so each thread can fill its own slot
    // without a lock.
    std::vector<std::string> texts(threads);
    const auto work = [&](std::size_t t) {
        const auto part = range(t);
        CompactWriter partWriter(expectedRecordsSize(part));
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (i) partWriter.raw(',');
            writeRecord(partWriter, part[i]);
        }
        texts[t] = partWriter.take();
    };
    {
        // The inner scope matters: leaving it destroys the jthreads, which joins them, so each
        // text is complete before the joining below reads it. The calling thread encodes the first
        // range itself.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
        work(0);
    }
    // Joined in range order, which keeps the records in the manifest's order. No range is empty,
    // as there are at least 2048 records per thread, so a comma never stands without a record on
    // both sides.
    for (std::size_t t = 0; t < threads; ++t) {
        if (t) w.raw(',');
        w.raw(texts[t]);
    }
}

}  // namespace

std::string encode(const BackupSnapshotManifest& m) {
    CompactWriter w(1024 + expectedRecordsSize(m.files));
    w.raw('{');
    // The only optional key that sorts ahead of the ones always written, so it carries its comma
    // behind it; the others put theirs in front.
    if (m.apfsSnapshotName) {
        w.raw("\"apfsSnapshotName\":");
        w.string(*m.apfsSnapshotName);
        w.raw(',');
    }
    w.raw("\"compression\":");
    w.string(rawValue(m.compression));
    w.raw(",\"createdAt\":");
    w.string(IsoDate::formatSeconds(m.createdAt));
    // The one floating-point value keeps the JSON library's shortest round-trip formatting.
    w.raw(",\"durationSeconds\":");
    w.raw(Json(m.durationSeconds).dump());
    w.raw(",\"encryptionEnabled\":");
    w.boolean(m.encryptionEnabled);
    w.raw(",\"files\":[");
    writeRecords(w, m.files);
    w.raw("],\"hostName\":");
    w.string(m.hostName);
    w.raw(",\"id\":");
    w.string(m.id);
    w.raw(",\"isPinned\":");
    w.boolean(m.isPinned);
    w.raw(",\"macOSVersion\":");
    w.string(m.macOSVersion);
    w.raw(",\"newChunksCount\":");
    w.integer(m.newChunksCount);
    w.raw(",\"newlyStoredBytes\":");
    w.integer(m.newlyStoredBytes);
    w.raw(",\"note\":");
    w.string(m.note);
    if (m.parentSnapshotID) {
        w.raw(",\"parentSnapshotID\":");
        w.string(*m.parentSnapshotID);
    }
    w.raw(",\"planID\":");
    w.string(m.planID.string());
    w.raw(",\"planName\":");
    w.string(m.planName);
    w.raw(",\"reusedChunksCount\":");
    w.integer(m.reusedChunksCount);
    w.raw(",\"sourcePaths\":");
    w.strings(m.sourcePaths);
    w.raw(",\"sourceRootNames\":");
    w.strings(m.sourceRootNames);
    w.raw(",\"totalDirectoryCount\":");
    w.integer(m.totalDirectoryCount);
    w.raw(",\"totalFileCount\":");
    w.integer(m.totalFileCount);
    w.raw(",\"totalLogicalBytes\":");
    w.integer(m.totalLogicalBytes);
    w.raw(",\"warnings\":");
    w.strings(m.warnings);
    w.raw('}');
    return w.take();
}

BackupSnapshotManifest open(ByteView sealedData, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey) {
    const auto plain =
        BackupVaultCrypto::openObjectUncleared(sealedData, BackupVaultCrypto::snapshotObjectID(snapshotID), sessionKey);
    // A view into the buffer `plain` owns, not a copy: `plain` has to stay alive until parsing is
    // done.
    const std::string_view text(reinterpret_cast<const char*>(plain.data.get()), plain.size);
    // An empty result from the specialised reader is not an error yet: the general parser then
    // gets the same text.
    if (auto manifest = SnapshotManifestReader::read(text)) return std::move(*manifest);
    return BackupSnapshotManifest::fromJson(json::parse(text));
}

BackupSnapshotManifest openSummary(ByteView sealedData, const std::string& snapshotID,
                                   const BackupVaultSessionKey* sessionKey) {
    const auto plain =
        BackupVaultCrypto::openObjectUncleared(sealedData, BackupVaultCrypto::snapshotObjectID(snapshotID), sessionKey);
    const std::string_view text(reinterpret_cast<const char*>(plain.data.get()), plain.size);
    // Two summary readers are tried in turn. If neither gives a result, the manifest is parsed in
    // full as in `open`, so callers must not count on the file records being absent.
    if (auto summary = SnapshotManifestReader::readSummary(text)) return std::move(*summary);
    if (auto summary = readManifestSummary(text)) return std::move(*summary);
    return BackupSnapshotManifest::fromJson(json::parse(text));
}

Bytes seal(const BackupSnapshotManifest& manifest, const std::string& snapshotID, const BackupVaultSessionKey* sessionKey) {
    const std::string text = encode(manifest);
    // The manifest's own flag decides, not the presence of a key: a key passed along with an
    // unencrypted manifest is withheld. The LZFSE setting below applies to the manifest's text
    // whatever `manifest.compression` says, which is merely recorded as a field.
    const bool encrypt = manifest.encryptionEnabled;
    return BackupVaultCrypto::sealObject(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                         BackupVaultCrypto::snapshotObjectID(snapshotID), BackupCompressionKind::lzfse, "",
                                         encrypt ? sessionKey : nullptr, encrypt);
}

}  // namespace vael::SnapshotManifestCodec

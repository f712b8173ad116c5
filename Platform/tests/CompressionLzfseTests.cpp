#include "Platform/Compression/Lzfse.hpp"

#include "CompressionTestInputs.hpp"

#include <gtest/gtest.h>
#if VAEL_HAVE_REFERENCE_LZFSE
#include <lzfse.h>
#endif

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vael::test::codec;
using vael::platform::lzfseDecodeBuffer;
using vael::platform::lzfseEncodeBuffer;
using vael::platform::lzfseEncodeBufferThorough;

const std::array<std::string, 13> vectorNames{
    "empty-ish-1",   "text-256",    "text-1000",   "text-4095",     "text-4096",
    "text-70000",    "json-300000", "random-5000", "random-200000", "mixed-1048576",
    "zeros-1048576", "rows-300",    "rows-4200"};

Bytes encode(const Bytes& src, std::size_t extra = 4096) { return encodeWith(lzfseEncodeBuffer, src, extra); }
Decoded decode(const Bytes& stream, std::size_t capacity) {
    return decodeWith(lzfseDecodeBuffer, stream, capacity);
}

std::string magicOf(const Bytes& stream) {
    return stream.size() < 4 ? "" : std::string(stream.begin(), stream.begin() + 4);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void appendU32(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    putU32(b, b.size() - 4, v);
}
void appendMagic(Bytes& b, const char* magic) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(magic[i]));
}

Bytes rawBlock(const std::string& text) {
    Bytes b;
    appendMagic(b, "bvx-");
    appendU32(b, std::uint32_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes lzvnBlock(std::uint32_t rawBytes, const Bytes& payload) {
    Bytes b;
    appendMagic(b, "bvxn");
    appendU32(b, rawBytes);
    appendU32(b, std::uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

const Bytes lzvnEnd{0x06, 0, 0, 0, 0, 0, 0, 0};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes endOfStream() {
    Bytes b;
    appendMagic(b, "bvx$");
    return b;
}

// A "bvx1" block whose four tables each give all their states to one symbol, so that every step
// reads no bits: every literal is `literal`, every triple is (L, M, D) of the given symbols
// (L, M < 16 and D < 4 are their own symbols). Offsets of the fields are those of the layout.
struct V1Block {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint8_t literal = 'A';
    std::uint8_t l = 0, m = 0, d = 1;

    Bytes bytes() const {
        Bytes b(772 + 8, 0);
        std::memcpy(b.data(), "bvx1", 4);
        putU32(b, 4, rawBytes);
        putU32(b, 8, 8);
        putU32(b, 12, literals);
        putU32(b, 16, matches);
        putU32(b, 20, 0);  // literal payload: no bits
        putU32(b, 24, 8);  // LMD payload: the 8 zero bytes
        auto putU16 = [&](std::size_t at, std::uint16_t v) {
            b[at] = std::uint8_t(v);
            b[at + 1] = std::uint8_t(v >> 8);
        };
        putU16(50 + 2 * l, 64);
        putU16(90 + 2 * m, 64);
        putU16(130 + 2 * d, 256);
        putU16(258 + 2 * literal, 1024);
        return b;
    }
};

TEST(CompressionLzfseVectors, EveryReferenceStreamDecodesToItsInput) {
    for (const auto& name : vectorNames) {
        SCOPED_TRACE(name);
        const Bytes plain = readVector(name + ".bin");
        const Bytes stream = readVector(name + ".lzfse");
        const Decoded out = decode(stream, plain.size() + 1);
        EXPECT_EQ(out.result, plain.size());
        EXPECT_TRUE(out.bytes == plain);
    }
}

TEST(CompressionLzfseVectors, ThoroughEncoderWritesTheReferenceStreamByteForByte) {
    for (const auto& name : vectorNames) {
        SCOPED_TRACE(name);
        const Bytes plain = readVector(name + ".bin");
        const Bytes reference = readVector(name + ".lzfse");
        const Bytes stream = encodeWith(lzfseEncodeBufferThorough, plain, plain.size() + 4096);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(stream.size(), reference.size());
        EXPECT_TRUE(stream == reference);
        EXPECT_TRUE(decode(stream, plain.size()).bytes == plain);
    }
}

// The fast search gives up some matches for speed, but not much of the size.
TEST(CompressionLzfseVectors, FastEncoderComesCloseToTheReferenceStreamSize) {
    for (const auto& name : vectorNames) {
        SCOPED_TRACE(name);
        const Bytes plain = readVector(name + ".bin");
        const Bytes reference = readVector(name + ".lzfse");
        const Bytes stream = encode(plain, plain.size() + 4096);
        ASSERT_FALSE(stream.empty());
        EXPECT_LE(stream.size(), reference.size() + reference.size() / 10 + 16);
        EXPECT_TRUE(decode(stream, plain.size()).bytes == plain);
    }
}

// Decodes with the reference library as well, when the build has it.
void expectBothDecodersRestore(const Bytes& stream, const Bytes& plain) {
    const Decoded out = decode(stream, plain.size());
    EXPECT_EQ(out.result, plain.size());
    EXPECT_TRUE(out.bytes == plain);
#if VAEL_HAVE_REFERENCE_LZFSE
    if (plain.empty()) return;  // the reference reports an empty output as 0 like ours
    std::vector<std::uint8_t> scratch(lzfse_decode_scratch_size());
    Bytes back(plain.size() + 1);
    EXPECT_EQ(lzfse_decode_buffer(back.data(), back.size(), stream.data(), stream.size(), scratch.data()),
              plain.size());
    back.resize(plain.size());
    EXPECT_TRUE(back == plain);
#endif
}

// Random stretches, where the fast search steps over positions, alternating with copies of
// earlier bytes at every distance scale, which it must still find after a stretch.
Bytes mixedBytes(std::size_t n, std::uint32_t seed) {
    const Bytes noise = randomBytes(n, seed);
    const Bytes text = textBytes(n, seed + 1);
    Bytes b;
    std::size_t round = 0;
    while (b.size() < n) {
        const std::size_t stretch = 100 + (round * 7919) % 3000;
        b.insert(b.end(), noise.begin() + std::ptrdiff_t(b.size() % (n / 2)),
                 noise.begin() + std::ptrdiff_t(b.size() % (n / 2) + std::min(stretch, n / 2)));
        b.insert(b.end(), text.begin() + std::ptrdiff_t(round * 31 % (n / 2)),
                 text.begin() + std::ptrdiff_t(round * 31 % (n / 2) + stretch / 3));
        if (b.size() > 5000) {
            const std::size_t back = std::min(b.size() - 1, std::size_t(1) << (round % 18));
            const std::size_t from = b.size() - back;
            for (std::size_t i = 0; i < 20 + round % 300; ++i) b.push_back(b[from + i]);
        }
        ++round;
    }
    b.resize(n);
    return b;
}

// Both searches, over every kind of input at sizes around the stream form thresholds, the chunk
// sizes of a backup and the block limits (a block takes at most 39984 literals), each stream read
// back by our decoder and the reference decoder.
TEST(CompressionLzfseRoundTrip, BothSearchesOverKindsAndSizes) {
    struct Kind {
        const char* name;
        Bytes (*make)(std::size_t);
    };
    const Kind kinds[] = {
        {"random", [](std::size_t n) { return randomBytes(n, 21); }},
        {"text", [](std::size_t n) { return textBytes(n, 22); }},
        {"json", [](std::size_t n) { return jsonBytes(n, 23); }},
        {"records", [](std::size_t n) { return binaryBytes(n, 24); }},
        {"repetitive", [](std::size_t n) { return repetitiveBytes(n); }},
        {"zeros", [](std::size_t n) { return Bytes(n, 0); }},
        {"mixed", [](std::size_t n) { return mixedBytes(n, 25); }},
    };
    const std::size_t sizes[] = {4095, 4096, 4105, 16384, 39983, 39985, 40000, 65535,
                                 65536, 65545, 80001, 262144, 300007};
    for (const auto& kind : kinds) {
        for (const std::size_t size : sizes) {
            const Bytes input = kind.make(size);
            for (const auto coder : {lzfseEncodeBuffer, lzfseEncodeBufferThorough}) {
                SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size) +
                             (coder == lzfseEncodeBuffer ? " fast" : " thorough"));
                const Bytes stream = encodeWith(coder, input, input.size() / 16 + 4096);
                ASSERT_FALSE(stream.empty());
                if (size >= 4096) {
                    EXPECT_EQ(magicOf(stream), "bvx2");
                }
                expectBothDecodersRestore(stream, input);
            }
        }
    }
}

// A large input encoded a piece per thread is one stream both decoders read back whole: pieces
// cut through repeated text, a short rest joins the last piece and a longer one is a piece of its
// own, and an input that does not compress
// still comes back. Below two pieces, or on one thread, the stream is the plain encoder's.
TEST(CompressionLzfseRoundTrip, PiecesEncodedInParallelJoinIntoOneStream) {
    using vael::platform::lzfseEncodeBufferInPieces;
    using vael::platform::lzfsePieceBytes;
    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"json, two pieces", jsonBytes(2 * lzfsePieceBytes, 41)},
        {"mixed, two pieces and a byte", mixedBytes(2 * lzfsePieceBytes + 1, 42)},
        {"text, five and a half pieces", textBytes(5 * lzfsePieceBytes + lzfsePieceBytes / 2, 43)},
        {"json, three and a tenth pieces", jsonBytes(3 * lzfsePieceBytes + lzfsePieceBytes / 10, 47)},
        {"random", randomBytes(3 * lzfsePieceBytes, 44)},
    };
    const auto pieces = [](std::size_t threads) {
        return [threads](auto src, auto dst) { return lzfseEncodeBufferInPieces(src, dst, threads); };
    };
    for (const auto& [name, input] : cases) {
        for (const std::size_t threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(threads) + " threads");
            const Bytes stream = encodeWith(pieces(threads), input, input.size() / 16 + 4096);
            ASSERT_FALSE(stream.empty());
            expectBothDecodersRestore(stream, input);
            if (std::string(name) == "random") continue;
            const Bytes whole = encode(input, input.size() / 16 + 4096);
            EXPECT_EQ(magicOf(stream), "bvx2");
            EXPECT_LE(stream.size(), whole.size() + whole.size() / 20);
        }
    }
    const Bytes small = jsonBytes(2 * lzfsePieceBytes - 1, 45);
    const Bytes large = jsonBytes(3 * lzfsePieceBytes, 46);
    EXPECT_TRUE(encodeWith(pieces(8), small) == encode(small));
    EXPECT_TRUE(encodeWith(pieces(1), large) == encode(large));
}

// The fast search still finds what the thorough one finds on compressible inputs, to within a
// few percent of the size.
TEST(CompressionLzfseRoundTrip, FastSearchKeepsTheSizeClose) {
    const std::pair<const char*, Bytes> inputs[] = {
        {"text", textBytes(64 * 1024, 31)},
        {"json", jsonBytes(64 * 1024, 32)},
        {"records", binaryBytes(64 * 1024, 33)},
        {"mixed", mixedBytes(64 * 1024, 34)},
    };
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        const std::size_t fast = encode(input).size();
        const std::size_t thorough = encodeWith(lzfseEncodeBufferThorough, input).size();
        EXPECT_LT(fast, input.size() * 9 / 10);
        EXPECT_LE(fast, thorough + thorough / 10);
    }
}

TEST(CompressionLzfseRoundTrip, InputsOfEverySizeClassAndKind) {
    struct Case {
        const char* name;
        Bytes input;
        const char* firstBlock;
    };
    const Case cases[] = {
        {"empty", {}, "bvx-"},
        {"one byte", {0x42}, "bvx-"},
        {"seven bytes", textBytes(7), "bvx-"},
        {"255 text", textBytes(255), "bvxn"},
        {"256 text", textBytes(256), "bvxn"},
        {"300 random", randomBytes(300), "bvx-"},
        {"4095 text", textBytes(4095), "bvxn"},
        {"4096 text", textBytes(4096), "bvx2"},
        {"4096 zeros", Bytes(4096, 0), "bvx2"},
        {"200 KiB JSON", jsonBytes(200 * 1024), "bvx2"},
        {"300 KiB records", binaryBytes(300 * 1024), "bvx2"},
        {"1 MiB random", randomBytes(1 << 20), "bvx2"},
        {"1 MiB repetitive", repetitiveBytes(1 << 20), "bvx2"},
        {"3 MiB text", textBytes(3 << 20), "bvx2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = encode(c.input, c.input.size() + 4096 + c.input.size() / 16);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(magicOf(stream), c.firstBlock);
        const Decoded out = decode(stream, c.input.size());
        EXPECT_EQ(out.result, c.input.size());
        EXPECT_TRUE(out.bytes == c.input);
    }
    EXPECT_LT(encode(repetitiveBytes(1 << 20)).size(), 2000u);
}

TEST(CompressionLzfseEncode, TooSmallDestinationFallsBackToRawThenFails) {
    const Bytes random = randomBytes(100000);
    const Bytes full = encode(random, random.size());  // random data does not shrink
    ASSERT_EQ(magicOf(full), "bvx2");
    // Room for the raw form but not for the LZFSE blocks: stored raw.
    const Bytes raw = encode(random, 12);
    EXPECT_EQ(raw.size(), random.size() + 12);
    EXPECT_EQ(magicOf(raw), "bvx-");
    EXPECT_TRUE(decode(raw, random.size()).bytes == random);
    // Room for neither.
    EXPECT_TRUE(encodeWith(lzfseEncodeBuffer, random, 11).empty());

    const Bytes text = textBytes(20000);
    const Bytes packed = encode(text);
    Bytes exact(packed.size());
    EXPECT_EQ(lzfseEncodeBuffer(text, exact), packed.size());
    EXPECT_TRUE(exact == packed);
    Bytes tiny(11);
    EXPECT_EQ(lzfseEncodeBuffer(Bytes(3, 'x'), tiny), 0u);
}

// The encoder keeps its match history per thread between calls; what an earlier call left in it
// must never be taken for a match in a later input.
TEST(CompressionLzfseEncode, OutputDoesNotDependOnEarlierInputsOfTheThread) {
    const Bytes earlier = textBytes(300 * 1024, 7);
    // The same words and, in its second half, the earlier input's own bytes, so most of its
    // four-byte groups were seen by the earlier call.
    Bytes later = textBytes(150 * 1024, 8);
    later.insert(later.end(), earlier.begin() + 1000, earlier.begin() + 1000 + 150 * 1024);
    // Inputs under 4096 bytes take the LZVN encoder, which keeps a history table per thread too.
    const std::vector<Bytes> inputs{earlier,
                                    Bytes(earlier.begin(), earlier.begin() + 5000),
                                    later,
                                    jsonBytes(64 * 1024),
                                    Bytes(earlier.begin() + 200, earlier.begin() + 3200),
                                    Bytes(later.begin() + 100, later.begin() + 4000)};

    const auto encodeEachOnFreshThread = [&] {
        std::vector<Bytes> out;
        for (const auto& input : inputs) std::thread([&] { out.push_back(encode(input)); }).join();
        return out;
    };
    const std::vector<Bytes> fresh = encodeEachOnFreshThread();
    std::vector<Bytes> oneThread;
    std::thread([&] {
        for (int round = 0; round < 2; ++round)
            for (const auto& input : inputs) oneThread.push_back(encode(input));
    }).join();
    ASSERT_EQ(oneThread.size(), 2 * inputs.size());
    for (std::size_t i = 0; i < oneThread.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& input = inputs[i % inputs.size()];
        EXPECT_TRUE(oneThread[i] == fresh[i % inputs.size()]);
        EXPECT_TRUE(decode(oneThread[i], input.size()).bytes == input);
    }
}

// One stream per block type, with the bytes it decodes to.
std::vector<std::pair<std::string, std::pair<Bytes, Bytes>>> streamsOfEveryBlockType() {
    V1Block v1{.rawBytes = 12, .literals = 4, .matches = 1, .literal = 'A', .l = 4, .m = 8, .d = 1};
    return {
        {"raw",
         {rawBlock("hello, world") + endOfStream(),
          Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}}},
        {"lzvn", {readVector("rows-300.lzfse"), readVector("rows-300.bin")}},
        {"v2", {readVector("text-4096.lzfse"), readVector("text-4096.bin")}},
        {"v2 many blocks", {readVector("mixed-1048576.lzfse"), readVector("mixed-1048576.bin")}},
        {"v1", {v1.bytes() + endOfStream(), Bytes(12, 'A')}},
    };
}

TEST(CompressionLzfseDecode, SmallDestinationReceivesTheFirstBytes) {
    for (const auto& [name, pair] : streamsOfEveryBlockType()) {
        const auto& [stream, plain] = pair;
        for (const std::size_t capacity :
             {std::size_t(1), std::size_t(5), plain.size() / 2, plain.size() - 1}) {
            SCOPED_TRACE(name + " capacity " + std::to_string(capacity));
            const Decoded out = decode(stream, capacity);
            EXPECT_EQ(out.result, capacity);
            EXPECT_TRUE(out.bytes == prefix(plain, capacity));
        }
        EXPECT_EQ(decode(stream, 0).result, 0u);
    }
}

TEST(CompressionLzfseDecode, EveryTruncationGivesZero) {
    for (const auto& [name, pair] : streamsOfEveryBlockType()) {
        const auto& [stream, plain] = pair;
        // Long streams: every cut in the first and last 300 bytes and a spread in between.
        for (std::size_t cut = 0; cut < stream.size();
             cut += (cut < 300 || stream.size() - cut < 300) ? 1 : 997) {
            SCOPED_TRACE(name + " cut at " + std::to_string(cut));
            EXPECT_EQ(decode(prefix(stream, cut), plain.size() + 100).result, 0u);
        }
    }
}

TEST(CompressionLzfseDecode, EmptyOutputGivesZero) {
    EXPECT_EQ(decode(endOfStream(), 16).result, 0u);
    EXPECT_EQ(decode(rawBlock("") + endOfStream(), 16).result, 0u);
}

TEST(CompressionLzfseDecode, CorruptStreamsGiveZero) {
    const Bytes rows = readVector("rows-4200.lzfse");  // one v2 block: header 164 bytes, ends at 198
    auto rowsWith = [&](std::size_t at, std::uint8_t value) {
        Bytes b = rows;
        b[at] = value;
        return b;
    };
    const V1Block goodV1{.rawBytes = 12, .literals = 4, .matches = 1, .literal = 'A', .l = 4, .m = 8, .d = 1};
    auto v1With = [&](auto change) {
        V1Block v = goodV1;
        change(v);
        return v.bytes() + endOfStream();
    };
    auto v1Patched = [&](std::size_t at, std::uint16_t value) {
        Bytes b = goodV1.bytes() + endOfStream();
        b[at] = std::uint8_t(value);
        b[at + 1] = std::uint8_t(value >> 8);
        return b;
    };
    const auto lzvnStream = [](std::uint32_t rawBytes, const Bytes& payload) {
        return lzvnBlock(rawBytes, payload) + endOfStream();
    };

    const std::pair<const char*, Bytes> cases[] = {
        {"unknown magic", Bytes{'b', 'v', 'x', '3', 0, 0, 0, 0} + endOfStream()},
        {"no end marker", rawBlock("abc")},
        {"raw block longer than the input", Bytes{'b', 'v', 'x', '-', 9, 0, 0, 0, 'a', 'b'} + endOfStream()},
        {"v2 header size one byte short", rowsWith(24, 0xA3)},
        {"v2 header size one byte long", rowsWith(24, 0xA5)},
        {"v2 l_state beyond its 64 states", rowsWith(28, 0x7B)},
        {"v2 nonzero literal padding bits", rowsWith(15, 0x60)},
        {"v2 raw byte count not what the triples produce", rowsWith(4, 0x67)},
        {"v2 more triples than the LMD payload holds", rowsWith(13, 0xFF)},
        {"v1 literal table one state short", v1Patched(258 + 2 * 'A', 1023)},
        {"v1 literal table over its states", v1Patched(258 + 2 * 'B', 1)},
        {"v1 literal bits out of range", v1Patched(28, 8)},
        {"v1 literal count not a multiple of four", v1With([](V1Block& v) { v.literals = 5; })},
        {"v1 literals beyond the decoded ones", v1With([](V1Block& v) { v.literals = 0; })},
        {"v1 repeated distance in the first triple", v1With([](V1Block& v) { v.d = 0; })},
        {"v1 distance before the output",
         v1With([](V1Block& v) { v.l = 1, v.d = 3, v.m = 2, v.rawBytes = 3; })},
        {"v1 nonzero LMD padding bits",
         [&] {
             Bytes b = v1Patched(40, 0xFFFF);  // lmd_bits = -1 ...
             b[42] = b[43] = 0xFF;
             b[772 + 7] = 0x80;  // ... over a last byte whose top bit is set
             return b;
         }()},
        {"lzvn undefined opcode", lzvnStream(1, Bytes{0xE1, 'a', 0x70} + lzvnEnd)},
        {"lzvn match before any distance", lzvnStream(4, Bytes{0xE1, 'a', 0xF3} + lzvnEnd)},
        {"lzvn distance beyond the output", lzvnStream(4, Bytes{0x00, 0x05, 0xE1, 'a'} + lzvnEnd)},
        {"lzvn distance zero", lzvnStream(4, Bytes{0x40, 0x00, 'a'} + lzvnEnd)},
        {"lzvn literal running past the payload", lzvnStream(3, Bytes{0xE3, 'a', 'b'})},
        {"lzvn without end instruction", lzvnStream(1, Bytes{0xE1, 'a'})},
        {"lzvn bytes after end instruction", lzvnStream(1, Bytes{0xE1, 'a'} + lzvnEnd + Bytes{0})},
        {"lzvn fewer bytes than announced", lzvnStream(2, Bytes{0xE1, 'a'} + lzvnEnd)},
        {"lzvn more bytes than announced", lzvnStream(1, Bytes{0xE2, 'a', 'b'} + lzvnEnd)},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decode(stream, 10000).result, 0u);
    }
    // The unchanged fixtures decode, so each case above fails for the reason it names.
    EXPECT_EQ(decode(rows, 10000).result, 4200u);
    EXPECT_TRUE(decode(goodV1.bytes() + endOfStream(), 100).bytes == Bytes(12, 'A'));
    EXPECT_TRUE(decode(lzvnStream(1, Bytes{0xE1, 'a'} + lzvnEnd), 100).bytes == Bytes{'a'});
}

TEST(CompressionLzfseDecode, ArbitraryDamageNeverWritesPastTheDestination) {
    for (const char* name : {"rows-300.lzfse", "rows-4200.lzfse", "text-4096.lzfse"}) {
        const Bytes stream = readVector(name);
        for (std::size_t at = 0; at < stream.size(); ++at) {
            for (const std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
                Bytes damaged = stream;
                damaged[at] ^= mask;
                for (const std::size_t capacity : {std::size_t(100), std::size_t(5000)}) {
                    SCOPED_TRACE(std::string(name) + " byte " + std::to_string(at));
                    decode(damaged, capacity);  // checks the guard bytes and the result bound
                }
            }
        }
    }
}

// Matches copy in wide pieces, and a distance below the piece size repeats a pattern: every short
// distance, with lengths around the piece sizes, in both LZVN (under 4096 bytes) and LZFSE blocks;
// decoded whole and into destinations cut anywhere in the last 40 bytes, where the decoder must
// switch to exact copies.
TEST(CompressionLzfseDecode, RepeatedPatternsOfEveryShortDistance) {
    const Bytes noise = randomBytes(1 << 16, 9);
    std::size_t at = 0;
    auto appendNoise = [&](Bytes& b, std::size_t n) {
        b.insert(b.end(), noise.begin() + std::ptrdiff_t(at), noise.begin() + std::ptrdiff_t(at + n));
        at = (at + n) % (noise.size() / 2);
    };
    auto appendRepeat = [](Bytes& b, std::size_t distance, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) b.push_back(b[b.size() - distance]);
    };
    Bytes large;
    for (std::size_t distance = 1; distance <= 40; ++distance) {
        Bytes small;
        for (const std::size_t length : {4, 7, 15, 16, 17, 31, 32, 33, 48, 100, 271, 300}) {
            appendNoise(small, distance + 3);
            appendRepeat(small, distance, length);
            appendNoise(large, distance + 3);
            appendRepeat(large, distance, length * 3);
        }
        ASSERT_LT(small.size(), 4096u);
        const Bytes stream = encode(small);
        ASSERT_EQ(magicOf(stream), "bvxn") << "distance " << distance;
        SCOPED_TRACE("lzvn, distance " + std::to_string(distance));
        EXPECT_TRUE(decode(stream, small.size()).bytes == small);
        for (std::size_t cut = 1; cut <= 40; ++cut) {
            EXPECT_TRUE(decode(stream, small.size() - cut).bytes == prefix(small, small.size() - cut));
        }
    }
    const Bytes stream = encode(large);
    ASSERT_EQ(magicOf(stream), "bvx2");
    EXPECT_TRUE(decode(stream, large.size()).bytes == large);
    for (std::size_t cut = 1; cut <= 40; ++cut) {
        SCOPED_TRACE("lzfse, cut " + std::to_string(cut));
        EXPECT_TRUE(decode(stream, large.size() - cut).bytes == prefix(large, large.size() - cut));
    }
}

TEST(CompressionLzfseDecode, MatchesReachIntoEarlierBlocks) {
    // An LZVN block and a v1 block whose first matches copy from the raw block before them.
    const Bytes lzvnFromRaw =
        rawBlock("abcdefgh") +
        lzvnBlock(12, Bytes{0x38, 0x08, 0xE2, 'x', 'y'} + lzvnEnd) +  // M = 10 from D = 8
        endOfStream();
    const std::string expected = "abcdefghabcdefghabxy";
    EXPECT_TRUE(decode(lzvnFromRaw, 100).bytes == Bytes(expected.begin(), expected.end()));

    const V1Block v1{.rawBytes = 6, .literals = 0, .matches = 2, .literal = 'A', .l = 0, .m = 3, .d = 2};
    const Bytes v1FromRaw = rawBlock("xy") + v1.bytes() + endOfStream();
    EXPECT_TRUE(decode(v1FromRaw, 100).bytes == (Bytes{'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y'}));

    // The multi-block reference vector uses distances across its block boundaries.
    const Bytes mixed = readVector("mixed-1048576.bin");
    EXPECT_TRUE(decode(readVector("mixed-1048576.lzfse"), mixed.size()).bytes == mixed);
}

}  // namespace

// Decoding on threads must give exactly what the one-pass decoder gives, byte for byte and in its
// result, whatever the stream: pieces written on threads, one encoder's stream, a block at a piece
// boundary that copies from the piece before it, damage inside a later piece, a missing end, and
// destinations that the output just fits, just overflows or leaves room in.
TEST(CompressionLzfseDecode, OnThreadsGivesExactlyTheOnePassResult) {
    using vael::platform::lzfseDecodeBufferOnThreads;
    using vael::platform::lzfseEncodeBufferInPieces;
    using vael::platform::lzfsePieceBytes;
    const auto inPieces = [](const Bytes& input) {
        return encodeWith([](auto src, auto dst) { return lzfseEncodeBufferInPieces(src, dst, 4); }, input,
                          input.size() / 16 + 4096);
    };
    const Bytes text = textBytes(5 * lzfsePieceBytes + lzfsePieceBytes / 2, 51);
    const Bytes mixed = mixedBytes(3 * lzfsePieceBytes + 17, 52);
    const Bytes textStream = inPieces(text);
    Bytes damaged = textStream;
    damaged[damaged.size() * 3 / 4] ^= 0x40;
    // The fourth piece's first block is where the first three pieces' own streams end.
    std::size_t fourthPiece = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Bytes piece(text.begin() + std::ptrdiff_t(i * lzfsePieceBytes),
                          text.begin() + std::ptrdiff_t((i + 1) * lzfsePieceBytes));
        fourthPiece += encode(piece, piece.size() / 16 + 4096).size() - 4;
    }
    Bytes unknownBlock = textStream;
    ASSERT_EQ(magicOf(Bytes(unknownBlock.begin() + std::ptrdiff_t(fourthPiece), unknownBlock.end())), "bvx2");
    unknownBlock[fourthPiece + 3] = '9';
    // A header the walk over the blocks takes but the decoder refuses: an L state out of range.
    Bytes badState = textStream;
    badState[fourthPiece + 28] = 0xFF;
    badState[fourthPiece + 29] |= 0x03;
    const Bytes truncated(textStream.begin(), textStream.end() - 4);
    const V1Block copyBack{.rawBytes = 6, .literals = 0, .matches = 2, .literal = 'A', .l = 0, .m = 3, .d = 2};
    Bytes pattern(lzfsePieceBytes);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = std::uint8_t('a' + i % 2);
    const Bytes acrossBoundary =
        rawBlock(std::string(pattern.begin(), pattern.end())) + copyBack.bytes() + endOfStream();

    struct Case {
        const char* name;
        Bytes stream;
        std::size_t plainSize;
    };
    const Case cases[] = {
        {"text in pieces", textStream, text.size()},
        {"mixed in pieces", inPieces(mixed), mixed.size()},
        {"one encoder's stream", encode(text, text.size() / 16 + 4096), text.size()},
        {"copy across a piece boundary", acrossBoundary, lzfsePieceBytes + 6},
        {"damage in a later piece", damaged, text.size()},
        {"an unknown block in a later piece", unknownBlock, text.size()},
        {"a refused block header in a later piece", badState, text.size()},
        {"no end marker", truncated, text.size()},
    };
    for (const auto& c : cases) {
        for (const std::size_t capacity : {c.plainSize - 1, c.plainSize, c.plainSize + 1, c.plainSize + 4096}) {
            for (const std::size_t threads : {2u, 8u}) {
                SCOPED_TRACE(std::string(c.name) + ", room for " + std::to_string(capacity) + " on " +
                             std::to_string(threads) + " threads");
                const Decoded onePass = decode(c.stream, capacity);
                const Decoded onThreads = decodeWith(
                    [threads](auto src, auto dst) { return lzfseDecodeBufferOnThreads(src, dst, threads); }, c.stream,
                    capacity);
                EXPECT_EQ(onThreads.result, onePass.result);
                EXPECT_TRUE(onThreads.bytes == onePass.bytes);
            }
        }
    }
    EXPECT_TRUE(decodeWith([](auto src, auto dst) { return lzfseDecodeBufferOnThreads(src, dst, 8); }, textStream,
                           text.size() + 1)
                    .bytes == text);
    Bytes acrossExpected = pattern;
    acrossExpected.insert(acrossExpected.end(), {'a', 'b', 'a', 'b', 'a', 'b'});
    EXPECT_TRUE(decodeWith([](auto src, auto dst) { return lzfseDecodeBufferOnThreads(src, dst, 8); },
                           acrossBoundary, acrossExpected.size() + 1)
                    .bytes == acrossExpected);
    EXPECT_EQ(decode(unknownBlock, text.size() + 1).result, 0u);
    EXPECT_EQ(decode(badState, text.size() + 1).result, 0u);
}

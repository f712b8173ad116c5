/*
 * Checks lz4EncodeBuffer and lz4DecodeBuffer through the guarded helpers encode and decode. Round
 * trips use the project's own encoder, while StreamBuilder frames blocks compressed directly by
 * liblz4, so the decoder also meets chained history and raw blocks in known places. The contract
 * tested is that encoding returns the stream size, or 0 when it does not fit. Decoding returns the
 * bytes written, which is a plain prefix for a short destination, and 0 for a malformed stream.
 */
#include "Platform/Compression/Lz4Frame.hpp"

#include "CompressionTestInputs.hpp"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <string>

namespace {

using namespace vael::test::codec;
using vael::platform::lz4DecodeBuffer;
using vael::platform::lz4EncodeBuffer;

Bytes encode(const Bytes& src, std::size_t extra = 4096) { return encodeWith(lz4EncodeBuffer, src, extra); }
Decoded decode(const Bytes& stream, std::size_t capacity) {
    return decodeWith(lz4DecodeBuffer, stream, capacity);
}

// Writes the least significant byte first, so 500 (0x1F4) becomes F4 01 00 00.
void appendU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// Builds streams block by block. A compressed block may refer to anything in the 64 KiB of
// output before it, raw blocks included, as the decoder sees one contiguous output.
class StreamBuilder {
public:
    // The data goes into plain_ before any pointer is taken, since the insert may reallocate. It
    // also puts the history directly in front of the bytes to compress, as liblz4 then sees them.
    StreamBuilder& compressed(const Bytes& data) {
        const std::size_t offset = plain_.size();
        plain_.insert(plain_.end(), data.begin(), data.end());
        // The first block has offset 0 and thus an empty dictionary; later ones get at most the
        // last 64 KiB.
        const std::size_t dictSize = std::min<std::size_t>(offset, 64 * 1024);
        LZ4_stream_t state;
        LZ4_initStream(&state, sizeof state);
        LZ4_loadDict(&state, reinterpret_cast<const char*>(plain_.data() + offset - dictSize), int(dictSize));
        // A buffer of the bound size means compression cannot run out of room, so n is a real
        // block length and not 0.
        std::string block(std::size_t(LZ4_compressBound(int(data.size()))), '\0');
        const int n =
            LZ4_compress_fast_continue(&state, reinterpret_cast<const char*>(plain_.data() + offset),
                                       block.data(), int(data.size()), int(block.size()), 1);
        // A compressed block has a 12-byte header: magic, decoded size, encoded size.
        stream_.insert(stream_.end(), {'b', 'v', '4', '1'});
        appendU32(stream_, std::uint32_t(data.size()));
        appendU32(stream_, std::uint32_t(n));
        stream_.insert(stream_.end(), block.begin(), block.begin() + n);
        return *this;
    }

    StreamBuilder& raw(const Bytes& data) {
        plain_.insert(plain_.end(), data.begin(), data.end());
        // A raw block needs only one size, which makes its header 8 bytes.
        stream_.insert(stream_.end(), {'b', 'v', '4', '-'});
        appendU32(stream_, std::uint32_t(data.size()));
        stream_.insert(stream_.end(), data.begin(), data.end());
        return *this;
    }

    // Adds the end marker to a copy, so the builder stays usable and plain() still matches.
    Bytes finish() {
        Bytes s = stream_;
        s.insert(s.end(), {'b', 'v', '4', '$'});
        return s;
    }
    const Bytes& plain() const { return plain_; }

private:
    Bytes plain_;
    Bytes stream_;
};

// A stream whose later blocks only make sense with the earlier output: repeated text split over
// compressed blocks, with a raw block in between.
StreamBuilder chainedStream() {
    // The output is 10000 + 500 + 30000 + 10000 = 50500 bytes. The third block begins with a copy
    // of the first from 10500 back, across the raw block, and the last finds its text 30000 back,
    // both within the 64 KiB window.
    const Bytes text = textBytes(30000, 9);
    const Bytes head(text.begin(), text.begin() + 10000);
    StreamBuilder b;
    b.compressed(head).raw(randomBytes(500, 5)).compressed(text).compressed(head);
    return b;
}

TEST(CompressionLz4FrameRoundTrip, InputsOfEverySizeClassAndKind) {
    struct Case {
        const char* name;
        Bytes input;
        const char* firstBlock;
    };
    const Case cases[] = {
        {"empty", {}, "bv4$"},
        {"one byte", {0x42}, "bv4-"},
        {"255 text", textBytes(255), "bv41"},
        {"256 text", textBytes(256), "bv41"},
        {"4095 text", textBytes(4095), "bv41"},
        {"4096 text", textBytes(4096), "bv41"},
        {"200 KiB JSON", jsonBytes(200 * 1024), "bv41"},
        {"1 MiB random", randomBytes(1 << 20), "bv4-"},
        {"1 MiB repetitive", repetitiveBytes(1 << 20), "bv41"},
        {"3 MiB records and random",
         [] {
             Bytes b = binaryBytes(1500000);
             const Bytes r = randomBytes(1600000);
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         "bv41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Spare room grows with the input to cover framing of data that does not shrink: 1 MiB
        // gets 4096 + 16384 bytes.
        const Bytes stream = encode(c.input, 4096 + c.input.size() / 64);
        // Must stop the test here, because the next check reads four bytes of the stream.
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(std::string(stream.begin(), stream.begin() + 4), c.firstBlock);
        // The destination has exactly the plain size, so the decoder may not ask for slack.
        const Decoded out = decode(stream, c.input.size());
        EXPECT_EQ(out.result, c.input.size());
        EXPECT_TRUE(out.bytes == c.input);
    }
    EXPECT_LT(encode(repetitiveBytes(1 << 20)).size(), 10000u);
}

TEST(CompressionLz4FrameEncode, FailsWhenTheStreamDoesNotFit) {
    const Bytes text = textBytes(50000);
    const Bytes stream = encode(text);
    Bytes exact(stream.size());
    EXPECT_EQ(lz4EncodeBuffer(text, exact), stream.size());
    EXPECT_TRUE(exact == stream);
    Bytes short1(stream.size() - 1);
    EXPECT_EQ(lz4EncodeBuffer(text, short1), 0u);
    // Even an empty input needs four bytes for the end marker.
    Bytes none;
    EXPECT_EQ(lz4EncodeBuffer(Bytes{}, none), 0u);
    const Bytes random = randomBytes(3000);
    // Stored raw, the input takes an 8-byte header, its 3000 bytes and the 4-byte end marker; 3011
    // is one short.
    Bytes rawMinusOne(random.size() + 12 - 1);
    EXPECT_EQ(lz4EncodeBuffer(random, rawMinusOne), 0u);
}

TEST(CompressionLz4FrameDecode, BlocksReferringToEarlierBlocksAndRawBlocks) {
    StreamBuilder b = chainedStream();
    const Bytes stream = b.finish();
    const Decoded out = decode(stream, b.plain().size());
    EXPECT_EQ(out.result, b.plain().size());
    EXPECT_TRUE(out.bytes == b.plain());
    // The last block is a copy of the first: it is tiny because it refers back.
    EXPECT_LT(stream.size(), b.plain().size() / 2);
}

TEST(CompressionLz4FrameDecode, SmallDestinationReceivesTheFirstBytes) {
    StreamBuilder b = chainedStream();
    const Bytes stream = b.finish();
    const Bytes& plain = b.plain();
    // Blocks end at 10000, 10500, 40500 and 50500. The capacities fall around the first boundary,
    // inside the raw block (10400), inside the third block (25000) and one byte before the end.
    for (const std::size_t capacity :
         {std::size_t(1), std::size_t(9999), std::size_t(10000), std::size_t(10001), std::size_t(10400),
          std::size_t(25000), plain.size() - 1}) {
        SCOPED_TRACE(capacity);
        const Decoded out = decode(stream, capacity);
        EXPECT_EQ(out.result, capacity);
        EXPECT_TRUE(out.bytes == prefix(plain, capacity));
    }
    EXPECT_EQ(decode(stream, 0).result, 0u);
}

TEST(CompressionLz4FrameDecode, MalformedBlockCutByTheDestinationGivesTheSamePrefix) {
    // A block that breaks the rules for its last sequence: liblz4 decodes it whole, but its partial
    // decoder produced other bytes near the end when asked for fewer.
    std::ifstream in(std::filesystem::path(VAEL_TEST_DATA_DIR) / "lz4" / "prefix-differs-when-cut.bv4",
                     std::ios::binary);
    // An unreadable file leaves the stream empty, which the size assertion below then catches.
    const Bytes stream{std::istreambuf_iterator<char>(in), {}};
    const Decoded full = decode(stream, 1 << 20);
    ASSERT_EQ(full.result, 20000u);
    for (std::size_t capacity = full.result - 20; capacity < full.result; ++capacity) {
        SCOPED_TRACE(capacity);
        const Decoded part = decode(stream, capacity);
        EXPECT_EQ(part.result, capacity);
        EXPECT_TRUE(part.bytes == prefix(full.bytes, capacity));
    }
}

TEST(CompressionLz4FrameDecode, TruncatedAndCorruptStreamsGiveZero) {
    StreamBuilder b = chainedStream();
    const Bytes stream = b.finish();
    // The last cuts lose only part of the end marker, and still must give 0. The ten spare bytes
    // keep the destination from filling, which would count as a successful short decode.
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(decode(prefix(stream, cut), b.plain().size() + 10).result, 0u);
    }

    // Offsets are in the first block's header: 0 to 3 magic, 4 to 7 decoded size, 8 to 11 encoded
    // size. The decoded size 10000 is 0x2710, so changing its low byte by one gives 10001 or 9999
    // without a carry.
    auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes s = stream;
        s[at] = value;
        return s;
    };
    const std::pair<const char*, Bytes> cases[] = {
        {"unknown magic", patched(3, '2')},
        {"decoded size larger than the block", patched(4, std::uint8_t(stream[4] + 1))},
        {"decoded size smaller than the block", patched(4, std::uint8_t(stream[4] - 1))},
        {"encoded size past the input", patched(11, 0x7F)},
        {"reference before the start of the output",
         [] {
             // One literal then a match of 4 bytes from 2 back: only 1 byte precedes it.
             Bytes s{'b', 'v', '4',  '1', 5,    0,    0,    0,    8,    0,
                     0,   0,   0x10, 'a', 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
             // Token 0x10 means one literal and a match length of 0 + 4, which add up to the 5
             // bytes announced.
             s.resize(12 + 8);
             s.insert(s.end(), {'b', 'v', '4', '$'});
             return s;
         }()},
    };
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decode(s, b.plain().size() + 10).result, 0u);
    }
}

TEST(CompressionLz4FrameDecode, ArbitraryDamageNeverWritesPastTheDestination) {
    StreamBuilder b = chainedStream();
    const Bytes stream = b.finish();
    for (std::size_t at = 0; at < stream.size(); at += 3) {
        for (const std::uint8_t mask : {0x01, 0x80, 0xFF}) {
            Bytes damaged = stream;
            // No mask is zero, so the byte does change. The result is not compared, since a
            // changed literal can still decode, just to other bytes.
            damaged[at] ^= mask;
            for (const std::size_t capacity : {std::size_t(5000), b.plain().size()}) {
                SCOPED_TRACE(at);
                decode(damaged, capacity);  // checks the guard bytes and the result bound
            }
        }
    }
}

}  // namespace

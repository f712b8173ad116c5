/*
 * Pins down the sealed object format and the compression codec beneath it. sealObject compresses
 * the content when that pays, puts a 16-byte header in front and encrypts on request; openObject
 * undoes this. Many tests seal known content, change single bytes and check which error comes
 * back, or that none does. hasSealedForm is held against the same kind of damage, to show what can
 * be told without the key. The fixture's tests share one encrypted vault and only read it; the
 * codec test needs none.
 */
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupCompressionCodec.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "Platform/Compression/Lz4Frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vael {
namespace {

namespace crypto = BackupVaultCrypto;
namespace codec = BackupCompressionCodec;
using codec::WireAlgorithm;
using Kind = BackupCompressionKind;

// Sealing and opening must name the same identifier when the object is encrypted; the corruption
// error carries it as its detail.
const std::string chunkID = "chunk:" + std::string(64, 'a');

// Repeats a nine-byte pattern, so the content compresses well once it is long enough to be
// offered.
Bytes repetitive(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t("abcabcabd"[i % 9]);
    return out;
}

// Takes the low byte of each draw. The standard fixes the sequence of mt19937, so a given size and
// seed yield the same bytes on every run and platform, and a test may call this again instead of
// keeping a copy.
Bytes noise(std::size_t size, unsigned seed = 5) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = std::uint8_t(gen());
    return out;
}

Bytes doubled(Bytes b) {
    b.insert(b.end(), b.begin(), b.end());
    return b;
}

// Writes two digits for each byte, high half first. Only 16 byte values occur, so each output byte
// holds 4 bits of information: no sequence repeats by design, yet the data can shrink to about
// half.
Bytes hexOf(const Bytes& b) {
    Bytes out;
    for (const std::uint8_t v : b) {
        out.push_back(std::uint8_t("0123456789abcdef"[v >> 4]));
        out.push_back(std::uint8_t("0123456789abcdef"[v & 15]));
    }
    return out;
}

// Zeroes indices 0, 5, 10 and so on. Four bytes in five stay random, so the gain from compressing
// is small but real.
Bytes everyFifthZero(Bytes b) {
    for (std::size_t i = 0; i < b.size(); i += 5) b[i] = 0;
    return b;
}

// Bits 1 and 2 of the flag byte hold the algorithm: 0 raw, 1 lzfse, 2 lz4. An encrypted lz4 object
// has flag byte 5, and (5 >> 1) & 3 gives 2.
std::uint8_t wireOf(const Bytes& sealed) { return std::uint8_t((sealed.at(4) >> 1) & 3); }

// Returns the whole error, so that a test can check the detail text besides the case. An empty
// result means that no BackupError was thrown.
std::optional<BackupError> errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const BackupError& e) {
        return e;
    }
    return std::nullopt;
}

// One vault serves the whole suite, since making it runs a passphrase derivation of 10000 rounds.
// The tests must leave it unchanged, and the pointer from key() is borrowed: it is valid until the
// suite is torn down.
class CryptoSealedObject : public testing::Test {
protected:
    static void SetUpTestSuite() {
        vault_ = new crypto::InitializedVaultSecrets(crypto::initializeRepository(true, "pw", 10000));
    }
    static void TearDownTestSuite() { delete vault_; }
    static const BackupVaultSessionKey* key() { return vault_->sessionKey.get(); }
    static crypto::InitializedVaultSecrets* vault_;
};
crypto::InitializedVaultSecrets* CryptoSealedObject::vault_ = nullptr;

TEST_F(CryptoSealedObject, HeaderLayout) {
    const Bytes plain = repetitive(5000);
    for (bool encrypt : {false, true}) {
        const Bytes sealed = crypto::sealObject(plain, chunkID, Kind::lz4, "txt", key(), encrypt);
        EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 4), toBytes("VBU1"));
        // Bit 0 is the encryption flag, and lz4's value 2 is shifted past it, so the byte is 4 or
        // 5.
        EXPECT_EQ(sealed[4], (encrypt ? 1 : 0) + 2 * 2);
        EXPECT_EQ(Bytes(sealed.begin() + 5, sealed.begin() + 8), Bytes(3, 0));
        // The plain length is stored big-endian in 8 bytes: 0x1388 is 5000. It counts the content
        // before compression.
        EXPECT_EQ(Bytes(sealed.begin() + 8, sealed.begin() + 16), (Bytes{0, 0, 0, 0, 0, 0, 0x13, 0x88}));
        EXPECT_EQ(crypto::openObject(sealed, chunkID, encrypt ? key() : nullptr), plain);
    }
    const Bytes raw = crypto::sealObject(noise(100), chunkID, Kind::lzfse, "", nullptr, false);
    // Random bytes stay raw, so the sizes show the bare overhead: 100 + 16 for the header, and 28
    // more when encrypted, which makes 144.
    EXPECT_EQ(raw.size(), 116u);
    EXPECT_EQ(crypto::sealObject(noise(100), chunkID, Kind::lzfse, "", key(), true).size(), 144u);

    // Two seals of the same content never share a nonce.
    EXPECT_NE(crypto::sealObject(plain, chunkID, Kind::none, "", key(), true),
              crypto::sealObject(plain, chunkID, Kind::none, "", key(), true));
}

TEST_F(CryptoSealedObject, CompressionDecision) {
    struct Case {
        const char* name;
        Bytes plain;
        Kind kind;
        const char* extension;
        std::uint8_t wire;
    };
    // The rows walk along the edges of the decision. 255 bytes are too few and 256 are enough;
    // extensions match in any letter case but only as a whole, so "jpeg2" is still compressed; and
    // content that does not shrink enough is stored raw whichever algorithm was asked for.
    const Case cases[] = {
        {"empty", {}, Kind::lzfse, "", 0},
        {"255 bytes are never offered", repetitive(255), Kind::lzfse, "", 0},
        {"256 repetitive bytes", repetitive(256), Kind::lzfse, "", 1},
        {"lz4 asked", repetitive(4096), Kind::lz4, "", 2},
        {"none asked", repetitive(4096), Kind::none, "txt", 0},
        {"JPG in capitals", repetitive(4096), Kind::lzfse, "JPG", 0},
        {"Mp4 mixed case", repetitive(4096), Kind::lz4, "Mp4", 0},
        {"jpeg2 is not jpeg", repetitive(4096), Kind::lzfse, "jpeg2", 1},
        {"random bytes do not shrink", noise(4096), Kind::lzfse, "", 0},
        {"random bytes with lz4", noise(4096), Kind::lz4, "", 0},
        {"random 64 KiB chunk", noise(65536), Kind::lzfse, "", 0},
        {"random 8 KiB chunk", noise(8192, 6), Kind::lzfse, "", 0},
        {"random chunk that repeats itself", doubled(noise(32768)), Kind::lzfse, "", 1},
        {"hex digits of random bytes", hexOf(noise(32768)), Kind::lzfse, "", 1},
        {"random bytes with every fifth zero", everyFifthZero(noise(65536)), Kind::lzfse, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool encrypt : {false, true}) {
            const Bytes sealed = crypto::sealObject(c.plain, chunkID, c.kind, c.extension, key(), encrypt);
            EXPECT_EQ(wireOf(sealed), c.wire);
            // Raw content has an exact size, 16 or 44 bytes over the plain length, which
            // hasSealedForm relies on further down.
            if (c.wire == 0) { EXPECT_EQ(sealed.size(), c.plain.size() + (encrypt ? 44 : 16)); }
            EXPECT_EQ(crypto::openObject(sealed, chunkID, encrypt ? key() : nullptr), c.plain);
        }
        // Asks the codec directly as well, so that the choice written in the header and the
        // codec's own choice can't drift apart.
        const auto compressed = codec::compress(c.plain, c.kind, c.extension);
        EXPECT_EQ(std::uint8_t(compressed.algorithm), c.wire);
        // Compression must save at least 4 percent to be kept: 256 bytes have to come down to 245
        // or fewer.
        if (c.wire != 0) { EXPECT_LE(compressed.payload.size(), std::size_t(double(c.plain.size()) * 0.96)); }
    }
}

TEST_F(CryptoSealedObject, OpeningFailures) {
    const Bytes plain = repetitive(3000);
    const Bytes encrypted = crypto::sealObject(plain, chunkID, Kind::lzfse, "", key(), true);
    const Bytes unencrypted = crypto::sealObject(plain, chunkID, Kind::lzfse, "", nullptr, false);
    // Has a repository ID but no key bytes, as in an unencrypted vault. It must be told apart from
    // a null pointer, which gives a different error.
    const BackupVaultSessionKey emptyKey({}, vault_->config.repositoryID);
    const auto other = crypto::initializeRepository(true, "pw", 10000);

    // Takes the object by value, so the flipped bits touch a copy and the original serves the next
    // row.
    const auto altered = [](Bytes sealed, std::size_t index, std::uint8_t mask) {
        sealed.at(index) ^= mask;
        return sealed;
    };
    Bytes wire3 = unencrypted;
    // Sets both algorithm bits, which gives 3, a value that names no algorithm.
    wire3[4] |= 0x06;
    Bytes hugeLength = unencrypted;
    // Byte 8 is the top byte of the length. Setting it to 0x80 adds 2^63 to the 3000 already
    // there, more than a signed 64-bit integer can hold.
    hugeLength[8] = 0x80;

    using C = BackupError::Case;
    struct Case {
        const char* name;
        Bytes sealed;
        std::string id;
        const BackupVaultSessionKey* key;
        C expected;
    };
    // With encryption, the header and the identifier are covered along with the payload: changing
    // a reserved byte, an unused flag bit or the plain length is refused although the ciphertext
    // is intact. An object of 43 bytes is one short of the least an encrypted one can have, 16 +
    // 28. The last row shows that a caller holding a master key does not accept a plaintext
    // object.
    const Case cases[] = {
        {"shorter than a header", Bytes(15, 0), chunkID, key(), C::chunkCorrupted},
        {"wrong magic", altered(encrypted, 0, 0x20), chunkID, key(), C::chunkCorrupted},
        {"wire value 3 before any key", wire3, chunkID, nullptr, C::chunkCorrupted},
        {"plain length of 2^63", hugeLength, chunkID, nullptr, C::chunkCorrupted},
        {"other identifier", encrypted, "chunk:" + std::string(64, 'b'), key(), C::chunkCorrupted},
        {"reserved byte changed", altered(encrypted, 6, 0x01), chunkID, key(), C::chunkCorrupted},
        {"flag bit 3 set", altered(encrypted, 4, 0x08), chunkID, key(), C::chunkCorrupted},
        {"plain length changed", altered(encrypted, 15, 0x01), chunkID, key(), C::chunkCorrupted},
        {"ciphertext bit flipped", altered(encrypted, 40, 0x01), chunkID, key(), C::chunkCorrupted},
        {"tag bit flipped", altered(encrypted, encrypted.size() - 1, 0x80), chunkID, key(), C::chunkCorrupted},
        {"cut to 16 + 27 bytes", Bytes(encrypted.begin(), encrypted.begin() + 43), chunkID, key(), C::chunkCorrupted},
        {"another vault's key", encrypted, chunkID, other.sessionKey.get(), C::chunkCorrupted},
        {"encrypted without a key", encrypted, chunkID, nullptr, C::passphraseRequired},
        {"encrypted with an empty key", encrypted, chunkID, &emptyKey, C::invalidPassphraseOrCorruptKey},
        {"plaintext object in an encrypted vault", unencrypted, chunkID, key(), C::chunkCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = errorOf([&] { crypto::openObject(c.sealed, c.id, c.key); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), c.expected);
        // The detail names the identifier the caller asked for, not the one the object was sealed
        // under.
        if (c.expected == C::chunkCorrupted) { EXPECT_EQ(error->detail(), c.id); }
    }

    // Sealing tells the two kinds of missing key apart just as opening does: null asks for a
    // passphrase, an empty key is an invalid one.
    const auto sealWithout = errorOf([&] { crypto::sealObject(plain, chunkID, Kind::none, "", nullptr, true); });
    ASSERT_TRUE(sealWithout);
    EXPECT_EQ(sealWithout->errorCase(), C::passphraseRequired);
    const auto sealEmpty = errorOf([&] { crypto::sealObject(plain, chunkID, Kind::none, "", &emptyKey, true); });
    ASSERT_TRUE(sealEmpty);
    EXPECT_EQ(sealEmpty->errorCase(), C::invalidPassphraseOrCorruptKey);
}

// What can be told of a sealed object without its key: every seal has the form; a header or a
// payload length that does not fit breaks it; damage inside an encrypted payload does not show.
TEST_F(CryptoSealedObject, TheSealedFormAsFarAsItShowsWithoutTheKey) {
    const std::string id = "snapshot:20260301-120000-aaaaaa";
    for (bool encrypt : {false, true}) {
        // Compressed, raw and empty content, since the length rule differs between compressed and
        // raw.
        for (const Bytes& plain : {repetitive(3000), noise(300), Bytes{}}) {
            const Bytes sealed = crypto::sealObject(plain, id, Kind::lzfse, "", key(), encrypt);
            EXPECT_TRUE(crypto::hasSealedForm(sealed, encrypt));
            // The caller says whether the object should be encrypted, and a flag that disagrees is
            // enough to break the form.
            EXPECT_FALSE(crypto::hasSealedForm(sealed, !encrypt));
        }
    }

    const Bytes compressed = crypto::sealObject(repetitive(3000), id, Kind::lzfse, "", key(), true);
    const Bytes raw = crypto::sealObject(noise(300), id, Kind::lzfse, "", key(), true);
    // The rows below need one compressed and one raw object; if the compression decision changed,
    // they would test the wrong rule.
    ASSERT_EQ(wireOf(compressed), 1);
    ASSERT_EQ(wireOf(raw), 0);
    const auto edited = [](Bytes sealed, const std::function<void(Bytes&)>& edit) {
        edit(sealed);
        return sealed;
    };
    const auto withPlainLength = [&](const Bytes& sealed, std::uint64_t length) {
        return edited(sealed, [&](Bytes& b) {
            // Writes the length big-endian: i = 0 shifts by 56 into byte 8, and i = 7 shifts by 0
            // into byte 15.
            for (int i = 0; i < 8; ++i) b[8 + i] = std::uint8_t(length >> (56 - 8 * i));
        });
    };
    struct Case {
        const char* name;
        Bytes sealed;
        bool form;
    };
    // A raw object must fit exactly: 300 plain bytes make 344, so a byte more or less, or a header
    // saying 301, breaks the form. For a compressed one only a bound is known: its payload must be
    // shorter than the plain length, so equal lengths and zero are refused, while a payload cut by
    // 20 bytes still looks right.
    const Case cases[] = {
        {"cut to its header", Bytes(compressed.begin(), compressed.begin() + 16), false},
        {"cut inside the nonce and tag", Bytes(raw.begin(), raw.begin() + 43), false},
        {"empty", Bytes{}, false},
        {"wrong magic", edited(compressed, [](Bytes& b) { b[1] ^= 0x20; }), false},
        {"wire value 3", edited(compressed, [](Bytes& b) { b[4] |= 0x06; }), false},
        {"encryption flag cleared", edited(compressed, [](Bytes& b) { b[4] &= 0xFE; }), false},
        {"raw payload a byte short", edited(raw, [](Bytes& b) { b.pop_back(); }), false},
        {"raw payload a byte long", edited(raw, [](Bytes& b) { b.push_back(0); }), false},
        {"raw plain length changed", edited(raw, [](Bytes& b) { b[15] ^= 0x01; }), false},
        {"compressed payload as long as its plain length", withPlainLength(compressed, compressed.size() - 44), false},
        {"compressed plain length zero", withPlainLength(compressed, 0), false},
        // What only the key shows.
        {"a bit flipped inside the payload", edited(compressed, [](Bytes& b) { b[40] ^= 0x01; }), true},
        {"compressed payload cut short", edited(compressed, [](Bytes& b) { b.resize(b.size() - 20); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto::hasSealedForm(c.sealed, true), c.form);
        // Every row fails to open, also those that keep the form. A good form is needed for
        // opening but does not prove that the object is whole.
        EXPECT_TRUE(errorOf([&] { crypto::openObject(c.sealed, id, key()); }));
    }
}

TEST_F(CryptoSealedObject, UnencryptedObjectsAreNotAuthenticated) {
    const Bytes plain = repetitive(3000);
    const Bytes sealed = crypto::sealObject(plain, chunkID, Kind::lzfse, "", nullptr, false);
    Bytes reserved = sealed;
    // Changes a reserved byte and an unused flag bit. Without encryption neither is checked, and
    // neither is the identifier, so the object still opens.
    reserved[5] = 0xFF;
    reserved[4] |= 0x08;
    const BackupVaultSessionKey emptyKey({}, vault_->config.repositoryID);
    EXPECT_EQ(crypto::openObject(reserved, "chunk:anything", nullptr), plain);
    // An empty key counts as no key here, whereas a key that holds a master key would have the
    // same object refused.
    EXPECT_EQ(crypto::openObject(reserved, "chunk:anything", &emptyKey), plain);

    // A raw object opens to its body whatever length the header claims.
    Bytes raw = crypto::sealObject(noise(300), "snapshot:x", Kind::none, "", nullptr, false);
    // Turns the length 300, 0x012C, into 0x0107, which is 263; all 300 bytes must still come back.
    raw[15] = 7;
    EXPECT_EQ(crypto::openObject(raw, "snapshot:x", nullptr), noise(300));
}

TEST_F(CryptoSealedObject, DecodedLengthFollowsTheStreamNotTheHeader) {
    const Bytes plain = repetitive(2000);
    const Bytes sealed = crypto::sealObject(plain, chunkID, Kind::lzfse, "", nullptr, false);
    // The length matters only when there is something to decompress; a raw object would return its
    // body and prove nothing here.
    ASSERT_EQ(wireOf(sealed), 1);
    const auto withLength = [&](std::uint64_t length) {
        Bytes copy = sealed;
        for (int i = 0; i < 8; ++i) copy[8 + i] = std::uint8_t(length >> (56 - 8 * i));
        return crypto::openObject(copy, chunkID, nullptr);
    };
    EXPECT_TRUE(withLength(0).empty());
    // The declared length makes room for the output but does not trim it to size: 10 still yields
    // 1024 bytes, and 1990 yields all 2000.
    EXPECT_EQ(withLength(10), Bytes(plain.begin(), plain.begin() + 1024));
    EXPECT_EQ(withLength(1990), Bytes(plain.begin(), plain.begin() + 2000));
    // A forged length far beyond the content costs no more than the real output.
    EXPECT_EQ(withLength(std::uint64_t{1} << 62), plain);
}

TEST(CryptoCompressionCodec, DecompressErrorsAndCeiling) {
    using C = BackupError::Case;
    // Gives the detail only for compressionFailed, so another error case shows up as "no failure".
    const auto failure = [](const std::function<void()>& action) {
        const auto error = errorOf(action);
        return error && error->errorCase() == C::compressionFailed ? error->detail() : std::string("no failure");
    };
    const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(failure([&] { codec::decompress(garbage, WireAlgorithm::lzfse, -1); }), "Negative expected plain size");
    // Bytes that no decoder understands yield no output, and that is an error whenever some output
    // was expected. With an expected size of 0 the same garbage gives an empty result and no
    // error.
    EXPECT_EQ(failure([&] { codec::decompress(garbage, WireAlgorithm::lzfse, 100); }), "Decompression returned 0 bytes");
    EXPECT_EQ(failure([&] { codec::decompress(garbage, WireAlgorithm::lz4, 100); }), "Decompression returned 0 bytes");
    // Raw content is passed through as it is, so even a negative size is not looked at.
    EXPECT_EQ(codec::decompress(garbage, WireAlgorithm::raw, -1), garbage);
    EXPECT_TRUE(codec::decompress(garbage, WireAlgorithm::lz4, 0).empty());

    // A wrong algorithm in an unencrypted header surfaces as the decoder's failure.
    Bytes sealed = crypto::sealObject(repetitive(3000), chunkID, Kind::lz4, "", nullptr, false);
    // Marks the lz4 payload as lzfse, 1 shifted left by one, and leaves the encryption bit clear.
    sealed[4] = 2 * 1;
    EXPECT_EQ(failure([&] { crypto::openObject(sealed, chunkID, nullptr); }), "Decompression returned 0 bytes");

    const auto big = codec::compress(Bytes(500000, 0), Kind::lz4, "");
    ASSERT_EQ(big.algorithm, WireAlgorithm::lz4);
    // The last argument caps the output. The declared size is 2^40, yet decoding stops at 4096
    // bytes and returns them without an error.
    EXPECT_EQ(codec::decompress(big.payload, WireAlgorithm::lz4, std::int64_t{1} << 40, 4096).size(), 4096u);
    EXPECT_EQ(codec::decompress(big.payload, WireAlgorithm::lz4, 500000), Bytes(500000, 0));

    for (auto raw : {0, 1, 2}) EXPECT_TRUE(codec::wireAlgorithmFromRawValue(std::uint8_t(raw)));
    // 3 is the one value the two header bits can hold that stands for no algorithm.
    EXPECT_FALSE(codec::wireAlgorithmFromRawValue(3));
    // The extension is given without a dot and in any letter case; an empty one never rules out
    // compression.
    EXPECT_TRUE(codec::shouldSkipCompression("HEIC"));
    EXPECT_FALSE(codec::shouldSkipCompression(""));
}

}  // namespace
}  // namespace vael

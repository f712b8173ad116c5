/*
 * Exercises the life of a vault's master key: creation, wrapping under a passphrase and under a
 * recovery key, unlocking, rotation, reset and wiping. Most tests build a vault with
 * initializeRepository, then feed its config, whole or altered, to the unlock, rotate or reset
 * calls. Success is judged by comparing master key bytes with those of the session key handed out
 * at creation, and failure by the BackupError case. The recovery key's text form is tested apart,
 * without a vault. The last test wipes a key while other threads are sealing with it.
 */
#include "VaelBackupCore/BackupError.hpp"
#include "VaelBackupCore/Vault/BackupVaultCrypto.hpp"
#include "VaelBackupCore/Vault/RepositoryConfig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>

namespace vael {
namespace {

namespace crypto = BackupVaultCrypto;

// Iteration counts at the floor keep each derivation in the millisecond range.
constexpr std::int64_t fastIterations = 10000;

// Runs the action and hands back the case of the BackupError it throws. If nothing is thrown, the
// test is marked failed and planNotFound is returned, a case no expectation here asks for, so the
// comparison fails as well. Other exception types are not caught and end the test through the
// framework.
BackupError::Case errorCaseOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const BackupError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no BackupError thrown";
    return BackupError::Case::planNotFound;
}

// Compares the raw key bytes, so two sessions match even when different secrets opened them.
// symmetricKey throws for a wiped key, so two wiped keys can't pass as equal.
bool sameMasterKey(const BackupVaultSessionKey& a, const BackupVaultSessionKey& b) {
    const SymmetricKey ka = a.symmetricKey();
    const SymmetricKey kb = b.symmetricKey();
    return std::memcmp(ka.data(), kb.data(), SymmetricKey::size) == 0;
}

TEST(CryptoKeyEnvelope, UnencryptedVaultIgnoresPassphraseAndIterations) {
    // The passphrase and the count of 5 are given on purpose: the config must still show the
    // default 210000 and carry no salt or wrapped key.
    const auto secrets = crypto::initializeRepository(false, "secret", 5);
    EXPECT_FALSE(secrets.config.encryptionEnabled);
    EXPECT_EQ(secrets.config.kdfIterations, 210000);
    EXPECT_EQ(secrets.config.formatVersion, 1);
    EXPECT_FALSE(secrets.config.kdfSaltBase64 || secrets.config.wrappedMasterKeyBase64 ||
                 secrets.config.recoveryWrappedKeyBase64);
    // The chunker bounds are powers of two, 64 KiB, 256 KiB and 1 MiB, the same as in the stored
    // config of the earlier build below.
    EXPECT_EQ(secrets.config.chunkerMinBytes, 65536);
    EXPECT_EQ(secrets.config.chunkerAverageBytes, 262144);
    EXPECT_EQ(secrets.config.chunkerMaxBytes, 1048576);
    EXPECT_TRUE(secrets.recoveryKeyDisplay.empty());
    // An unencrypted vault still gets a session key object. It carries the repository ID but no
    // master key, so callers must ask holdsMasterKey and not test the pointer.
    EXPECT_FALSE(secrets.sessionKey->holdsMasterKey());
    EXPECT_EQ(secrets.sessionKey->repositoryID(), secrets.config.repositoryID);

    // Unlocking an unencrypted vault never looks at what it is given.
    EXPECT_FALSE(crypto::unlock(secrets.config, "")->holdsMasterKey());
    EXPECT_FALSE(crypto::unlockWithRecoveryKey(secrets.config, "nonsense")->holdsMasterKey());
}

TEST(CryptoKeyEnvelope, EncryptedVaultStoresEnvelopeAndUnlocksWithBothSecrets) {
    const auto secrets = crypto::initializeRepository(true, "correct horse", 5000);
    const RepositoryConfig& config = secrets.config;
    EXPECT_TRUE(config.encryptionEnabled);
    EXPECT_EQ(config.kdfIterations, 5000);  // stored as given; derivation uses the floor
    // Base64 turns every 3 bytes into 4 characters, so a 32-byte salt takes 44 with padding, and
    // 80 characters without padding stand for 60 bytes.
    EXPECT_EQ(config.kdfSaltBase64->size(), 44u);
    EXPECT_EQ(config.wrappedMasterKeyBase64->size(), 80u);
    EXPECT_EQ(config.recoveryWrappedKeyBase64->size(), 80u);
    // Both fields wrap the same master key, but under different secrets, so their texts must
    // differ.
    EXPECT_NE(config.wrappedMasterKeyBase64, config.recoveryWrappedKeyBase64);
    EXPECT_THAT(secrets.recoveryKeyDisplay, testing::MatchesRegex("VAEL(-[0-9A-F]{4}){16}"));
    // Four letters of prefix plus 16 groups of a dash and four digits: 4 + 16 * 5 = 84. The 64 hex
    // digits stand for 32 bytes.
    EXPECT_EQ(secrets.recoveryKeyDisplay.size(), 84u);

    // Either secret alone must lead to the very master key that creation handed out; a key that
    // merely opens without error would not be enough.
    EXPECT_TRUE(sameMasterKey(*crypto::unlock(config, "correct horse"), *secrets.sessionKey));
    EXPECT_TRUE(sameMasterKey(*crypto::unlockWithRecoveryKey(config, secrets.recoveryKeyDisplay), *secrets.sessionKey));
    EXPECT_EQ(crypto::unlock(config, "correct horse")->repositoryID(), config.repositoryID);
}

// The envelope of a vault made by an earlier build, whose key was derived by another library's
// PBKDF2: the passphrase must still open it, or every existing vault would be locked out.
TEST(CryptoKeyEnvelope, AVaultMadeByAnEarlierBuildOpensWithItsPassphrase) {
    // The raw string literal passes the "\/" in the salt through untouched, and the JSON parser
    // turns it into "/". The fixed values must stay as they are: salt, iteration count, wrapped
    // key and repository ID belong together.
    const RepositoryConfig config = RepositoryConfig::fromJson(nlohmann::json::parse(R"({
      "chunkerAverageBytes" : 262144, "chunkerMaxBytes" : 1048576, "chunkerMinBytes" : 65536,
      "createdAt" : "2026-12-16T16:02:44Z", "encryptionEnabled" : true, "formatVersion" : 1,
      "kdfIterations" : 210000,
      "kdfSaltBase64" : "\/Qi78Ggekqea1YsXOcX0aWvIM5uHDrr0JHtk0KsJPCc=",
      "recoveryWrappedKeyBase64" : "LtOrzFIaR5x4H+l0cJ74qpNcTpQYPLxz0utGhgBN8Ke9DtrMm+O4mhXaUHur27yFxeoMjxTCyo+UQMcF",
      "repositoryID" : "8FE16AB8-4702-4692-9E11-A2747CBCE12D",
      "wrappedMasterKeyBase64" : "9EFdKVufs+ZS3sRMsopWjYh9wR6eRudHniyXgu5JHOlvOtoO1RVHcLKP+40Sgt+7kk3HAR5L7CJk4aps"
    })"));
    EXPECT_TRUE(crypto::unlock(config, "vael-bench-passphrase")->holdsMasterKey());
    // Only the last letter differs from the right passphrase, which shows that the whole text
    // takes part in the derivation.
    EXPECT_EQ(errorCaseOf([&] { crypto::unlock(config, "vael-bench-passphrasf"); }),
              BackupError::Case::invalidPassphraseOrCorruptKey);
}

TEST(CryptoKeyEnvelope, PassphraseRules) {
    // A missing passphrase and an empty one are the same mistake and give the same case.
    EXPECT_EQ(errorCaseOf([] { crypto::initializeRepository(true, std::nullopt, fastIterations); }),
              BackupError::Case::passphraseRequired);
    EXPECT_EQ(errorCaseOf([] { crypto::initializeRepository(true, "", fastIterations); }),
              BackupError::Case::passphraseRequired);
    // A single space is a passphrase; the bytes are used as typed, without trimming.
    const auto spaced = crypto::initializeRepository(true, " ", fastIterations);
    EXPECT_NO_THROW(crypto::unlock(spaced.config, " "));
    // Two spaces are a different passphrase from one, so this is a wrong passphrase. The empty
    // text on the next check is reported as a missing one, also when unlocking.
    EXPECT_EQ(errorCaseOf([&] { crypto::unlock(spaced.config, "  "); }),
              BackupError::Case::invalidPassphraseOrCorruptKey);
    EXPECT_EQ(errorCaseOf([&] { crypto::unlock(spaced.config, ""); }), BackupError::Case::passphraseRequired);
}

TEST(CryptoKeyEnvelope, DamagedOrForeignEnvelopesAreRefused) {
    // Both vaults share the passphrase, so a refusal of the other vault's envelope can't be put
    // down to a wrong passphrase.
    const auto vault = crypto::initializeRepository(true, "pw", fastIterations);
    const auto other = crypto::initializeRepository(true, "pw", fastIterations);

    // Each row edits a copy of the good config and then unlocks it. Rows that leave out the
    // passphrase use the right one, so only the damage can cause the refusal.
    struct Case {
        const char* name;
        std::function<void(RepositoryConfig&)> damage;
        const char* passphrase = "pw";
    };
    // All rows end in the same error case, so a caller can't tell a mistyped passphrase from a
    // damaged envelope. The rows fail at different depths: the salt with a line break still has
    // all its Base64 characters, "AAAA" decodes to just three bytes, and the changed character at
    // index 10 is swapped for another valid letter, so that text still decodes and fails only when
    // the key is unwrapped.
    const Case cases[] = {
        {"wrong passphrase", [](RepositoryConfig&) {}, "PW"},
        {"salt not Base64", [](RepositoryConfig& c) { c.kdfSaltBase64 = "not base64!"; }},
        {"salt with a line break", [](RepositoryConfig& c) { c.kdfSaltBase64 = c.kdfSaltBase64->insert(4, "\n"); }},
        {"salt missing", [](RepositoryConfig& c) { c.kdfSaltBase64.reset(); }},
        {"wrapped key missing", [](RepositoryConfig& c) { c.wrappedMasterKeyBase64.reset(); }},
        {"wrapped key too short", [](RepositoryConfig& c) { c.wrappedMasterKeyBase64 = "AAAA"; }},
        {"wrapped key bit flipped",
         [](RepositoryConfig& c) { (*c.wrappedMasterKeyBase64)[10] = (*c.wrappedMasterKeyBase64)[10] == 'A' ? 'B' : 'A'; }},
        {"envelope from another vault",
         [&](RepositoryConfig& c) {
             // Salt and wrapped key move together, so "pw" derives the very key that wrapped this
             // envelope. The refusal therefore shows that an envelope is also tied to the rest of
             // the config it was made with.
             c.kdfSaltBase64 = other.config.kdfSaltBase64;
             c.wrappedMasterKeyBase64 = other.config.wrappedMasterKeyBase64;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row keeps one row's damage from leaking into the next.
        RepositoryConfig config = vault.config;
        c.damage(config);
        EXPECT_EQ(errorCaseOf([&] { crypto::unlock(config, c.passphrase); }),
                  BackupError::Case::invalidPassphraseOrCorruptKey);
    }

    RepositoryConfig foreignRecovery = vault.config;
    // The foreign envelope is paired with its own matching recovery key, so here too only the tie
    // to the surrounding config can refuse it.
    foreignRecovery.recoveryWrappedKeyBase64 = other.config.recoveryWrappedKeyBase64;
    EXPECT_EQ(errorCaseOf([&] { crypto::unlockWithRecoveryKey(foreignRecovery, other.recoveryKeyDisplay); }),
              BackupError::Case::invalidRecoveryKey);
    EXPECT_EQ(errorCaseOf([&] { crypto::unlockWithRecoveryKey(vault.config, other.recoveryKeyDisplay); }),
              BackupError::Case::invalidRecoveryKey);
    RepositoryConfig noRecovery = vault.config;
    // Not Base64. A damaged recovery envelope is reported as an invalid recovery key, even though
    // the key typed is the right one.
    noRecovery.recoveryWrappedKeyBase64 = "@@@@";
    EXPECT_EQ(errorCaseOf([&] { crypto::unlockWithRecoveryKey(noRecovery, vault.recoveryKeyDisplay); }),
              BackupError::Case::invalidRecoveryKey);
    EXPECT_EQ(errorCaseOf([&] { crypto::unlockWithRecoveryKey(vault.config, "VAEL-1234"); }),
              BackupError::Case::invalidRecoveryKey);
}

TEST(CryptoKeyEnvelope, IterationCountsOutsideTheSupportedRangeAreIoFailures) {
    auto vault = crypto::initializeRepository(true, "pw", fastIterations);
    // 2^40 and the 5 * 2^32 below both have 32 zero low bits. Cut down to 32 bits they would
    // become 0, be raised to the floor and pass unnoticed, so the range has to be checked on the
    // full 64-bit value.
    vault.config.kdfIterations = std::int64_t{1} << 40;
    EXPECT_EQ(errorCaseOf([&] { crypto::unlock(vault.config, "pw"); }), BackupError::Case::ioFailed);
    EXPECT_EQ(errorCaseOf([] { crypto::initializeRepository(true, "pw", std::int64_t{5} << 32); }),
              BackupError::Case::ioFailed);
    // Anything at or below the floor derives with the floor.
    vault.config.kdfIterations = -7;
    // Works because the vault was made with the floor count itself: -7 is raised to 10000, and the
    // same wrapping key comes out.
    EXPECT_NO_THROW(crypto::unlock(vault.config, "pw"));
}

TEST(CryptoKeyEnvelope, RotationRewrapsTheSameMasterKey) {
    const auto vault = crypto::initializeRepository(true, "old", fastIterations);
    const auto rotated = crypto::rotatePassphrase(vault.config, "old", "new");

    // Rotation changes what wraps the master key and not the key itself, so objects sealed before
    // it stay readable.
    EXPECT_TRUE(sameMasterKey(*rotated.sessionKey, *vault.sessionKey));
    EXPECT_TRUE(sameMasterKey(*crypto::unlock(rotated.updatedConfig, "new"), *vault.sessionKey));
    EXPECT_TRUE(sameMasterKey(*crypto::unlockWithRecoveryKey(rotated.updatedConfig, vault.recoveryKeyDisplay),
                              *vault.sessionKey));
    EXPECT_EQ(errorCaseOf([&] { crypto::unlock(rotated.updatedConfig, "old"); }),
              BackupError::Case::invalidPassphraseOrCorruptKey);

    // Takes the two fields that may change from the result and all others from the old config, so
    // the equality proves that nothing else moved. The two inequalities after it are needed, since
    // a rotation that changed nothing would pass the equality too.
    RepositoryConfig expected = vault.config;
    expected.kdfSaltBase64 = rotated.updatedConfig.kdfSaltBase64;
    expected.wrappedMasterKeyBase64 = rotated.updatedConfig.wrappedMasterKeyBase64;
    EXPECT_EQ(rotated.updatedConfig, expected);
    EXPECT_NE(rotated.updatedConfig.kdfSaltBase64, vault.config.kdfSaltBase64);
    EXPECT_NE(rotated.updatedConfig.wrappedMasterKeyBase64, vault.config.wrappedMasterKeyBase64);
}

TEST(CryptoKeyEnvelope, RotationAndResetFailures) {
    const auto vault = crypto::initializeRepository(true, "old", fastIterations);
    const auto plain = crypto::initializeRepository(false, std::nullopt, 0);

    // Returns the detail text only for ioFailed. Other BackupErrors and a normal return give fixed
    // marker texts, so a mismatch shows which of the two happened.
    const auto ioText = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const BackupError& e) {
            return e.errorCase() == BackupError::Case::ioFailed ? e.detail() : std::string("other error");
        }
        return std::string("no error");
    };
    EXPECT_EQ(ioText([&] { crypto::rotatePassphrase(plain.config, "a", "b"); }),
              "Cannot rotate passphrase on an unencrypted repository.");
    // "garbage" is no recovery key, yet the complaint is about the vault: whether it is encrypted
    // is checked before the key is parsed.
    EXPECT_EQ(ioText([&] { crypto::resetPassphraseWithRecoveryKey(plain.config, "garbage", "b"); }),
              "Repository is not encrypted.");

    // The empty new passphrase is refused before the current one is tried.
    EXPECT_EQ(errorCaseOf([&] { crypto::rotatePassphrase(vault.config, "wrong", ""); }),
              BackupError::Case::passphraseRequired);
    // With a usable new passphrase the same wrong current one is now what gets reported.
    EXPECT_EQ(errorCaseOf([&] { crypto::rotatePassphrase(vault.config, "wrong", "new"); }),
              BackupError::Case::invalidPassphraseOrCorruptKey);
    EXPECT_EQ(errorCaseOf([&] { crypto::resetPassphraseWithRecoveryKey(vault.config, vault.recoveryKeyDisplay, ""); }),
              BackupError::Case::passphraseRequired);
    EXPECT_EQ(errorCaseOf([&] { crypto::resetPassphraseWithRecoveryKey(vault.config, "VAEL-0000", "new"); }),
              BackupError::Case::invalidRecoveryKey);
}

TEST(CryptoKeyEnvelope, ResetWithRecoveryKeySetsANewPassphrase) {
    const auto vault = crypto::initializeRepository(true, "forgotten", fastIterations);
    std::string typed = vault.recoveryKeyDisplay;
    // Lower-cases the prefix as well as the digits, so the reset must accept the key as someone
    // might type it.
    for (auto& c : typed) c = char(std::tolower(c));
    const auto reset = crypto::resetPassphraseWithRecoveryKey(vault.config, typed, "fresh");
    EXPECT_TRUE(sameMasterKey(*crypto::unlock(reset.updatedConfig, "fresh"), *vault.sessionKey));
    // The recovery envelope is carried over unchanged, so the same recovery key still works after
    // the reset.
    EXPECT_EQ(reset.updatedConfig.recoveryWrappedKeyBase64, vault.config.recoveryWrappedKeyBase64);
}

TEST(CryptoRecoveryKey, FormatsGroupsOfFourAfterTheWord) {
    Bytes secret(32);
    // Byte i is i * 8 + 1, from 0x01 for i = 0 to 0xF9 for i = 31, so leading zeros and high bytes
    // are both covered. Two bytes make a group: 0x01 and 0x09 give "0109".
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = std::uint8_t(i * 8 + 1);
    EXPECT_EQ(crypto::formatRecoveryKey(secret),
              "VAEL-0109-1119-2129-3139-4149-5159-6169-7179-8189-9199-A1A9-B1B9-C1C9-D1D9-E1E9-F1F9");
    // Three bytes leave a last group of two digits; it is neither padded nor dropped.
    EXPECT_EQ(crypto::formatRecoveryKey(Bytes{0xAB, 0xCD, 0xEF}), "VAEL-ABCD-EF");
    EXPECT_EQ(crypto::parseRecoveryKey(crypto::formatRecoveryKey(secret)), secret);
}

TEST(CryptoRecoveryKey, ParsesWhatPeopleTypeAndRejectsTheRest) {
    const std::string digits = "0109111921293139414951596169717981899199A1A9B1B9C1C9D1D9E1E9F1F9";
    std::string lower = "vael-" + digits;
    for (auto& c : lower) c = char(std::tolower(c));
    std::string spaced = "VAEL";
    // Groups parted by plain spaces, with no dash at all.
    for (std::size_t i = 0; i < digits.size(); i += 4) spaced += " " + digits.substr(i, 4);

    // The prefix is optional, letter case does not matter, dashes and plain spaces may stand
    // between digits, and wider kinds of blank are tolerated at either end.
    const std::string accepted[] = {
        "VAEL-" + digits, lower, digits, spaced, "\n VAEL" + digits + "\r\n", "\t" + digits, "--" + digits + "-",
        // Blanks a copy from a page or a document brings along: no-break space, ideographic space,
        // line separator, narrow no-break space.
        "VAEL-" + digits + "\u00A0", "\u3000" + spaced + "\u2028", "\u202F" + lower + " \u00A0",
    };
    for (const auto& text : accepted) {
        SCOPED_TRACE(text);
        const auto parsed = crypto::parseRecoveryKey(text);
        ASSERT_TRUE(parsed);
        // Formatting the parsed bytes again brings every accepted spelling to one canonical text,
        // so each must have produced the same 32 bytes.
        EXPECT_EQ(crypto::formatRecoveryKey(*parsed), "VAEL-" + [&] {
            std::string grouped;
            for (std::size_t i = 0; i < digits.size(); i += 4) grouped += (i ? "-" : "") + digits.substr(i, 4);
            return grouped;
        }());
    }

    // Blanks other than the plain space are tolerated at the ends only. The cut after 31 digits
    // puts them in the middle of a byte. The digit count must be exactly 64, and no prefix but the
    // known one is taken off.
    const std::string rejected[] = {
        digits.substr(0, 31) + "\t" + digits.substr(31),  // a tab inside
        digits.substr(0, 31) + "\n" + digits.substr(31),  // a line break inside
        digits.substr(0, 31) + "\u00A0" + digits.substr(31),  // a no-break space inside
        digits.substr(0, 63),                             // 63 digits
        digits + "0",                                     // 65 digits
        "G" + digits.substr(1),                           // a letter beyond F
        "g" + digits.substr(1),
        "+" + digits.substr(1),                           // a sign is not a digit
        "",
        "VAEL",
        "KEY-" + digits,
    };
    for (const auto& text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(crypto::parseRecoveryKey(text));
    }
}

TEST(CryptoSessionKey, ZeroizeLeavesAKeyThatCannotEncrypt) {
    const auto vault = crypto::initializeRepository(true, "pw", fastIterations);
    auto key = crypto::unlock(vault.config, "pw");
    EXPECT_TRUE(key->holdsMasterKey());
    key->zeroize();
    EXPECT_FALSE(key->holdsMasterKey());
    // A wiped key refuses to hand out bytes instead of returning zeros, so nothing can be
    // encrypted under an all-zero key by accident.
    EXPECT_EQ(errorCaseOf([&] { key->symmetricKey(); }), BackupError::Case::invalidPassphraseOrCorruptKey);
    key->zeroize();  // a second wipe is harmless
    EXPECT_EQ(errorCaseOf([&] { crypto::rotatePassphrase(vault.config, "pw", ""); }),
              BackupError::Case::passphraseRequired);

    // A 16-byte key can be constructed, and the wrong length is refused only when the key is asked
    // for.
    const BackupVaultSessionKey odd(Bytes(16, 1), vault.config.repositoryID);
    EXPECT_EQ(errorCaseOf([&] { odd.symmetricKey(); }), BackupError::Case::invalidPassphraseOrCorruptKey);
}

// Sealing threads share one key while the operation that owns it wipes it: every seal either
// completes with the whole key or fails cleanly, never with a half-wiped one.
TEST(CryptoSessionKey, SealingThreadsRaceAWipeSafely) {
    const auto vault = crypto::initializeRepository(true, "pw", fastIterations);
    auto key = crypto::unlock(vault.config, "pw");
    // A second unlock yields the same master key in a separate object that is never wiped, so the
    // threads can still check their seals after the wipe.
    const auto reference = crypto::unlock(vault.config, "pw");
    const Bytes plain(4096, 7);
    std::atomic<int> sealed{0}, refused{0}, wrong{0};
    {
        // The jthreads join when this block ends. The counters are therefore final when they are
        // read below, and the key outlives its users because it is declared outside.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    try {
                        // The right content counts as sealed and the wiped-key error as refused.
                        // Any other content or BackupError counts as wrong, including the
                        // corruption error that opening would give had a half-wiped key done the
                        // sealing.
                        const Bytes object = crypto::sealObject(plain, "chunk:x", BackupCompressionKind::none, "",
                                                                key.get(), true);
                        (crypto::openObject(object, "chunk:x", reference.get()) == plain ? sealed : wrong)++;
                    } catch (const BackupError& e) {
                        (e.errorCase() == BackupError::Case::invalidPassphraseOrCorruptKey ? refused : wrong)++;
                    }
                }
            });
        // Gives the threads a chance to start sealing before the wipe. The checks don't depend on
        // the timing: sealed or refused may be zero.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        key->zeroize();
    }
    EXPECT_EQ(wrong, 0);
    // Four threads with 200 rounds each: every round must have ended in one of the two clean
    // outcomes.
    EXPECT_EQ(sealed + refused, 800);
}

}  // namespace
}  // namespace vael

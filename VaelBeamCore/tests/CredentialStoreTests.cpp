/*
 * Checks that one secret is kept per profile, working down from a replaceable store to the real
 * one. The backend behind VaelKeychainStore is set through a static call, so it is shared state:
 * each fixture test gets a fresh in-memory one, one test swaps in a backend that throws, and the
 * last test sets null to reach the desktop's secret service. Results are read back through
 * BeamCredentialStore and also past it, through VaelKeychainStore or secret-tool, so an error made
 * alike in saving and loading still shows.
 */
#include "VaelBeamCore/Credentials/BeamCredentialStore.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace vael {
namespace {

class CredentialStoreMemory : public ::testing::Test {
protected:
    void SetUp() override { VaelKeychainStore::setBackendForTesting(VaelKeychainStore::makeInMemoryBackend()); }
    void TearDown() override { VaelKeychainStore::setBackendForTesting(nullptr); }
    test::TestHome home;
};

TEST_F(CredentialStoreMemory, KeepsOneSecretPerProfile) {
    const Uuid sftp = Uuid::random();
    const Uuid bucket = Uuid::random();
    EXPECT_EQ(BeamCredentialStore::loadSecret(sftp), std::nullopt);
    BeamCredentialStore::deleteSecret(sftp);  // never had one: no error

    BeamCredentialStore::saveSecret("password-1", sftp);
    BeamCredentialStore::saveSecret("secret-access-key", bucket);
    // A second save under the same profile replaces the first, and the other profile's secret
    // stays as it was.
    BeamCredentialStore::saveSecret("password-2", sftp);
    EXPECT_EQ(BeamCredentialStore::loadSecret(sftp), "password-2");
    EXPECT_EQ(BeamCredentialStore::loadSecret(bucket), "secret-access-key");

    // An empty secret erases the stored one instead of storing an empty item.
    BeamCredentialStore::saveSecret("", sftp);
    EXPECT_EQ(BeamCredentialStore::loadSecret(sftp), std::nullopt);
    // Asked of the store underneath, because a load returning nothing would not tell an erased
    // item from an empty one left behind.
    EXPECT_FALSE(VaelKeychainStore::exists(BeamCredentialStore::service, sftp.string()));
    EXPECT_EQ(BeamCredentialStore::loadSecret(bucket), "secret-access-key");

    BeamCredentialStore::deleteSecret(bucket);
    EXPECT_EQ(BeamCredentialStore::loadSecret(bucket), std::nullopt);
}

TEST_F(CredentialStoreMemory, AccountIsTheUpperCaseProfileId) {
    const Uuid id = Uuid::random();
    BeamCredentialStore::saveSecret("s3cr3t", id);
    std::string upper = id.string();
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // An id made of digits alone would have no case, and the lower-case lookup below would then
    // find the item.
    ASSERT_NE(upper, lower);
    // The service name is written out, so changing the constant fails here: items already saved
    // would no longer be found.
    EXPECT_EQ(VaelKeychainStore::load("com.zantheron.vaelbeam.credentials", upper), "s3cr3t");
    EXPECT_EQ(VaelKeychainStore::load("com.zantheron.vaelbeam.credentials", lower), std::nullopt);
    // The same profile read back from its lower-case text is the same UUID, so it finds the item.
    EXPECT_EQ(BeamCredentialStore::loadSecret(*Uuid::parse(lower)), "s3cr3t");
}

// A store whose every operation fails.
class FailingBackend : public SecretBackend {
public:
    void save(std::string_view, std::string_view, std::string_view) override { fail(); }
    std::optional<std::string> load(std::string_view, std::string_view) override { fail(); }
    void remove(std::string_view, std::string_view) override { fail(); }
    bool exists(std::string_view, std::string_view) override { fail(); }

private:
    // Never returns, which is why load and exists above need no return statement. The test below
    // checks that the code 2 and the text arrive unchanged.
    [[noreturn]] static void fail() { throw VaelKeychainError("org.freedesktop.Secret.Error", 2, "is locked"); }
};

// Losing a secret the user just entered must be reported. Erasing and deleting swallow the
// failure, and loading turns it into nullopt, the same answer as for a secret never saved.
TEST_F(CredentialStoreMemory, OnlySavingASecretReportsStoreFailures) {
    VaelKeychainStore::setBackendForTesting(std::make_shared<FailingBackend>());
    const Uuid id = Uuid::random();
    try {
        BeamCredentialStore::saveSecret("x", id);
        ADD_FAILURE() << "no error";
    } catch (const VaelKeychainError& e) {
        EXPECT_STREQ(e.what(), "is locked");
        EXPECT_EQ(e.code(), 2);
    }
    // An empty secret takes the erasing path, so the same call that threw above stays silent here.
    EXPECT_NO_THROW(BeamCredentialStore::saveSecret("", id));
    EXPECT_NO_THROW(BeamCredentialStore::deleteSecret(id));
    EXPECT_EQ(BeamCredentialStore::loadSecret(id), std::nullopt);
}

TEST(CredentialStoreSecretService, RoundTripUnderTheTransferService) {
    VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
    test::TestHome home;
    VaelKeychainStore::setBackendForTesting(nullptr);
    const Uuid id = Uuid::random();
    BeamCredentialStore::saveSecret("pässwörd", id);
    EXPECT_EQ(BeamCredentialStore::loadSecret(id), "pässwörd");
    // A second program reads the item by its attributes. The whole output is compared, so the
    // non-ASCII bytes must be stored unchanged.
    auto lookup = VaelProcessRunner::run(
        "/usr/bin/secret-tool", {"lookup", "service", "com.zantheron.vaelbeam.credentials", "account", id.string()});
    EXPECT_EQ(lookup.stdoutString(), "pässwörd");

    BeamCredentialStore::saveSecret("", id);
    EXPECT_EQ(BeamCredentialStore::loadSecret(id), std::nullopt);
    EXPECT_NE(VaelProcessRunner::run("/usr/bin/secret-tool", {"lookup", "service", "com.zantheron.vaelbeam.credentials",
                                                               "account", id.string()})
                  .exitCode,
              0);
}

}  // namespace
}  // namespace vael

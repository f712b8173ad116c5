/*
 * Holds the keychain store to one contract on two backends, an in-memory one and a real Secret
 * Service, then to cases that need the real service or its absence: foreign items, extra
 * attributes, a locked collection, no bus. The backend is process-wide state, so fixtures choose
 * it in SetUp. For the real service, secret-tool and gdbus act as a second client, which lets a
 * test count and alter items without going through the store.
 */
#include "Platform/SecretService.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "testsupport/PrivateKeyring.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <cstdlib>

namespace vael {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A service name no other test run uses, so runs never see each other's items.
std::string freshService() { return "com.zantheron.vael.tests." + Uuid::random().string(); }

// With input, a shell pipes the text to the tool. A pipeline's exit status is that of its last
// command, so exitCode still reports on the tool and not on printf.
VaelProcessResult runTool(const std::string& tool, const std::vector<std::string>& args,
                          std::optional<std::string> input = std::nullopt) {
    if (!input) return VaelProcessRunner::run(tool, args, std::nullopt, std::nullopt, true);
    // secret-tool reads the secret from standard input, which the runner does not feed.
    std::string script = "printf '%s' \"$VAEL_TOOL_INPUT\" | \"$0\" \"$@\"";
    // After the script, sh takes the next word as $0 and the rest as $1 onwards, so "$0" "$@" runs
    // the tool with each argument intact. printf '%s' adds no newline that would become part of
    // the secret.
    std::vector<std::string> shArgs{"-c", script, tool};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    return VaelProcessRunner::run("/bin/sh", shArgs, std::nullopt,
                                  std::map<std::string, std::string>{{"VAEL_TOOL_INPUT", *input}}, true);
}

// Number of items for the pair, as another Secret Service client sees them.
int itemCount(const std::string& service, const std::string& account) {
    // The search matches items that have at least these two attributes, so an item with further
    // ones is counted too. Without --all only one match would be listed.
    auto r = runTool("/usr/bin/secret-tool", {"search", "--all", "--unlock", "service", service, "account", account});
    // One block per item, each opened by a line "[/<item>]".
    std::string text = "\n" + r.stdoutString();
    // The newline put in front lets a header on the very first line match as well: two headers
    // give 2, and empty output gives 0.
    int count = 0;
    for (auto pos = text.find("\n[/"); pos != std::string::npos; pos = text.find("\n[/", pos + 1)) ++count;
    return count;
}

enum class Backend { memory, secretService };
void PrintTo(Backend backend, std::ostream* os) { *os << (backend == Backend::memory ? "memory" : "secret service"); }

class KeychainStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::memory) {
            VaelKeychainStore::setBackendForTesting(VaelKeychainStore::makeInMemoryBackend());
        } else {
            // No backend is installed here: the test relies on the nullptr that TearDown leaves
            // behind, which makes the store use the real service.
            VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
            (void)keyring;
        }
    }
    // googletest calls this after a failed test body too, so the in-memory backend can't leak into
    // a later test that expects the real service.
    void TearDown() override { VaelKeychainStore::setBackendForTesting(nullptr); }

    test::TestHome home;
    const std::string service = freshService();
};

TEST_P(KeychainStoreContract, SaveReplaceLoadRemove) {
    const std::string account = "vault-passphrase:" + Uuid::random().string();
    EXPECT_EQ(VaelKeychainStore::load(service, account), std::nullopt);
    EXPECT_FALSE(VaelKeychainStore::exists(service, account));

    VaelKeychainStore::save("first", service, account);
    EXPECT_EQ(VaelKeychainStore::load(service, account), "first");
    EXPECT_TRUE(VaelKeychainStore::exists(service, account));

    VaelKeychainStore::save("second", service, account);
    EXPECT_EQ(VaelKeychainStore::load(service, account), "second");

    VaelKeychainStore::remove(service, account);
    EXPECT_EQ(VaelKeychainStore::load(service, account), std::nullopt);
    EXPECT_FALSE(VaelKeychainStore::exists(service, account));
    VaelKeychainStore::remove(service, account);  // a missing item is no error
}

TEST_P(KeychainStoreContract, PairsAreIndependentAndSecretsComeBackByteForByte) {
    const std::string other = freshService();
    // Each row after the first differs from it in one part of the pair: the account, the service,
    // or just the letter case of the account. The secrets hold content that trimming or
    // re-encoding would change.
    struct Item {
        std::string service, account, secret;
    } items[] = {
        {service, "account-a", "şifre: ĞÜŞİÖÇ ığüşöç ✓"},
        {service, "account-b", "  spaces, \"quotes\", \\ and a\nline break  "},
        {other, "account-a", "same account, other service"},
        {service, "Account-A", "case matters"},
    };
    // All four are saved before one is loaded; if two pairs shared an entry, the later save would
    // show up in the earlier pair's load.
    for (const auto& item : items) VaelKeychainStore::save(item.secret, item.service, item.account);
    for (const auto& item : items) {
        SCOPED_TRACE(item.service + " / " + item.account);
        EXPECT_EQ(VaelKeychainStore::load(item.service, item.account), item.secret);
    }

    VaelKeychainStore::remove(service, "account-a");
    EXPECT_EQ(VaelKeychainStore::load(service, "account-a"), std::nullopt);
    for (const auto& item : std::span(items).subspan(1)) {
        SCOPED_TRACE(item.service + " / " + item.account);
        EXPECT_EQ(VaelKeychainStore::load(item.service, item.account), item.secret);
        VaelKeychainStore::remove(item.service, item.account);
    }
}

INSTANTIATE_TEST_SUITE_P(KeychainStore, KeychainStoreContract, ::testing::Values(Backend::memory, Backend::secretService),
                         [](const auto& info) { return info.param == Backend::memory ? "Memory" : "SecretService"; });

class KeychainStoreSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
        (void)keyring;
        VaelKeychainStore::setBackendForTesting(nullptr);
    }

    test::TestHome home;
    const std::string service = freshService();
};

TEST_F(KeychainStoreSecretService, ItemsCarryExactlyTheGivenServiceAndAccount) {
    const std::string account = "remote-secret:" + Uuid::random().string();
    VaelKeychainStore::save("one", service, account);
    VaelKeychainStore::save("two", service, account);

    // Another client finds the item by the plain attribute names and values.
    EXPECT_EQ(runTool("/usr/bin/secret-tool", {"lookup", "service", service, "account", account}).stdoutString(), "two");
    EXPECT_EQ(itemCount(service, account), 1);

    // An item another program wrote for the pair is read, and replaced by a save.
    const std::string foreign = "recovery-key:" + Uuid::random().string();
    // The extra attribute is one the store does not write. Load must match on service and account
    // alone, and a save that replaced only items with identical attributes would leave both, for a
    // count of 2.
    auto stored = runTool("/usr/bin/secret-tool",
                          {"store", "--label=foreign", "service", service, "account", foreign, "extra", "x"}, "theirs");
    ASSERT_EQ(stored.exitCode, 0) << stored.stderrString();
    EXPECT_EQ(VaelKeychainStore::load(service, foreign), "theirs");
    EXPECT_TRUE(VaelKeychainStore::exists(service, foreign));
    VaelKeychainStore::save("ours", service, foreign);
    EXPECT_EQ(VaelKeychainStore::load(service, foreign), "ours");
    EXPECT_EQ(itemCount(service, foreign), 1);

    VaelKeychainStore::remove(service, account);
    VaelKeychainStore::remove(service, foreign);
    EXPECT_EQ(itemCount(service, account), 0);
    EXPECT_EQ(itemCount(service, foreign), 0);
}

// Some Secret Service providers add attributes of their own (title, user name, URL) to every
// item. Here another client adds them to each item the moment it has been written, before the
// save clears older items for the pair: the save must still keep exactly the item it wrote.
TEST_F(KeychainStoreSecretService, ASaveKeepsItsItemWhateverAttributesTheProviderAdds) {
    const std::string account = "vault-passphrase:" + Uuid::random().string();
    std::vector<std::string> decorated;
    platform::SecretService::setStoreObserverForTesting([&](const std::string& itemPath) {
        // In this GVariant text the angle brackets form the variant that Properties.Set expects.
        // The call replaces the whole attribute set, so service and account are repeated; without
        // them the item would no longer match the pair.
        const std::string attributes = "<{'xdg:schema': 'com.zantheron.GenericPassword', 'service': '" + service +
                                       "', 'account': '" + account +
                                       "', 'title': 'Vault', 'UserName': 'jane', 'URL': 'https://example.com'}>";
        auto set = runTool("/usr/bin/gdbus",
                           {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", itemPath,
                            "--method", "org.freedesktop.DBus.Properties.Set", "org.freedesktop.Secret.Item",
                            "Attributes", attributes});
        EXPECT_EQ(set.exitCode, 0) << set.stderrString();
        decorated.push_back(itemPath);
    });
    // The observer captures locals by reference. This guard is declared after them and so
    // destroyed first, which clears the observer even when the ASSERT below returns early.
    struct Restore {
        ~Restore() { platform::SecretService::setStoreObserverForTesting(nullptr); }
    } restore;

    // An item another client wrote for the pair, with attributes of its own, goes away.
    auto stored = runTool("/usr/bin/secret-tool",
                          {"store", "--label=theirs", "service", service, "account", account, "title", "x"}, "old");
    ASSERT_EQ(stored.exitCode, 0) << stored.stderrString();

    // When older items are cleared, the new one no longer has the attributes it was written with.
    // A save that recognised its item by them could delete it as well, and the count would be 0.
    VaelKeychainStore::save("first", service, account);
    EXPECT_EQ(VaelKeychainStore::load(service, account), "first");
    EXPECT_EQ(itemCount(service, account), 1);
    VaelKeychainStore::save("second", service, account);
    EXPECT_EQ(VaelKeychainStore::load(service, account), "second");
    EXPECT_EQ(itemCount(service, account), 1);
    EXPECT_EQ(decorated.size(), 2u);

    VaelKeychainStore::remove(service, account);
    EXPECT_EQ(itemCount(service, account), 0);
}

// Locking the collection would disturb every other test that uses the shared keyring at the same
// time, so this one runs on a keyring of its own.
TEST(KeychainStoreLocked, NeverPromptsAndKeepsTheOldSecret) {
    // The test passes through here twice. Outside a private keyring it only starts itself again on
    // one and checks the outcome; the run inside skips this block and does the work below.
    if (!test::insidePrivateKeyring()) {
        VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
        (void)keyring;
        EXPECT_TRUE(test::runThisTestOnPrivateKeyring());
        return;
    }

    test::TestHome home;
    const std::string service = freshService();
    const std::string account = "vault-passphrase:" + Uuid::random().string();
    VaelKeychainStore::save("before the lock", service, account);
    ASSERT_TRUE(VaelKeychainStore::exists(service, account));

    ASSERT_TRUE(test::lockKeyring());

    // One limit covers all four calls together; a call that waited for someone to answer an unlock
    // prompt would exceed it.
    auto start = Clock::now();
    EXPECT_FALSE(platform::SecretService::isUsable());
    EXPECT_FALSE(VaelKeychainStore::exists(service, account));
    EXPECT_EQ(VaelKeychainStore::load(service, account), std::nullopt);
    // Reads treat a locked item as absent, but a save has to throw, since returning normally would
    // tell the caller that the secret was kept.
    EXPECT_THROW(VaelKeychainStore::save("while locked", service, account), VaelKeychainError);
    EXPECT_LT(Clock::now() - start, 5s);

    ASSERT_TRUE(test::unlockKeyring());
    // The old value shows that the refused save neither overwrote nor deleted the item.
    EXPECT_EQ(VaelKeychainStore::load(service, account), "before the lock");
    EXPECT_TRUE(platform::SecretService::isUsable());
}

TEST(KeychainStoreWithoutBus, AnswersNoSecretQuickly) {
    // In this style the child starts the test binary anew instead of carrying on from a fork with
    // the parent's state. Its changes to the environment stay in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that no bus connection made by an earlier test is reused.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vael-bus", 1);
            unsetenv("DISPLAY");
            auto start = Clock::now();
            bool ok = !platform::SecretService::isUsable() && !VaelKeychainStore::load("com.zantheron.vael.tests", "a") &&
                      !VaelKeychainStore::exists("com.zantheron.vael.tests", "a");
            VaelKeychainStore::remove("com.zantheron.vael.tests", "a");
            try {
                // Returning normally counts as failure, and an exception of another type is not
                // caught here, so it can't end in exit code 0 either.
                VaelKeychainStore::save("s", "com.zantheron.vael.tests", "a");
                ok = false;
            } catch (const VaelKeychainError&) {
            }
            std::exit(ok && Clock::now() - start < 3s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vael

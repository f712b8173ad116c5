/*
 * Checks how the credits account manager picks its account files, keeps tokens in them and builds
 * gateway and portal addresses. A saved token goes, trimmed, into a JSON map under a key that
 * contains the gateway address, in the primary file and, where one applies, in a legacy file that
 * is also the fallback for reading. The cases work on real files in a temporary home and look at
 * contents, modes and leftovers, with a fault-injecting file system for the failed write.
 * Environment variables, stored defaults and the main bundle are process-wide, so what they hold
 * decides the results.
 */
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// The mask keeps the sticky and set-id bits, so 01777 can be told from 0777. A path that cannot be
// examined gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// No account folder or gateway from the machine running the tests.
class CreditsAccountFiles : public ::testing::Test {
protected:
    // Has to stay the first member: the paths below are initialised from it, and members are
    // initialised in the order of their declaration.
    test::TestHome home_;
    test::ScopedEnv accountDir_{"ZANTHERON_ACCOUNT_DIR", std::nullopt};
    test::ScopedEnv legacyDir_{"CORVANE_ACCOUNT_DIR", std::nullopt};
    test::ScopedEnv gateway_{"ZANTHERON_API_URL", std::nullopt};
    const fs::path primary_ = home_.dataHome() / "Zantheron/account.json";
    const fs::path legacy_ = home_.dataHome() / "com.corvane.corvane/account.json";
    // The gateway address is part of the key, which lets tokens for several gateways share one
    // file.
    const std::string key_ = "account-token " + std::string(VaelCreditsAccountManager::defaultGatewayURL);
    // The file as the platform's encoder writes it: sorted, pretty, "/" escaped.
    std::string fileWith(const std::string& token) const {
        return "{\n  \"account-token https:\\/\\/api.zantheron.com\" : \"" + token + "\"\n}";
    }
};

}  // namespace

// The folder argument wins over both variables, and ZANTHERON_ACCOUNT_DIR over
// CORVANE_ACCOUNT_DIR. A legacy file exists only when both arguments are given or when the default
// data folder is used; a folder chosen in another way has none.
TEST_F(CreditsAccountFiles, FolderComesFromArgumentsEnvironmentOrDataFolder) {
    struct Case {
        const char* name;
        std::optional<fs::path> directory, legacyDirectory;
        std::optional<std::string> zantheron, corvane;
        fs::path primary;
        std::optional<fs::path> legacy;
    };
    const fs::path data = home_.dataHome();
    // Blanks matter in two ways. "/z " keeps its trailing blank as part of the path, while a
    // variable of blanks alone leads to the data folder and still keeps the second variable from
    // being looked at. A legacy argument without a primary one is ignored.
    const Case cases[] = {
        {"arguments", "/a", "/b", "/env", std::nullopt, "/a/account.json", "/b/account.json"},
        {"argument alone", "/a", std::nullopt, "/env", std::nullopt, "/a/account.json", std::nullopt},
        {"legacy argument alone", std::nullopt, "/b", std::nullopt, std::nullopt, data / "Zantheron/account.json",
         data / "com.corvane.corvane/account.json"},
        {"first variable", std::nullopt, std::nullopt, "/z", "/c", "/z/account.json", std::nullopt},
        {"trailing blank kept", std::nullopt, std::nullopt, "/z ", std::nullopt, "/z /account.json", std::nullopt},
        {"second variable", std::nullopt, std::nullopt, std::nullopt, "/c", "/c/account.json", std::nullopt},
        {"blank first hides the second", std::nullopt, std::nullopt, "  ", "/c", data / "Zantheron/account.json",
         data / "com.corvane.corvane/account.json"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, data / "Zantheron/account.json",
         data / "com.corvane.corvane/account.json"},
    };
    for (const auto& c : cases) {
        // Both variables must be in place before the manager is built, and they end with the loop
        // pass, so no row sees the values of the row before.
        test::ScopedEnv zantheron("ZANTHERON_ACCOUNT_DIR", c.zantheron);
        test::ScopedEnv corvane("CORVANE_ACCOUNT_DIR", c.corvane);
        const VaelCreditsAccountManager manager(c.directory, c.legacyDirectory);
        EXPECT_EQ(manager.primaryAccountFile(), c.primary) << c.name;
        EXPECT_EQ(manager.legacyCorvaneAccountFile(), c.legacy) << c.name;
    }
}

TEST_F(CreditsAccountFiles, TokenIsKeptPrivatelyPerGatewayInBothFiles) {
    VaelCreditsAccountManager manager;
    EXPECT_EQ(manager.savedToken(), std::nullopt);
    EXPECT_FALSE(fs::exists(primary_.parent_path()));  // nothing until a token is saved
    // Text that is empty after trimming is no token, so not even the folder is created.
    manager.saveToken("   \n");
    EXPECT_FALSE(fs::exists(primary_.parent_path()));

    manager.saveToken("  tok-1 \n");
    for (const auto& file : {primary_, legacy_}) {
        // The folder is open to its owner alone and so is the file. Both copies must hold the same
        // text, as either can be the one that is read later.
        EXPECT_EQ(modeOf(file.parent_path()), 0700u) << file;
        EXPECT_EQ(modeOf(file), 0600u) << file;
        EXPECT_EQ(test::readTextFile(file), fileWith("tok-1"));
        EXPECT_EQ(fs::directory_iterator(file.parent_path())->path().filename(), "account.json");  // no leftovers
    }
    EXPECT_EQ(manager.savedToken(), "tok-1");

    // Another gateway's token sits beside it; another program's keys are carried over.
    const VaelCreditsAccountManager staging(std::nullopt, std::nullopt, " https://staging.test/ ");
    EXPECT_EQ(staging.savedToken(), std::nullopt);
    // Rewrites only the primary file by hand, with a foreign key next to this gateway's token, to
    // see what the next save does with entries it did not write.
    test::writeTextFile(primary_, R"({"other":"kept",")" + key_ + R"(":"tok-1"})");
    // The address is trimmed of blanks and the trailing "/" before it enters the key, so this
    // manager and the one above find the same token.
    VaelCreditsAccountManager(std::nullopt, std::nullopt, "https://staging.test").saveToken("tok-2");
    EXPECT_EQ(staging.savedToken(), "tok-2");
    EXPECT_EQ(manager.savedToken(), "tok-1");
    EXPECT_NE(test::readTextFile(primary_).find("\"other\" : \"kept\""), std::string::npos);

    // Only this gateway's key is removed; the staging token in the same file survives.
    manager.clearLocalToken();
    EXPECT_EQ(manager.savedToken(), std::nullopt);
    EXPECT_EQ(staging.savedToken(), "tok-2");
}

TEST_F(CreditsAccountFiles, UnreadableOrBlankPrimaryFallsBackToLegacy) {
    fs::create_directories(primary_.parent_path());
    fs::create_directories(legacy_.parent_path());
    test::writeTextFile(legacy_, R"({")" + key_ + R"(":"legacy-token"})");
    VaelCreditsAccountManager manager;
    // Four primaries that give no token: a blank value, a map in which one value is not a string,
    // an array, and broken JSON. In the second the token "x" is itself readable, but the number
    // beside it rules out the whole map.
    for (const std::string& primary : {R"({")" + key_ + R"(":"  "})", R"({")" + key_ + R"(":"x","n":1})",
                                       std::string("[1]"), std::string("{broken")}) {
        test::writeTextFile(primary_, primary);
        EXPECT_EQ(manager.savedToken(), "legacy-token") << primary;
    }
    manager.saveToken("fresh");  // an unreadable file is replaced by a map of the token alone
    EXPECT_EQ(test::readTextFile(primary_), fileWith("fresh"));
}

TEST_F(CreditsAccountFiles, ClearingWithoutTheKeyWritesNothing) {
    fs::create_directories(primary_.parent_path());
    test::writeTextFile(primary_, R"({"other":"x"})");
    // The time is compared as well as the text, since rewriting the same bytes would leave the
    // text equal.
    const auto before = fs::last_write_time(primary_);
    VaelCreditsAccountManager().clearLocalToken();
    EXPECT_EQ(test::readTextFile(primary_), R"({"other":"x"})");
    EXPECT_EQ(fs::last_write_time(primary_), before);
}

TEST_F(CreditsAccountFiles, AFailedWriteLeavesTheFileAsItWas) {
    test::FaultInjectingFileSystem faulty(platform::FileSystem::real());
    const fs::path folder = home_.home() / "account";
    // With a folder and no legacy folder there is a single account file, so the fallback cannot
    // hide a lost token and the folder must hold exactly one entry.
    VaelCreditsAccountManager manager(folder, std::nullopt, std::nullopt, nullptr, faulty);
    manager.saveToken("first");
    // Armed after the first save, so that one succeeds. The failing rename is the step that would
    // put the new contents in place; saveToken does not throw, and the old file stays readable.
    faulty.failNth(test::FaultInjectingFileSystem::Call::rename, 1, EIO, true, "account.json");
    manager.saveToken("second");
    EXPECT_EQ(manager.savedToken(), "first");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(CreditsAccountFiles, TightensOnlyFoldersThatAreOursAlone) {
    const fs::path own = home_.home() / "own";
    const fs::path shared = home_.home() / "shared";
    fs::create_directories(own);
    fs::create_directories(shared);
    fs::permissions(own, fs::perms(0755));
    // The folder is writable for everybody, with the sticky bit set. Narrowing it to 0700 would
    // lock out its other users, so it must keep its mode while the file inside is still 0600.
    fs::permissions(shared, fs::perms(01777));  // as /tmp is
    VaelCreditsAccountManager(own).saveToken("t");
    VaelCreditsAccountManager(shared).saveToken("t");
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_EQ(modeOf(shared / "account.json"), 0600u);
}

TEST_F(CreditsAccountFiles, AnotherUserCannotReadTheToken) {
    // Switching to another user id needs root; without it the read would not be tried as a
    // stranger.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path folder = home_.home() / "account";
    VaelCreditsAccountManager(folder).saveToken("secret");
    // Every folder on the way may be passed through, so only the file's own mode stands between.
    for (fs::path p = folder; p != home_.home().parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0711));
    // The control case: if this open file could not be read either, the refusal for account.json
    // would say nothing about its mode.
    test::writeTextFile(folder / "public.txt", "open");
    fs::permissions(folder / "public.txt", fs::perms(0644));

    // Runs cat under user and group 65534 without extra groups and reports whether it exited with
    // 0. A child ended by a signal counts as not having read the file.
    const auto readAs = [](const fs::path& file) {
        platform::ChildProcessSpec launch;
        launch.executable = "/usr/bin/setpriv";
        launch.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", file.string()};
        auto child = platform::spawnChildProcess(launch);
        int status = 0;
        ::waitpid(child.pid(), &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(readAs(folder / "public.txt"));
    EXPECT_FALSE(readAs(folder / "account.json"));
}

// The gateway address is looked for in the argument, then in ZANTHERON_API_URL, then in the stored
// defaults, and last in the built-in address. Outer blanks and trailing slashes are removed.
TEST_F(CreditsAccountFiles, GatewayAddressAndPortalPages) {
    EXPECT_EQ(VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt),
              VaelCreditsAccountManager::defaultGatewayURL);
    platform::UserDefaults::standard().setString(VaelCreditsAccountManager::gatewayURLDefaultsKey,
                                                 "https://defaults.test/");
    // An argument of blanks counts as none, so the stored default is used, without its "/".
    EXPECT_EQ(VaelCreditsAccountManager::resolvedGatewayURL("  "), "https://defaults.test");
    {
        test::ScopedEnv env("ZANTHERON_API_URL", " https://env.test// ");
        EXPECT_EQ(VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt), "https://env.test");
        // The variable is still set here, which shows that an argument outranks it.
        EXPECT_EQ(VaelCreditsAccountManager::resolvedGatewayURL("\thttp://127.0.0.1:9/\n"), "http://127.0.0.1:9");
    }

    // Turkish has its own page paths; German gets the English ones, as English does. Plain http
    // passes for localhost but not for another host, and a leading blank is refused and not
    // trimmed, unlike in a configured gateway address.
    const struct {
        std::string_view base;
        VaelLanguage language;
        std::optional<std::string> topUp, budgets;
    } pages[] = {
        {"https://portal.test/", VaelLanguage::tr, "https://portal.test/kredi", "https://portal.test/kullanim"},
        {"https://portal.test", VaelLanguage::de, "https://portal.test/en/credits", "https://portal.test/en/usage"},
        {"http://localhost:8080//", VaelLanguage::en, "http://localhost:8080/en/credits",
         "http://localhost:8080/en/usage"},
        // Addresses a gateway might send that are no web page to open.
        {"http://portal.test", VaelLanguage::en, std::nullopt, std::nullopt},
        {"file:///etc", VaelLanguage::en, std::nullopt, std::nullopt},
        {" https://portal.test", VaelLanguage::en, std::nullopt, std::nullopt},
    };
    for (const auto& p : pages) {
        EXPECT_EQ(VaelCreditsAccountManager::topUpURL(p.base, p.language), p.topUp) << p.base;
        EXPECT_EQ(VaelCreditsAccountManager::budgetsURL(p.base, p.language), p.budgets) << p.base;
    }
}

TEST(CreditsAppHeader, NamesTheApplicationVersionAndSystem) {
    // The display name carries blanks on both sides; they must be gone from the header.
    VaelBundle bundle;
    bundle.info = {{"CFBundleDisplayName", std::string(" Vael Backup ")},
                   {"CFBundleShortVersionString", std::string("2.3.4")}};
    VaelBundle::setMain(bundle);
    EXPECT_EQ(VaelCreditsAccountManager::currentAppHeader(), "Vael Backup/2.3.4 Linux");
    // A bundle without entries falls back to the process name and version 1.0.0.
    VaelBundle::setMain(VaelBundle{});
    EXPECT_EQ(VaelCreditsAccountManager::currentAppHeader(),
              std::string(program_invocation_short_name) + "/1.0.0 Linux");
    // The main bundle is shared by the whole process, so it is unset again for the tests that run
    // later.
    VaelBundle::setMain(std::nullopt);
}

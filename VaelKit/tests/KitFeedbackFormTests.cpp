/*
 * Checks how the address of the web feedback form is put together and handed to the desktop. The
 * fixture gives each test a home of its own and no site address from the environment, so the site
 * comes from what the test sets or from the built-in default. The first two tests compare the
 * address as text, whole or up to its query. The last one swaps the desktop hand-off for a
 * recorder and removes it again before the vector it writes to goes away.
 */
#include "VaelKit/Feedback/VaelFeedbackService.hpp"

#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

class FeedbackForm : public ::testing::Test {
protected:
    test::TestHome home_;
    // The environment wins over the stored defaults, so a value inherited from the shell that runs
    // the tests would change their results.
    test::ScopedEnv noOverride_{std::string(VaelFeedbackService::baseURLEnvironmentVariable), std::nullopt};
    VaelAppVersion version_{"1.4.2", "142"};
};

// Escapes spaces only, so the expected addresses hold as long as the system description has no
// other character that the service percent-encodes.
std::string encodedOS() {
    std::string out;
    for (char c : VaelFeedbackService::currentOSDescription()) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

}  // namespace

TEST_F(FeedbackForm, AddressCarriesPathAndItemsInOrder) {
    const std::string site(VaelFeedbackService::defaultBaseURL);
    struct Case {
        VaelLanguage language;
        VaelFeedbackKind kind;
        std::string appName;
        std::string shortVersion;
        std::string expected;
    };
    const std::string os = "&os=" + encodedOS();
    // The app item is the name in lower case without blanks and punctuation: "Vael Backup!" gives
    // vaelbackup, and Ç becomes ç, sent as %C3%A7. "..." leaves nothing, so the item is dropped,
    // as is the version when it is empty.
    const Case cases[] = {
        {VaelLanguage::en, VaelFeedbackKind::feature, "VaelBackup", "1.4.2",
         site + "/en/feedback?type=feature&source=desktop_app" + os + "&app=vaelbackup&version=1.4.2"},
        {VaelLanguage::tr, VaelFeedbackKind::bug, "Vael Backup!", "1.4.2",
         site + "/tr/geri-bildirim?type=bug&source=desktop_app" + os + "&app=vaelbackup&version=1.4.2"},
        {VaelLanguage::ptBR, VaelFeedbackKind::newApp, "Çay-Saati", "",
         site + "/pt-BR/feedback?type=new_app&source=desktop_app" + os + "&app=%C3%A7aysaati"},
        {VaelLanguage::de, VaelFeedbackKind::general, "...", "2.0",
         site + "/de/feedback?type=general&source=desktop_app" + os + "&version=2.0"},
    };
    for (const Case& c : cases) {
        const VaelAppVersion version{c.shortVersion, "7"};
        EXPECT_EQ(VaelFeedbackService::webFeedbackURL(c.appName, version, c.kind, c.language, std::nullopt), c.expected)
            << c.appName;
    }
}

TEST_F(FeedbackForm, SiteAddressSourcesInOrderOfPrecedence) {
    auto address = [&](std::optional<std::string_view> override) {
        return VaelFeedbackService::webFeedbackURL("App", version_, VaelFeedbackKind::bug, VaelLanguage::en, override)
            .value_or("<none>");
    };
    auto prefix = [](const std::string& url) { return url.substr(0, url.find('?')); };

    // Stays set for the rest of the test, so the later steps show the environment and then the
    // override winning over it.
    platform::UserDefaults::standard().setString(VaelFeedbackService::baseURLDefaultsKey, " https://defaults.test/ ");
    EXPECT_EQ(prefix(address(std::nullopt)), "https://defaults.test/en/feedback");
    {
        test::ScopedEnv environment(std::string(VaelFeedbackService::baseURLEnvironmentVariable), "https://env.test");
        EXPECT_EQ(prefix(address(std::nullopt)), "https://env.test/en/feedback");
        EXPECT_EQ(prefix(address("  ")), "https://env.test/en/feedback");  // a blank override does not count
        EXPECT_EQ(prefix(address("https://override.test//")), "https://override.test/en/feedback");
    }
    // A site address with a query of its own loses it to the form's items.
    EXPECT_EQ(prefix(address("https://override.test/?lang=x")), "https://override.test/");
    EXPECT_EQ(address("not an address"), "<none>");
}

TEST_F(FeedbackForm, OpeningHandsTheAddressToTheDesktopOnlyWhenThereIsOne) {
    std::vector<std::string> opened;
    platform::setDesktopHandoffForTesting([&](const platform::DesktopRequest& request) {
        opened.push_back(request.target);
        return true;
    });
    // This base yields no address, so the recorder must not be called; only the next call may add
    // an entry.
    VaelFeedbackService::openInBrowser("App", version_, VaelFeedbackKind::feature, VaelLanguage::en, "::bad::");
    VaelFeedbackService::openInBrowser("App", version_, VaelFeedbackKind::feature, VaelLanguage::en, std::nullopt);
    platform::setDesktopHandoffForTesting(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(opened[0].rfind(std::string(VaelFeedbackService::defaultBaseURL) + "/en/feedback?type=feature", 0), 0u);
}

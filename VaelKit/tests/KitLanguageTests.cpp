/*
 * Tests how the application's language is chosen: from a stored preference if it names a supported
 * language, otherwise from the system's locale variables, and finally English. The fixture
 * controls both inputs, environment variables and user defaults, so results do not depend on the
 * machine's own locale. Later tests change the language through the setters and watch what is
 * stored and what is announced to observers. Changes made inside applyFollowSystemLanguage are
 * announced but not stored, which is tracked by a shared depth counter that must return to zero.
 */
#include "Platform/UserDefaults.hpp"
#include "VaelKit/Core/NotificationCenter.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vael;

namespace {

// A temporary home with the system languages fixed through the locale variables.
class KitLanguage : public ::testing::Test {
protected:
    void systemLanguages(std::optional<std::string> language, std::optional<std::string> lang = std::nullopt) {
        // The old overrides are destroyed before new ones are made, so two never overlap on the
        // same variable.
        env_.clear();
        env_.push_back(std::make_unique<test::ScopedEnv>("LANGUAGE", std::move(language)));
        // LC_ALL and LC_MESSAGES get no value, so settings of the machine running the tests cannot
        // override LANG.
        env_.push_back(std::make_unique<test::ScopedEnv>("LC_ALL", std::nullopt));
        env_.push_back(std::make_unique<test::ScopedEnv>("LC_MESSAGES", std::nullopt));
        env_.push_back(std::make_unique<test::ScopedEnv>("LANG", std::move(lang)));
    }
    // French is the default because it differs from the final fallback, English, so a test can
    // tell which of the two was used.
    void SetUp() override { systemLanguages("fr_CA"); }
    // Writes the text as it is, bypassing setCurrentLanguage, so tests can plant blanks, odd case
    // and unknown codes without announcing a change.
    void store(const std::string& value) {
        platform::UserDefaults::standard().setString(kLanguageDefaultsKey, value);
    }
    std::optional<std::string> stored() { return platform::UserDefaults::standard().string(kLanguageDefaultsKey); }

    // Members are destroyed in reverse order, so the variable overrides below go before the home
    // does.
    test::TestHome home_;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

}  // namespace

TEST_F(KitLanguage, CatalogueData) {
    ASSERT_EQ(allLanguages().size(), 37u);
    EXPECT_EQ(code(VaelLanguage::ptBR), "pt-BR");
    EXPECT_EQ(code(VaelLanguage::zhHant), "zh-Hant");
    EXPECT_EQ(displayName(VaelLanguage::en), "English");
    EXPECT_EQ(displayName(VaelLanguage::tr), "Türkçe (Turkish)");
    // Short codes are not just the upper-cased code: pt-BR and zh-Hans take the bare "PT" and
    // "ZH", while their siblings need a longer form, and zh-Hant shows a region, "ZH-TW".
    const std::pair<VaelLanguage, const char*> shortCodes[] = {
        {VaelLanguage::de, "DE"}, {VaelLanguage::ptBR, "PT"}, {VaelLanguage::ptPT, "PT-PT"},
        {VaelLanguage::zhHans, "ZH"}, {VaelLanguage::zhHant, "ZH-TW"}, {VaelLanguage::nb, "NB"}};
    for (const auto& [language, expected] : shortCodes) EXPECT_EQ(shortCode(language), expected);

    int rtl = 0, withParent = 0;
    for (auto language : allLanguages()) {
        // The bool adds 0 or 1, which makes this a count of right-to-left languages.
        rtl += isRTL(language);
        withParent += fallbackParent(language).has_value();
        EXPECT_EQ(languageFromCode(code(language)), language);
    }
    EXPECT_EQ(rtl, 3);
    EXPECT_EQ(withParent, 2);
    EXPECT_EQ(fallbackParent(VaelLanguage::zhHant), VaelLanguage::zhHans);
    EXPECT_EQ(languageFromCode("PT-BR"), std::nullopt);  // exact codes only

    const auto& sorted = sortedLanguages();
    ASSERT_EQ(sorted.size(), 37u);
    EXPECT_EQ(sorted.front(), VaelLanguage::ar);
    EXPECT_EQ(sorted.back(), VaelLanguage::vi);
    // The order is by English name, not by code. The strict comparison also rules out two
    // languages with the same name, and the std::string copies make it compare text.
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LT(std::string(englishName(sorted[i - 1])), std::string(englishName(sorted[i])));

    // Two equal explicit selections must hash and compare alike, so three entries collapse to two.
    std::unordered_set<VaelLanguageSelection> selections{VaelLanguageSelection::system(),
                                                         VaelLanguageSelection::explicitLanguage(VaelLanguage::de),
                                                         VaelLanguageSelection::explicitLanguage(VaelLanguage::de)};
    EXPECT_EQ(selections.size(), 2u);
}

TEST_F(KitLanguage, MatchesTags) {
    // Case, outer blanks and the choice of _ or - do not matter. For Chinese the script beats the
    // region: zh-Hant-CN stays Traditional, and HK, TW or MO decide only when no script is given.
    // Portuguese without its own match goes to pt-BR. Older or related codes map across (iw to he,
    // in to id, nn and no to nb), but three-letter codes such as "zho" do not match.
    const std::pair<const char*, std::optional<VaelLanguage>> cases[] = {
        {"en_US", VaelLanguage::en},     {"  de \n", VaelLanguage::de},   {"PT-br", VaelLanguage::ptBR},
        {"zh-HK", VaelLanguage::zhHant}, {"zh_TW", VaelLanguage::zhHant}, {"zh-Hant-CN", VaelLanguage::zhHant},
        {"zh-MO", VaelLanguage::zhHant}, {"zh-Hans-CN", VaelLanguage::zhHans}, {"zh", VaelLanguage::zhHans},
        {"pt", VaelLanguage::ptBR},      {"pt-AO", VaelLanguage::ptBR},   {"pt-PT-x", VaelLanguage::ptPT},
        {"nn-NO", VaelLanguage::nb},     {"no", VaelLanguage::nb},        {"iw-IL", VaelLanguage::he},
        {"in", VaelLanguage::id},        {"xx-YY", std::nullopt},         {"", std::nullopt},
        {" \t", std::nullopt},           {"-de", VaelLanguage::de},       {"TR", VaelLanguage::tr},
        {"zho", std::nullopt},           {"nob", std::nullopt},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(matchLanguageTag(tag), expected) << '"' << tag << '"';

    const std::vector<std::string> tags{"xx-YY", "fr-CA", "de"};
    // The list is taken in order of preference: xx-YY is skipped, and fr-CA wins before German is
    // looked at.
    EXPECT_EQ(resolveLanguage(tags), VaelLanguage::fr);
    EXPECT_EQ(resolveLanguage({}), VaelLanguage::en);
}

TEST_F(KitLanguage, SystemLanguagesComeFromTheLocaleVariables) {
    // LANGUAGE is a colon-separated list and comes before LANG. Encodings are cut off, so
    // "fr_CA.UTF-8" gives "fr_CA". The unknown xx_YY stays in the list and is passed over only
    // when a language is resolved.
    systemLanguages("xx_YY:fr_CA.UTF-8", "de_DE.UTF-8");
    EXPECT_EQ(systemPreferredLanguages(), (std::vector<std::string>{"xx_YY", "fr_CA", "de_DE"}));
    EXPECT_EQ(systemResolvedLanguage(), VaelLanguage::fr);
    // The C locale names no language, so the list is empty and English is the result.
    systemLanguages(std::nullopt, "C.UTF-8");
    EXPECT_TRUE(systemPreferredLanguages().empty());
    EXPECT_EQ(systemResolvedLanguage(), VaelLanguage::en);
    systemLanguages(std::nullopt, "pt_PT@euro");
    EXPECT_EQ(systemResolvedLanguage(), VaelLanguage::ptPT);
}

TEST_F(KitLanguage, StoredPreferenceDecidesTheCurrentLanguage) {
    EXPECT_EQ(storedLanguagePreferenceCode(), "system");  // nothing stored
    EXPECT_EQ(currentLanguage(), VaelLanguage::fr);
    // An unknown or empty stored value falls back to the system's French, not to English. Stored
    // text is matched as loosely as a tag, so "  Tr \n" and "pt_BR" both work.
    const std::pair<const char*, VaelLanguage> cases[] = {
        {"  Tr \n", VaelLanguage::tr}, {"SYSTEM", VaelLanguage::fr}, {"klingon", VaelLanguage::fr},
        {"", VaelLanguage::fr},        {"pt_BR", VaelLanguage::ptBR},
    };
    for (const auto& [value, expected] : cases) {
        store(value);
        EXPECT_EQ(currentLanguage(), expected) << value;
    }
    store("SYSTEM");
    EXPECT_TRUE(isFollowingSystemLanguage());
    EXPECT_EQ(VaelLanguageSelection::current(), VaelLanguageSelection::system());
    // The blanks are removed on reading, so the preference code is "de" although " de " is what
    // was stored.
    store(" de ");
    EXPECT_EQ(storedLanguagePreferenceCode(), "de");
    EXPECT_FALSE(isFollowingSystemLanguage());
    EXPECT_EQ(VaelLanguageSelection::current(), VaelLanguageSelection::explicitLanguage(VaelLanguage::de));
    // The system selection ignores the stored German and resolves from the locale.
    EXPECT_EQ(VaelLanguageSelection::system().resolvedLanguage(), VaelLanguage::fr);
}

TEST_F(KitLanguage, ChangesAreStoredAndAnnounced) {
    // Declared before the observation, so it outlives the callback that holds a reference to it.
    std::vector<VaelLanguage> announced;
    auto observation = NotificationCenter::defaultCenter().addObserver(vaelLanguageDidChange, [&](const Notification& n) {
        announced.push_back(std::any_cast<VaelLanguage>(n.object));
    });

    setCurrentLanguage(VaelLanguage::de);
    EXPECT_EQ(stored(), "de");
    setFollowSystemLanguage();
    EXPECT_EQ(stored(), "system");

    // The call announces the system language before it runs the body, so French comes ahead of the
    // Japanese set inside.
    applyFollowSystemLanguage([&] {
        setCurrentLanguage(VaelLanguage::ja);  // shown everywhere, but "system" stays stored
        EXPECT_EQ(stored(), "system");
        EXPECT_EQ(detail::languageSuppressDepth(), 1);
    });
    EXPECT_EQ(stored(), "system");
    EXPECT_EQ(detail::languageSuppressDepth(), 0);
    // Lowering a depth of zero leaves it at zero. A negative depth would upset the balance of
    // later raise and lower pairs.
    detail::lowerLanguageSuppressDepth();
    EXPECT_EQ(detail::languageSuppressDepth(), 0);

    EXPECT_THROW(applyFollowSystemLanguage([] { throw std::runtime_error("body failed"); }), std::runtime_error);
    EXPECT_EQ(detail::languageSuppressDepth(), 0);  // a failing body does not leave writes suppressed

    // In order: German set, French from following the system, French again from the first apply
    // call, Japanese from its body, and French from the second call, announced before its body
    // throws.
    const std::vector<VaelLanguage> expected{VaelLanguage::de, VaelLanguage::fr, VaelLanguage::fr, VaelLanguage::ja,
                                             VaelLanguage::fr};
    EXPECT_EQ(announced, expected);
}

TEST_F(KitLanguage, DecodesSerialisedValuesLeniently) {
    // Decoding does not fail on missing, empty or unknown values; they give the system language. A
    // usable tag is trimmed and matched, so " zh-Hant " still works.
    const std::pair<std::optional<std::string_view>, VaelLanguage> cases[] = {
        {"", VaelLanguage::fr},     {"system", VaelLanguage::fr}, {std::nullopt, VaelLanguage::fr},
        {"xx", VaelLanguage::fr},   {"pt_BR", VaelLanguage::ptBR}, {"de", VaelLanguage::de},
        {" zh-Hant ", VaelLanguage::zhHant},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(decodeLanguage(value), expected) << value.value_or("<none>");
}

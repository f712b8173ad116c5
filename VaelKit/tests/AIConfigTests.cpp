/*
 * Checks provider names and defaults, the JSON form of a configuration, and the error texts shown
 * to users in English and Turkish, all without a server. The fixture fixes the environment first,
 * because the default credits address is read from a variable and display names follow the current
 * language. Configurations are compared as whole values, so the round trips cover provider,
 * address and model together.
 */
#include "VaelKit/AI/VaelAIClientError.hpp"
#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;

namespace {

// No gateway address or language choice from the machine running the tests.
class AIConfig : public ::testing::Test {
protected:
    test::TestHome home_;
    test::ScopedEnv gateway_{"ZANTHERON_API_URL", std::nullopt};
    test::ScopedEnv language_{"LANGUAGE", "en"};
};

}  // namespace

TEST_F(AIConfig, ProvidersKeepOrderRawValuesAndDefaults) {
    // An ASSERT, because the next lines index the list. Its order is part of what is tested.
    ASSERT_EQ(allAIProviders().size(), 3u);
    // The raw value is what the JSON form holds, so renaming one would make configurations encoded
    // earlier impossible to decode.
    EXPECT_EQ(rawValue(allAIProviders()[0]), "ollamaLocal");
    EXPECT_EQ(rawValue(allAIProviders()[1]), "openAI");
    EXPECT_EQ(rawValue(allAIProviders()[2]), "zantherOnCredits");
    for (const auto provider : allAIProviders()) EXPECT_EQ(aiProviderFromRawValue(rawValue(provider)), provider);
    // Matching is exact: a different case or an empty string gives no provider, with no fallback
    // to a default.
    EXPECT_EQ(aiProviderFromRawValue("OpenAI"), std::nullopt);
    EXPECT_EQ(aiProviderFromRawValue(""), std::nullopt);

    const VaelAIConfig openAI(VaelAIProvider::openAI);
    EXPECT_EQ(openAI.endpointURL, "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(openAI.model, "gpt-4o-mini");
    const VaelAIConfig ollama(VaelAIProvider::ollamaLocal);
    EXPECT_EQ(ollama.endpointURL, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(ollama.model, "llama3.2");
    // A present value stays as given, however empty.
    const VaelAIConfig blank(VaelAIProvider::openAI, "", " ");
    EXPECT_EQ(blank.endpointURL, "");
    EXPECT_EQ(blank.model, " ");
}

TEST_F(AIConfig, CreditsEndpointFollowsTheGatewayAtEachRead) {
    EXPECT_EQ(defaultEndpoint(VaelAIProvider::zantherOnCredits), "https://api.zantheron.com/v1/ai/chat/completions");
    EXPECT_EQ(VaelAIConfig(VaelAIProvider::zantherOnCredits).model, "zantheron-auto");
    // Placed over the fixture's setting of the same variable and undone first, as the later object
    // is destroyed first. The spaces and the final slash must be removed before the path is added,
    // or the address would contain "test//v1".
    test::ScopedEnv moved("ZANTHERON_API_URL", " https://gw.example.test/ ");
    EXPECT_EQ(defaultEndpoint(VaelAIProvider::zantherOnCredits), "https://gw.example.test/v1/ai/chat/completions");
}

TEST_F(AIConfig, DisplayNameFollowsTheCurrentLanguage) {
    const auto provider = VaelAIProvider::zantherOnCredits;
    // Set explicitly in both halves, so the expected text does not depend on the language chosen
    // at startup. The last check still runs in Turkish.
    setCurrentLanguage(VaelLanguage::en);
    EXPECT_EQ(displayName(provider), "Zantheron Credits (account.zantheron.com)");
    setCurrentLanguage(VaelLanguage::tr);
    EXPECT_EQ(displayName(provider), "Zantheron Kredisi (account.zantheron.com)");
    EXPECT_EQ(displayName(VaelAIProvider::ollamaLocal), "Yerel Ollama (%100 Çevrimdışı)");
}

TEST_F(AIConfig, JsonNeedsAllThreeKeysAndAnExactProvider) {
    const VaelAIConfig config(VaelAIProvider::openAI, "https://x.test/v1", "m");
    EXPECT_EQ(VaelAIConfig::decode(config.encode()), config);
    // Empty strings are valid values and unknown keys are ignored. What matters is that the three
    // keys are present with the right type.
    EXPECT_EQ(VaelAIConfig::decode(R"({"provider":"ollamaLocal","endpointURL":"","model":"","extra":1})"),
              VaelAIConfig(VaelAIProvider::ollamaLocal, "", ""));
    // The rows cover a provider in the wrong case, a missing model, a missing provider, null and a
    // number where text is needed, and an array in place of the object.
    for (const char* bad : {
             R"({"provider":"OpenAI","endpointURL":"x","model":"y"})",
             R"({"provider":"openAI","endpointURL":"x"})",
             R"({"endpointURL":"x","model":"y"})",
             R"({"provider":"openAI","endpointURL":null,"model":"y"})",
             R"({"provider":"openAI","endpointURL":"x","model":5})",
             R"(["openAI","x","y"])",
         })
        EXPECT_THROW(VaelAIConfig::decode(bad), JsonDecodeError) << bad;
}

TEST_F(AIConfig, ErrorMessagesComposeTrimmedPayloads) {
    const std::string host = "account.zantheron.com";
    const std::string insufficient = "Insufficient Zantheron Credits. Top up at " + host +
                                     "/en/credits or switch to your own API key / local Ollama.";
    // Starts with a space because the app's name, or "This app" when there is none, goes directly
    // before it.
    const std::string englishTail =
        " reached its Zantheron credit spending limit. Increase or remove the limit from "
        "the Credits menu or " +
        host + "/en/usage, or switch to your own API key / local Ollama.";
    const std::string turkishTail =
        " için belirlediğiniz Zantheron kredi harcama limitine ulaşıldı. Üst çubuktaki "
        "Kredi menüsünden veya " +
        host +
        "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / yerel "
        "Ollama'ya geçebilirsiniz.";
    struct Case {
        VaelAIClientError error;
        // An empty Turkish text means that the row is checked in English only.
        std::string english, turkish;
    };
    // A payload of blanks counts as absent, so no empty parentheses appear. Other details are
    // trimmed and added in parentheses, as " low balance\n" becomes " (low balance)". HTTP
    // messages are the exception: they stay as given, so " slow down " leaves two spaces after the
    // colon.
    const Case cases[] = {
        {VaelAIClientError::insufficientCredits("   "), insufficient,
         "Zantheron Krediniz yetersiz. " + host +
             "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."},
        {VaelAIClientError::insufficientCredits(" low balance\n"), insufficient + " (low balance)", ""},
        {VaelAIClientError::appBudgetExceeded("  Writer  ", std::nullopt), "Writer" + englishTail,
         "Writer" + turkishTail},
        {VaelAIClientError::appBudgetExceeded(" ", " daily cap "), "This app" + englishTail + " (daily cap)",
         "Bu uygulama" + turkishTail + " (daily cap)"},
        {VaelAIClientError::appBudgetExceeded(std::nullopt, std::nullopt), "This app" + englishTail, ""},
        {VaelAIClientError::httpError(500, ""), "HTTP 500: ", "HTTP 500: "},
        {VaelAIClientError::httpError(429, " slow down "), "HTTP 429:  slow down ", "HTTP 429:  slow down "},
        {VaelAIClientError::invalidEndpoint(), "Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi."},
        {VaelAIClientError::missingAPIKey(), "API key or Zantheron credit token is required for this provider.",
         "Bu sağlayıcı için API anahtarı veya Zantheron kredi jetonu gereklidir."},
        {VaelAIClientError::emptyResponse(), "Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü."},
        {VaelAIClientError::insecureEndpoint(),
         "An API key is sent only over https or to this computer; this endpoint uses plain http.",
         "API anahtarı yalnızca https üzerinden ya da bu bilgisayara gönderilir; bu uç nokta düz http kullanıyor."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(VaelLanguage::en), c.english);
        // For these rows what() gives the same text as the English description, so logs and test
        // output show the full message.
        EXPECT_STREQ(c.error.what(), c.english.c_str());
        if (!c.turkish.empty()) {
            EXPECT_EQ(c.error.localizedDescription(VaelLanguage::tr), c.turkish);
        }
    }
    EXPECT_EQ(VaelAIClientError::httpError(500, "a"), VaelAIClientError::httpError(500, "a"));
    // Equality covers the values an error carries and not just its kind: the same message with
    // another status, or the same kind with another app, is a different error.
    EXPECT_NE(VaelAIClientError::httpError(500, "a"), VaelAIClientError::httpError(502, "a"));
    EXPECT_NE(VaelAIClientError::appBudgetExceeded("a", std::nullopt),
              VaelAIClientError::appBudgetExceeded("b", std::nullopt));
}

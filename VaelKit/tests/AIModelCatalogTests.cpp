/*
 * Checks the catalogue's data types: strict decoding and encoding, equality and hashing, lookups,
 * filters, the memory fit and the choice of language. Small builders produce a complete valid JSON
 * document, each test changes the few fields it is about, and decode() turns the result into typed
 * records. Because the unchanged document is valid, a failure can be put down to the changed
 * field. No network and no cache files are involved.
 */
#include "VaelKit/AI/VaelAIDefaultCatalog.hpp"
#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace vael;

namespace {

Json localizedText() { return {{"tr", "t"}, {"en", "e"}}; }
Json localizedList() { return {{"tr", Json::array()}, {"en", Json::array({"e"})}}; }

// A complete record in which only the id varies. Removing a required key here would make the
// decoding tests fail for a reason they do not mean to test.
Json providerJson(const std::string& id) {
    return {{"id", id},
            {"name", "N"},
            {"shortName", "S"},
            {"deployment", "cloud"},
            {"apiFormat", "openai-compatible"},
            {"defaultBaseUrl", "https://p.test"},
            {"chatPath", "/chat"},
            {"modelsPath", "/models"},
            {"authType", "bearer"},
            {"authHeader", "Authorization"},
            {"requiresApiKey", true},
            {"apiKeyPrefix", "sk-"},
            {"website", "w"},
            {"apiKeyUrl", "k"},
            {"docsUrl", "d"},
            {"status", "active"},
            {"accentColor", "#fff"},
            {"sortOrder", 1},
            {"description", localizedText()}};
}

// All the flags are written out as false first, because a model with a missing capability does not
// decode, as the audioOutput case below shows.
Json capabilitiesJson(bool toolCalling = false, bool vision = false) {
    Json c = Json::object();
    for (const char* name : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs",
                             "jsonMode", "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse",
                             "codeExecution", "pdfInput", "audioInput", "audioOutput"})
        c[name] = false;
    c["toolCalling"] = toolCalling;
    c["vision"] = vision;
    return c;
}

// The API id is derived from the id, "m" giving "m-api", so a lookup can show which of the two it
// matched. Optional parts such as pricing, localSpecs and performance are left out for the tests
// to add.
Json modelJson(const std::string& id) {
    return {{"id", id},
            {"providerId", "p"},
            {"apiModelId", id + "-api"},
            {"aliases", Json::array()},
            {"displayName", "Model " + id},
            {"family", "f"},
            {"vendor", "v"},
            {"tier", "t"},
            {"deployment", "cloud"},
            {"status", "active"},
            {"contextWindow", 8192},
            {"maxOutputTokens", 4096},
            {"defaultMaxOutputTokens", 1024},
            {"defaultTemperature", 0.7},
            {"supportsTemperature", true},
            {"usesMaxCompletionTokens", false},
            {"modalities", {{"input", Json::array({"text"})}, {"output", Json::array({"text"})}}},
            {"capabilities", capabilitiesJson()},
            {"reasoningEffortLevels", Json::array()},
            {"recommendedFor", Json::array()},
            {"tags", Json::array()},
            {"sortOrder", 1},
            {"summary", localizedText()},
            {"strengths", localizedList()},
            {"limitations", localizedList()}};
}

Json documentJson(Json providers, Json models) {
    return {{"schemaVersion", 1},
            {"catalogVersion", "v1"},
            {"updatedAt", "2026-01-01T00:00:00Z"},
            {"ttlSeconds", 3600},
            {"source", "https://c.test/api/v1/ai/models.json"},
            {"providers", std::move(providers)},
            {"models", std::move(models)}};
}

// Goes through text, so parsing is exercised together with the field checks.
VaelAIModelCatalogDocument decode(const Json& document) { return VaelAIModelCatalogDocument::decode(document.dump()); }

// Gives a typed model whose members a test can then set directly, without writing JSON for them.
VaelAIModelSpec model(const std::string& id) {
    return decode(documentJson(Json::array(), Json::array({modelJson(id)}))).models[0];
}

}  // namespace

TEST(AIModelCatalog, DefaultResourceDecodesStrictlyWithModels) {
    const auto document = VaelAIModelCatalogDocument::decode(kDefaultAIModelCatalogResource);
    EXPECT_FALSE(document.models.empty());
    EXPECT_FALSE(document.providers.empty());
    EXPECT_TRUE(document.model("llama3.2"));
    // Compares records and not text, so the layout of the resource does not matter.
    EXPECT_EQ(VaelAIModelCatalogDocument::decode(document.encode()), document);
}

TEST(AIModelCatalog, OneMalformedFieldFailsTheWholeDocument) {
    // Each case spoils one field of an otherwise valid document.
    struct Case {
        const char* name;
        // Edits the document in place, so it must be handed a copy.
        std::function<void(Json&)> spoil;
    };
    // Types are taken literally. The value 8.0 is refused for ttlSeconds although it is a whole
    // number, because it is written as a float, and 18446744073709551615 is 2^64 - 1, beyond a
    // signed 64-bit integer. An optional field may be missing, but if it is present with the wrong
    // type the whole document fails.
    const Case cases[] = {
        {"no source", [](Json& d) { d.erase("source"); }},
        {"no ttlSeconds", [](Json& d) { d.erase("ttlSeconds"); }},
        {"required null", [](Json& d) { d["catalogVersion"] = nullptr; }},
        {"integer given as 8.0", [](Json& d) { d["ttlSeconds"] = 8.0; }},
        {"integer out of range", [](Json& d) { d["ttlSeconds"] = 18446744073709551615ull; }},
        {"not an object", [](Json& d) { d = Json::array(); }},
        {"provider without requiresApiKey", [](Json& d) { d["providers"][0].erase("requiresApiKey"); }},
        {"provider flag as text", [](Json& d) { d["providers"][0]["requiresApiKey"] = "true"; }},
        {"model without capabilities", [](Json& d) { d["models"][0].erase("capabilities"); }},
        {"capability missing", [](Json& d) { d["models"][0]["capabilities"].erase("audioOutput"); }},
        {"optional text of wrong type", [](Json& d) { d["models"][0]["releaseDate"] = 2024; }},
        {"optional number of wrong type",
         [](Json& d) {
             // Text is not converted: "8" fails where the number 8 would be read as 8.0.
             d["models"][0]["localSpecs"] = Json::object({{"minRamGb", "8"}});
         }},
        {"optional integer as float",
         [](Json& d) {
             // This field takes integers only, unlike recommendedRamGb, which accepts 12.5 in the
             // next test.
             d["models"][0]["localSpecs"] = Json::object({{"kvCacheMbPer4k", 1.5}});
         }},
        {"alias not a text",
         [](Json& d) {
             // The first alias is good, which shows that a list is not cut down to its valid
             // entries.
             d["models"][0]["aliases"] = {"a", 1};
         }},
        {"pricing without currency",
         [](Json& d) {
             // Pricing as a whole is optional, but once the object is there its currency is
             // required.
             d["models"][0]["pricing"] = Json::object({{"freeTierAvailable", true}});
         }},
        {"models not an array", [](Json& d) { d["models"] = Json::object(); }},
    };
    // Needs one provider and one model, because the cases index element 0 of both lists.
    const Json valid = documentJson(Json::array({providerJson("p")}), Json::array({modelJson("m")}));
    // Without this check each case could pass by throwing over some other fault in the base
    // document.
    ASSERT_NO_THROW(decode(valid));
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one fault does not carry over into the next.
        Json spoiled = valid;
        c.spoil(spoiled);
        EXPECT_THROW(decode(spoiled), JsonDecodeError) << c.name;
    }
}

TEST(AIModelCatalog, OptionalsAreAbsentOnlyWhenMissingOrNull) {
    Json m = modelJson("m");
    // An explicit null must read like a missing key.
    m["pricing"] = nullptr;
    // An empty object is not the same as a missing one: localSpecs is then present, with each of
    // its fields absent.
    m["localSpecs"] = Json::object();
    m["newerField"] = Json::object({{"anything", 1}});
    m["performance"] = {{"speedTier", "fast"}, {"qualityScore", nullptr}};
    Json spec = modelJson("n");
    spec["localSpecs"] = {{"minRamGb", 8}, {"recommendedRamGb", 12.5}};
    // The third model repeats the id of the first, to show that decoding does not remove
    // duplicates.
    const auto document = decode(documentJson(Json::array(), {m, spec, modelJson("m")}));
    const auto& first = document.models[0];
    EXPECT_FALSE(first.pricing);
    EXPECT_FALSE(first.releaseDate);
    ASSERT_TRUE(first.localSpecs);
    EXPECT_EQ(*first.localSpecs, VaelAILocalModelSpecs{});
    ASSERT_TRUE(first.performance);
    EXPECT_FALSE(first.performance->qualityScore);
    // An integer where a number is expected reads as that number.
    EXPECT_EQ(document.models[1].localSpecs->minRamGb, 8.0);
    // Duplicates stay, in order; unknown keys do not survive a write.
    ASSERT_EQ(document.models.size(), 3u);
    EXPECT_EQ(document.models[2].id, "m");
    // Encoding writes from the typed record, which has no place for a key it does not know.
    EXPECT_EQ(document.encode().find("newerField"), std::string::npos);
    EXPECT_EQ(VaelAIModelCatalogDocument::decode(document.encode()), document);
    // An empty model list is valid at this level. It is the registry that refuses to use such a
    // document.
    EXPECT_TRUE(decode(documentJson(Json::array(), Json::array())).models.empty());
}

TEST(AIModelCatalog, EqualRecordsHashAlike) {
    const auto a = model("m");
    auto b = model("m");
    // Negative and positive zero compare equal but differ in their bits. A hash taken from the raw
    // bytes would give equal models different hashes and break unordered containers.
    b.defaultTemperature = -0.0;
    auto c = a;
    c.defaultTemperature = 0.0;
    EXPECT_EQ(b, c);
    EXPECT_EQ(std::hash<VaelAIModelSpec>{}(b), std::hash<VaelAIModelSpec>{}(c));
    // The first two are equal records built separately, so they collapse into one entry and "n"
    // makes the second.
    const std::unordered_set<VaelAIModelSpec> set{a, model("m"), model("n")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(AIModelCatalog, SyncMetaReadsStrictlyAndWritesSortedWithoutAbsentKeys) {
    // Only sourceUrl and origin are required. The two following refusals show that the origin is
    // matched with its exact case and that sourceUrl may not be missing; the third, that a present
    // etag must be text.
    const auto minimal = VaelAIModelSyncMeta::decode(R"({"sourceUrl":"https://c.test","origin":"remote"})");
    EXPECT_EQ(minimal, (VaelAIModelSyncMeta{std::nullopt, std::nullopt, std::nullopt, "https://c.test", std::nullopt,
                                            VaelAICatalogOrigin::remote}));
    EXPECT_THROW(VaelAIModelSyncMeta::decode(R"({"sourceUrl":"u","origin":"Remote"})"), JsonDecodeError);
    EXPECT_THROW(VaelAIModelSyncMeta::decode(R"({"origin":"bundled"})"), JsonDecodeError);
    EXPECT_THROW(VaelAIModelSyncMeta::decode(R"({"sourceUrl":"u","origin":"bundled","etag":5})"), JsonDecodeError);

    // The order is etag, lastSyncedAt, lastCheckedAt, sourceUrl, catalogVersion, origin. The two
    // dates differ so that swapping them would show in the text below.
    VaelAIModelSyncMeta meta{
        std::nullopt, "2026-01-01T00:00:00Z",         "2026-01-02T00:00:00Z", "https://c.test/m.json",
        "v1",         VaelAICatalogOrigin::localCache};
    // The keys come in alphabetical order and not in member order, the absent etag is left out
    // instead of written as null, and slashes are escaped. The registry compares and stores this
    // exact text, so a change of layout shows up there too.
    EXPECT_EQ(meta.encode(),
              "{\n"
              "  \"catalogVersion\" : \"v1\",\n"
              "  \"lastCheckedAt\" : \"2026-01-02T00:00:00Z\",\n"
              "  \"lastSyncedAt\" : \"2026-01-01T00:00:00Z\",\n"
              "  \"origin\" : \"localCache\",\n"
              "  \"sourceUrl\" : \"https:\\/\\/c.test\\/m.json\"\n"
              "}");
    EXPECT_EQ(VaelAIModelSyncMeta::decode(meta.encode()), meta);
    // Each spelling must map to a value and back to itself. Dereferencing the optional is valid
    // only for spellings that are known.
    for (const char* raw : {"remote", "localCache", "bundled"})
        EXPECT_EQ(rawValue(*aiCatalogOriginFromRawValue(raw)), raw);
    EXPECT_FALSE(aiCatalogOriginFromRawValue("Bundled"));
    EXPECT_FALSE(aiRamFitFromRawValue("Cloud"));
    EXPECT_EQ(aiRamFitFromRawValue("tight"), VaelAIRamFit::tight);
}

TEST(AIModelCatalog, LookupsTakeTheFirstMatchInDocumentOrder) {
    Json byAlias = modelJson("first");
    // "Shared" collides, apart from case, with the id of the second model, which sets an alias
    // against an id.
    byAlias["aliases"] = {"other", "Shared"};
    Json second = modelJson("shared");
    second["apiModelId"] = "Llama-API";
    const auto document =
        decode(documentJson({providerJson("OpenAI"), providerJson("openai")}, {byAlias, second, modelJson("shared")}));

    // Case is ignored and the first match wins, so "OpenAI" is returned although a later provider
    // has exactly the id asked for.
    EXPECT_EQ(document.provider("openai")->id, "OpenAI");
    // Provider ids are not trimmed, whereas the model lookup below does trim its key.
    EXPECT_FALSE(document.provider(" openai"));
    EXPECT_FALSE(document.provider("none"));

    struct Case {
        const char* key;
        std::optional<std::string> id;  // of the model found
    };
    // The key is trimmed and compared without case against a model's id, API id and aliases before
    // the next model is tried. "SHARED" therefore stops at "first" through its alias and never
    // reaches the model whose id is "shared". A key that is blank after trimming finds nothing.
    const Case cases[] = {
        {"  \n", std::nullopt},  {"", std::nullopt},     {"SHARED", "first"},  // an earlier alias wins
        {"llama-api", "shared"}, {"  other\t", "first"}, {"first-api", "first"}, {"nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = document.model(c.key);
        // Wrapping the id in an optional lets one comparison cover both the found and the not
        // found cases.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.key;
    }
}

TEST(AIModelCatalog, FilterAppliesOnlyTheConditionsGiven) {
    Json a = modelJson("a");
    a["providerId"] = "OpenAI";
    a["recommendedFor"] = Json::array({"coding"});
    a["capabilities"] = capabilitiesJson(true, false);
    Json b = modelJson("b");
    b["deployment"] = "Local";
    // Differs from the label of "a" only in case, for the check on "coding" below.
    b["recommendedFor"] = Json::array({"Coding"});
    b["capabilities"] = capabilitiesJson(true, true);
    Json c = modelJson("c");
    const auto document = decode(documentJson(Json::array(), {a, b, c}));
    // Joins the ids into one text, so a comparison checks the selection and its order at once.
    const auto ids = [&](std::optional<std::string> provider, std::optional<std::string> deployment,
                         std::optional<std::string> label, bool tools, bool vision) {
        std::string out;
        for (const auto& m : document.filteredModels(provider, deployment, label, tools, vision)) out += m.id;
        return out;
    };
    EXPECT_EQ(ids(std::nullopt, std::nullopt, std::nullopt, false, false), "abc");
    // Empty text counts as no condition, not as a search for an empty value.
    EXPECT_EQ(ids("", "", "", false, false), "abc");
    EXPECT_EQ(ids("openai", std::nullopt, std::nullopt, false, false), "a");
    EXPECT_EQ(ids(std::nullopt, "LOCAL", std::nullopt, false, false), "b");
    // Labels are compared with their case, unlike provider and deployment, so the "Coding" of "b"
    // does not match.
    EXPECT_EQ(ids(std::nullopt, std::nullopt, "coding", false, false), "a");
    // A flag that is true demands the capability, while false demands nothing: with both false,
    // all three models came back above.
    EXPECT_EQ(ids(std::nullopt, std::nullopt, std::nullopt, true, false), "ab");
    // Conditions add up. "a" can call tools but has no vision, so only "b" remains.
    EXPECT_EQ(ids(std::nullopt, std::nullopt, std::nullopt, true, true), "b");
}

TEST(AIModelCatalog, RamFitComparesRecommendedFirstAndCountsEqualityAsFitting) {
    // Takes optionals so that a row can leave out either number. An absent value is not the same
    // as zero here.
    const auto local = [](std::optional<double> minimum, std::optional<double> recommended,
                          const char* deployment = "local") {
        auto m = model("m");
        m.deployment = deployment;
        m.localSpecs = VaelAILocalModelSpecs{};
        m.localSpecs->minRamGb = minimum;
        m.localSpecs->recommendedRamGb = recommended;
        return m;
    };
    struct Case {
        VaelAIModelSpec model;
        double host;
        VaelAIRamFit fit;
    };
    // Any ordered comparison with NaN is false, so neither the recommended nor the minimum test
    // succeeds and the answer falls through to exceeds.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Without numbers the limits act as 8 and 12: 12 is comfortable, 11.99 and 8 are tight, 7.99
    // exceeds. With a minimum of 16 and no recommendation, 23.99 is still tight, so the fallback
    // of 12 is not used there. In the row with minimum 16 and recommended 12, a host of 13 is
    // comfortable, because the recommended value is tested first and the minimum is then not
    // looked at.
    const Case cases[] = {
        {local(std::nullopt, std::nullopt), 12, VaelAIRamFit::comfortable},
        {local(std::nullopt, std::nullopt), 11.99, VaelAIRamFit::tight},
        {local(std::nullopt, std::nullopt), 8, VaelAIRamFit::tight},
        {local(std::nullopt, std::nullopt), 7.99, VaelAIRamFit::exceeds},
        {local(16, 24), 24, VaelAIRamFit::comfortable},
        {local(16, 24), 16, VaelAIRamFit::tight},
        {local(16, 24), 15.99, VaelAIRamFit::exceeds},
        {local(16, std::nullopt), 23.99, VaelAIRamFit::tight},
        {local(16, 12), 13, VaelAIRamFit::comfortable},
        {local(16, 24, "LOCAL"), 64, VaelAIRamFit::comfortable},
        {local(16, 24, "cloud"), 64, VaelAIRamFit::cloud},
        {local(16, 24), nan, VaelAIRamFit::exceeds},
        {[&] {
             // The deployment stays "local" here, so it is the missing specs alone that give the
             // cloud result.
             auto m = local(8, 12);
             m.localSpecs.reset();
             return m;
         }(),
         64, VaelAIRamFit::cloud},
    };
    for (const auto& c : cases) EXPECT_EQ(c.model.ramFit(c.host), c.fit) << c.model.deployment << " " << c.host;
    // The real value depends on the machine, so only a low bound can be checked.
    EXPECT_GT(hostMemoryGiB(), 0.1);
}

TEST(AIModelCatalog, PredicatesAndTextChoice) {
    VaelAIModelPricing pricing;
    pricing.currency = "USD";
    // A record without any price counts as free.
    EXPECT_TRUE(pricing.isFree());
    pricing.inputPer1M = 0;
    // The batch price is not considered: 3 per million leaves the record free, while the output
    // price of 0.01 further down does not.
    pricing.batchOutputPer1M = 3;
    EXPECT_TRUE(pricing.isFree());
    pricing.inputPer1M.reset();
    pricing.outputPer1M = 0.01;
    EXPECT_FALSE(pricing.isFree());

    auto m = model("m");
    m.deployment = "LoCaL";
    EXPECT_TRUE(m.isLocal());
    // Case is ignored but spaces are not trimmed.
    m.deployment = " local";
    EXPECT_FALSE(m.isLocal());

    // The members are in the order Turkish, English.
    const VaelAILocalizedText bothEmpty{"", ""};
    const VaelAILocalizedText noEnglish{"tr", ""};
    const VaelAILocalizedText noTurkish{"", "en"};
    const VaelAILocalizedText spaces{" ", "en"};
    // German has no text of its own in this type. With the English text empty as well, the Turkish
    // one is given.
    EXPECT_EQ(noEnglish.resolved(VaelLanguage::de), "tr");
    EXPECT_EQ(noTurkish.resolved(VaelLanguage::tr), "en");
    EXPECT_EQ(bothEmpty.resolved(VaelLanguage::en), "");
    // Only empty text falls back to the other language. A single space counts as text and is
    // returned as it is.
    EXPECT_EQ(spaces.resolved(VaelLanguage::tr), " ");
    // Emptiness is judged by the list and not by its entries: the Turkish list holds one empty
    // text, so it is used when the English list has no entries.
    const VaelAILocalizedList list{{""}, {}};
    EXPECT_EQ(list.resolved(VaelLanguage::en), std::vector<std::string>{""});
    EXPECT_EQ((VaelAILocalizedList{{}, {"e"}}.resolved(VaelLanguage::tr)), std::vector<std::string>{"e"});
}

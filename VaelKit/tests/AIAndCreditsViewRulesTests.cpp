// The plain rules under the AI and credits views: number texts, cap fields, the unified model
// rows, model choice, the browser's chips, the budget summary, the pill and the cap editor.

#include "VaelKit/AIAndCreditsViews/VaelAIModelSelection.hpp"
#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"
#include "VaelKit/AIAndCreditsViews/VaelCreditsViewRules.hpp"
#include "VaelKit/AIAndCreditsViews/VaelLanguageAwareUIState.hpp"
#include "VaelKit/AIAndCreditsViews/VaelUnifiedModelRows.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vael;
namespace F = vael::VaelCreditsUIFormatter;

namespace {

// Checks the pure rules beneath the AI and credits widgets by feeding them small hand-built inputs
// and comparing the texts, rows, configurations and addresses that come back. The helpers in this
// namespace fill catalogue models, discovered local models, finished rows and configurations.
// Catalogue data goes through the row builder first, and selection, quick picks, search and chips
// then work on rows. Credits checks start from an account profile or a budget status instead. The
// last test differs in that it posts to the process-wide notification centre, so it depends on the
// order of posting, running the queue and releasing the state.
constexpr auto en = VaelLanguage::en;
constexpr auto tr = VaelLanguage::tr;

// The number of decimals depends on size: 12.5 and 0.25 keep theirs, while 150.75 becomes 151 and
// 1234.6 becomes 1,235. Trailing zeros go, so 7.004 rounds to 7.00 and shows as 7. Negative,
// infinite and NaN amounts show as 0, so a broken figure cannot reach the screen.
TEST(CreditsFormatter, CreditsFollowTheLanguagesNumberFormat) {
    struct Case {
        double value;
        VaelLanguage language;
        const char* expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 99.996 sits just below the range shown in whole numbers, and rounding to two places carries
    // it to 100.00, which must still print as 100. 0.125 is exact in binary and therefore a true
    // tie, which is why it can show the half-to-even rule.
    const Case cases[] = {
        {-3, en, "0"},
        {inf, en, "0"},
        {std::nan(""), en, "0"},
        {1234.6, en, "1,235"},
        {1234.6, tr, "1.235"},
        {12.5, en, "12.5"},
        {12.5, tr, "12,5"},
        {7.004, en, "7"},
        {99.996, en, "100"},
        {150.75, en, "151"},
        {0.25, en, "0.25"},
        {0.125, en, "0.12"},  // half to even
        {2500000, en, "2,500,000"},
        {2500000, tr, "2.500.000"},
        {0.1, tr, "0,1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(F::formatCredits(c.value, c.language), c.expected) << c.value << " " << code(c.language);
}

// The unit is chosen from the raw byte count before rounding. 1073741823 is one byte short of
// 2^30, so it stays in megabytes and rounds to 1024 MB, while one byte more gives 1.0 GB.
// 4700000000 / 1073741824 is about 4.38, shown as 4.4 GB. A small positive size still gets a text,
// 0 MB.
TEST(CreditsFormatter, ModelSizesUseBinaryUnitsAndAPoint) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, ""},
        {-5, ""},
        {100, "0 MB"},
        {524288000, "500 MB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1610612736, "1.5 GB"},
        {4700000000, "4.4 GB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(F::formatBytes(bytes), expected) << bytes;
}

// The parser returns two facts: whether the text is acceptable, and the cap if there is one. Valid
// without a value means unlimited, which is how blanks and zero read; invalid means the editor
// must refuse the text. Callers have to check both, since a missing value alone does not tell the
// two apart.
TEST(CreditsFormatter, CapFieldsReadBlankZeroCommaAndSpaces) {
    using L = F::LimitInput;
    // A comma is read as a decimal point and never as a thousands separator, so "1,000" is 1,
    // while the space in "1 000" is dropped and gives 1000. "1.000,5" then holds two points and
    // fails. The whole text must be a number, which rules out "12abc" and "1e", and an overflowing
    // "1e999" is refused rather than becoming infinity.
    const std::pair<const char*, L> cases[] = {
        {"", {true, std::nullopt}},
        {"   ", {true, std::nullopt}},
        {"0", {true, std::nullopt}},
        {"0,0", {true, std::nullopt}},
        {"-0", {true, std::nullopt}},
        {" 12,5 ", {true, 12.5}},
        {"1 000", {true, 1000}},
        {"1,000", {true, 1}},
        {"1.000,5", {false, std::nullopt}},
        {"-5", {false, std::nullopt}},
        {"abc", {false, std::nullopt}},
        {"1e3", {true, 1000}},
        {"5.", {true, 5}},
        {".5", {true, 0.5}},
        {"1e999", {false, std::nullopt}},
        {"inf", {false, std::nullopt}},
        {"nan", {false, std::nullopt}},
        {"0x10", {false, std::nullopt}},
        {"12abc", {false, std::nullopt}},
        {"+7", {true, 7}},
        {".", {false, std::nullopt}},
        {"1e", {false, std::nullopt}},
        {"\n42\t", {true, 42}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(F::parseLimitInput(text), expected) << '"' << text << '"';
}

// The text placed in a cap field must survive being saved again untouched, so writer and parser
// are checked as a pair. The writer uses a point and no grouping, because the parser would read a
// grouping comma as a decimal point.
TEST(CreditsFormatter, PrefilledCapsReadBackToTheSameCap) {
    // Whole results lose their decimals: 4.999 rounds to 5.00 and is written as 5, while 12.5
    // keeps both places as 12.50. 1e19 is also whole but is above the signed 64-bit limit of about
    // 9.22e18, and its expected text keeps the two decimals.
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, ""}, {0.0, ""},       {-2.0, ""},          {std::nan(""), ""}, {50.0, "50"},
        {4.999, "5"},       {12.5, "12.50"}, {1.0 / 3.0, "0.33"}, {0.004, "0"},       {1e19, "10000000000000000000.00"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(F::editableNumberText(value), expected);
    for (double cap : {50.0, 12.5, 4.999, 1.0 / 3.0, 0.004, 123456.78, 1e19}) {
        const auto back = F::parseLimitInput(F::editableNumberText(cap));
        ASSERT_TRUE(back.valid) << cap;
        // Below half a hundredth the text rounds down to 0, and zero reads back as no cap. Of the
        // caps in this list that concerns 0.004 alone.
        if (cap < 0.005) {
            EXPECT_FALSE(back.value) << cap;
        } else {
            ASSERT_TRUE(back.value) << cap;
            // Rounding to two places moves a cap by at most 0.005, as with 1/3 read back as 0.33.
            // The second factor matters only above 1e15, where doubles are spaced further apart:
            // for 1e19 it is 10000, which widens the tolerance to 50.
            EXPECT_NEAR(*back.value, cap, 0.005 * std::max(1.0, cap * 1e-15)) << cap;
        }
    }
}

// Either price may be absent, and absent is not the same as zero, so both are passed as optionals.
// The price tier cases further down rely on that difference.
VaelAIModelPricing pricing(std::optional<double> input, std::optional<double> output) {
    VaelAIModelPricing p;
    p.currency = "USD";
    p.inputPer1M = input;
    p.outputPer1M = output;
    return p;
}

// A catalogue model with the fields the builder reads.
VaelAIModelSpec model(std::string id, std::string provider, std::string api, std::string name, std::string deployment,
                      std::int64_t sortOrder) {
    VaelAIModelSpec m;
    m.id = std::move(id);
    m.providerId = std::move(provider);
    m.apiModelId = std::move(api);
    m.displayName = std::move(name);
    m.deployment = std::move(deployment);
    m.vendor = "Vendor";
    // The family comes back as the first tag of a catalogue row, which the duplicates test reads
    // as "fam". Changing it here breaks that check.
    m.family = "fam";
    m.sortOrder = sortOrder;
    m.contextWindow = 4096;
    m.summary = {"özet", "summary"};
    return m;
}

// The id joins provider and model exactly as given, so the provider's capitals survive and
// "Ollama" with "tiny" is found as "Ollama/tiny". Leaving out the match stands for a model the
// scan could not tie to the catalogue, which leaves the row builder to look for one itself.
VaelAIDiscoveredLocalModel discovered(std::string provider, std::string api,
                                      std::optional<VaelAIModelSpec> match = {}) {
    VaelAIDiscoveredLocalModel d;
    d.id = provider + "/" + api;
    d.providerId = provider;
    d.apiModelId = api;
    d.displayName = api;
    d.sizeBytes = 4700000000;
    d.catalogMatch = std::move(match);
    return d;
}

// The result points into the vector passed in, so that vector must outlive the pointer and must
// not grow meanwhile. The first row with the id is returned, and a missing id gives null, which is
// why callers assert on the pointer before reading through it.
const VaelUnifiedModelRowItem* find(const std::vector<VaelUnifiedModelRowItem>& rows, std::string_view id) {
    for (const auto& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

// With neither catalogue nor local models the picker must still offer something, so the builder
// supplies the managed rows from its own defaults. The positions are part of the check: router
// first, then the agent model, then the document model.
TEST(UnifiedModelRows, AnEmptyCatalogueStillOffersTheThreeManagedModels) {
    const auto rows = VaelUnifiedCatalogBuilder::buildRows({}, {}, en, 16.0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, "zantheron/zantheron-auto");
    EXPECT_EQ(rows[1].id, "zantheron/zantheron-agent-pro");
    EXPECT_EQ(rows[2].id, "zantheron/zantheron-doc-fast");
    EXPECT_EQ(rows[0].displayName, "Zantheron Auto (Smart Cost Router)");
    EXPECT_TRUE(rows[0].isManagedAutoRouter);
    EXPECT_FALSE(rows[1].isManagedAutoRouter);
    const std::int64_t windows[] = {200000, 200000, 128000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].contextWindow, windows[i]);
        EXPECT_EQ(rows[i].ramFit, VaelAIRamFit::cloud);
        EXPECT_TRUE(rows[i].supportsTools);
        // A price can only come from a catalogue entry, and none was passed here, so the built-in
        // rows have to report no price rather than zero, which would read as free.
        EXPECT_FALSE(rows[i].pricing);
        EXPECT_TRUE(rows[i].isZantheronManaged);
    }
    EXPECT_FALSE(rows[2].supportsReasoning);
    // The language reaches the names too, but only the router's name carries a translated part;
    // the agent model reads the same in both languages.
    const auto turkish = VaelUnifiedCatalogBuilder::buildRows({}, {}, tr, 16.0);
    EXPECT_EQ(turkish[0].displayName, "Zantheron Auto (Akıllı Maliyet Yönlendirici)");
    EXPECT_EQ(turkish[1].displayName, "Zantheron Agent Pro");
}

// Catalogue entries for the managed models are folded into the built-in rows: their window,
// capabilities and price replace the defaults, and no second row appears. The router's window thus
// drops from 200000 to 1000 and its tool support goes away.
TEST(UnifiedModelRows, GatewayEntriesFeedTheManagedRowsAndAreNotListedTwice) {
    VaelAIModelCatalogDocument doc;
    auto autoEntry = model("zantheron/zantheron-auto", "Zantheron", "zantheron-auto", "Auto again", "cloud", 1);
    autoEntry.contextWindow = 1000;
    autoEntry.pricing = pricing(1.0, std::nullopt);
    autoEntry.capabilities.toolCalling = false;
    auto pro = model("zantheron/zantheron-agent-pro", "zantheron", "zantheron-agent-pro", "Pro again", "cloud", 2);
    pro.pricing = pricing(3.0, 9.0);
    // This entry shares neither row id nor provider spelling with the built-in row, and its API id
    // carries a provider prefix. It must still be recognised as managed, otherwise the list would
    // have a fourth row.
    auto doc2 = model("zantheron/doc", "ZANTHERON", "zantheron/zantheron-doc-fast", "Doc again", "cloud", 3);
    doc.models = {autoEntry, pro, doc2};
    const auto rows = VaelUnifiedCatalogBuilder::buildRows(doc, {}, en, 16.0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].contextWindow, 1000);
    EXPECT_FALSE(rows[0].supportsTools);
    EXPECT_FALSE(rows[0].pricing) << "the router never shows a price";
    ASSERT_TRUE(rows[1].pricing);
    EXPECT_EQ(rows[1].pricing->inputPer1M, 3.0);
}

// Covers how catalogue and discovered models merge into one list. A discovered model with no
// catalogue entry attached gets its own row or marks an existing one as installed, depending on
// whether it can be tied to the catalogue by tag. The resulting group decides the sort priority.
TEST(UnifiedModelRows, DuplicatesDiscoveredAndInstalledModels) {
    VaelAIModelCatalogDocument doc;
    auto first = model("openai/gpt-x", "openai", "GPT-X", "First", "cloud", 5);
    // Differs from the entry above only by letter case in provider and API id, so both have the
    // same key. It has the lower sort order on purpose: being first in the catalogue decides which
    // one stays, not sorting first.
    auto second = model("other/gpt-x", "OpenAI", "gpt-x", "Second", "cloud", 1);
    auto llamaCatalogue = model("ollama/llama3.2", "ollama", "llama3.2", "Llama catalogue", "local", 1);
    auto qwen = model("catalogue/qwen3", "ollama", "qwen3-8b", "Qwen", "local", 2);
    qwen.localSpecs = VaelAILocalModelSpecs{};
    qwen.localSpecs->minRamGb = 7.5;
    // The API id is written with a hyphen and the tag with a colon, so the discovered "qwen3:8b"
    // can be tied to this entry through the tag but not through the API id.
    qwen.localSpecs->ollamaTag = "qwen3:8b";
    auto gemma = model("ollama/gemma", "ollama", "gemma3:12b", "Gemma", "local", 3);
    auto mistral = model("ollama/mistral", "ollama", "mistral", "Mistral", "Local", 4);
    doc.models = {first, second, llamaCatalogue, qwen, gemma, mistral};
    const std::vector<VaelAIDiscoveredLocalModel> found = {
        discovered("ollama", "llama3.2"),           // no catalogue match: its own row, catalogue entry skipped
        discovered("lmstudio", "phi-4"),            // LM Studio
        discovered("Ollama", "tiny"),               // capital letter: not "ollama"
        discovered("ollama", "qwen3:8b"),           // found through the catalogue's Ollama tag
        discovered("ollama", "gemma3:12b", gemma),  // matched by the catalogue
    };
    const auto rows = VaelUnifiedCatalogBuilder::buildRows(doc, found, en, 64.0);

    ASSERT_TRUE(find(rows, "openai/gpt-x"));
    EXPECT_FALSE(find(rows, "other/gpt-x")) << "first row under a provider and model wins";
    // The id itself must be present, because the discovered model takes it over; only the
    // catalogue's name may not appear under it. The && stops before the second lookup is
    // dereferenced when the row is missing.
    EXPECT_FALSE(find(rows, "ollama/llama3.2") && find(rows, "ollama/llama3.2")->displayName == "Llama catalogue");

    const auto* llama = find(rows, "ollama/llama3.2");
    ASSERT_TRUE(llama);
    EXPECT_EQ(llama->vendor, "Ollama");
    EXPECT_EQ(llama->ollamaTag, "llama3.2");
    EXPECT_EQ(llama->tags, (std::vector<std::string>{"local", "installed", "ollama"}));
    EXPECT_EQ(llama->ramFit, VaelAIRamFit::comfortable);
    EXPECT_EQ(llama->contextWindow, 0);
    // Priorities fall into bands with an offset inside each. Discovered models without a catalogue
    // entry count up from 10, so this one gets 10 and the next 11. Installed catalogue models get
    // 20 plus their sort order (20 + 2 = 22), cloud models 100 plus it (100 + 5 = 105), and local
    // models not yet installed 200 plus it (200 + 4 = 204).
    EXPECT_EQ(llama->sortPriority, 10);
    EXPECT_EQ(llama->summaryText, "Installed locally on this computer (ollama). 100% offline.");

    const auto* phi = find(rows, "lmstudio/phi-4");
    ASSERT_TRUE(phi);
    EXPECT_EQ(phi->vendor, "LM Studio");
    EXPECT_FALSE(phi->ollamaTag);
    EXPECT_EQ(phi->sortPriority, 11);
    const auto* tiny = find(rows, "Ollama/tiny");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->vendor, "LM Studio");
    EXPECT_FALSE(tiny->ollamaTag);

    const auto* q = find(rows, "catalogue/qwen3");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->isInstalledLocally);
    EXPECT_EQ(q->localSizeBytes, 4700000000);
    EXPECT_EQ(q->sortPriority, 22);
    const auto* g = find(rows, "ollama/gemma");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->isInstalledLocally);
    EXPECT_EQ(g->sortPriority, 23);
    const auto* m = find(rows, "ollama/mistral");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isLocal) << "deployment compares ignoring case";
    EXPECT_FALSE(m->isInstalledLocally);
    EXPECT_EQ(m->sortPriority, 204);
    EXPECT_EQ(find(rows, "openai/gpt-x")->sortPriority, 105);
    EXPECT_EQ(find(rows, "openai/gpt-x")->tags.front(), "fam");

    // Comparing neighbours is enough to prove the whole list is in ascending order. Equal
    // priorities are allowed here; how those are ordered is the subject of the next test.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LE(rows[i - 1].sortPriority, rows[i].sortPriority);
}

// Four entries share a sort order and so tie on priority. A plain byte comparison would put "Beta"
// before "alpha", since capitals come first in ASCII. "Same" and "same" are equal once case is
// ignored, so they must keep catalogue order, which calls for a stable sort or an equivalent
// tie-break.
TEST(UnifiedModelRows, EqualPrioritiesSortByNameIgnoringCaseAndKeepBuildOrderForEqualNames) {
    VaelAIModelCatalogDocument doc;
    doc.models = {model("p/b", "p", "b", "Beta", "cloud", 7), model("p/a", "p", "a", "alpha", "cloud", 7),
                  model("p/same1", "p", "s1", "Same", "cloud", 7), model("p/same2", "p", "s2", "same", "cloud", 7),
                  model("p/first", "p", "f", "Zed", "cloud", 6)};
    const auto rows = VaelUnifiedCatalogBuilder::buildRows(doc, {}, en, 16.0);
    std::vector<std::string> ids;
    // Starts after the three managed rows, which the builder puts ahead of these catalogue models.
    for (std::size_t i = 3; i < rows.size(); ++i) ids.push_back(rows[i].id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p/first", "p/a", "p/b", "p/same1", "p/same2"}));
}

// A row matches when it passes the category and then the search text, which is trimmed and
// compared ignoring case. A search of nothing but spaces therefore filters nothing out and leaves
// the decision to the category.
TEST(UnifiedModelRows, CategoriesAndSearch) {
    VaelAIModelCatalogDocument doc;
    const auto rows = VaelUnifiedCatalogBuilder::buildRows(doc, {discovered("ollama", "llama3.2")}, en, 16.0);
    const auto* docFast = find(rows, "zantheron/zantheron-doc-fast");
    const auto* pro = find(rows, "zantheron/zantheron-agent-pro");
    const auto* local = find(rows, "ollama/llama3.2");
    ASSERT_TRUE(docFast && pro && local);
    EXPECT_TRUE(docFast->matches(VaelAIModelFilterCategory::vision, ""));
    EXPECT_FALSE(local->matches(VaelAIModelFilterCategory::vision, ""));
    EXPECT_TRUE(pro->matches(VaelAIModelFilterCategory::all, "  CODING \n"));
    EXPECT_FALSE(pro->matches(VaelAIModelFilterCategory::local, "coding")) << "the category gate comes first";
    EXPECT_FALSE(pro->matches(VaelAIModelFilterCategory::all, "zantheron/zantheron-agent-pro"))
        << "ids are not searched";
    EXPECT_TRUE(local->matches(VaelAIModelFilterCategory::installed, " "));
    EXPECT_TRUE(local->matches(VaelAIModelFilterCategory::cloud, "") == false);
    EXPECT_TRUE(pro->matches(VaelAIModelFilterCategory::zantherOn, "AGENT"));

    // Raw values are matched with their exact capitals, unlike search text, so a stored category
    // must be written back in the same spelling to be recognised again.
    EXPECT_EQ(modelFilterCategoryFromRawValue("zantherOn"), VaelAIModelFilterCategory::zantherOn);
    EXPECT_FALSE(modelFilterCategoryFromRawValue("ZantherOn"));
    EXPECT_FALSE(modelFilterCategoryFromRawValue(""));
    EXPECT_EQ(title(VaelAIModelFilterCategory::reasoning, tr), "Akıl Yürütme");
    EXPECT_EQ(title(VaelAIModelFilterCategory::zantherOn, tr), "Zantheron");
}

VaelUnifiedModelRowItem row(std::string id, std::string api, std::string provider, bool managed, bool local,
                            std::optional<std::string> tag = {}) {
    VaelUnifiedModelRowItem r;
    r.id = std::move(id);
    r.apiModelId = std::move(api);
    // The parameter has already been moved from at this point, so the name has to be built from
    // the stored id.
    r.displayName = "Name of " + r.id;
    r.providerId = std::move(provider);
    r.isZantheronManaged = managed;
    r.isLocal = local;
    r.ollamaTag = std::move(tag);
    return r;
}

VaelAIConfig config(VaelAIProvider provider, std::string model) {
    VaelAIConfig c;
    c.provider = provider;
    c.model = std::move(model);
    return c;
}

// A row counts as selected when the configured model, trimmed and ignoring case, equals its API
// id, its row id or its local tag. Whole values are compared, so "gpt-5" does not mark
// "gpt-5-mini". The configured provider is OpenAI throughout, which shows that a managed or local
// row is marked without its provider matching.
TEST(ModelSelection, TheConfiguredModelMarksRowsByApiIdIdOrTag) {
    const auto managed = row("zantheron/zantheron-auto", "zantheron-auto", "zantheron", true, false);
    const auto ollama = row("ollama/llama-3.2-instruct", "llama-3.2-instruct", "ollama", false, true, "llama3.2");
    const auto cloud = row("openai/gpt-5-mini", "gpt-5-mini", "openai", false, false);
    // The tuples hold pointers to the three rows above, so those rows must stay alive until the
    // loop ends.
    const std::tuple<std::string, const VaelUnifiedModelRowItem*, bool> cases[] = {
        {"  ZANTHERON-AUTO \n", &managed, true},
        {"zantheron/zantheron-auto", &managed, true},
        {"llama3.2", &ollama, true},
        {"Llama3.2", &ollama, true},
        {"GPT-5-MINI", &cloud, true},
        {"openai/gpt-5-mini", &cloud, true},
        {"gpt-5", &cloud, false},
        {"", &cloud, false},
    };
    for (const auto& [model, r, selected] : cases)
        EXPECT_EQ(isRowSelected(*r, config(VaelAIProvider::openAI, model)), selected) << model;
}

// Provider, endpoint and model only work as a set, so choosing a row must replace all three at
// once. The provider specs cover what the endpoint depends on: a local server, two API formats and
// a differently capitalised format name.
TEST(ModelSelection, AChosenRowWritesProviderEndpointAndModelTogether) {
    VaelAIModelCatalogDocument doc;
    VaelAIProviderSpec lmstudio;
    lmstudio.id = "lmstudio";
    // The base ends in a slash and the chat path starts with one; the expected endpoint has a
    // single slash between them.
    lmstudio.defaultBaseUrl = "http://127.0.0.1:4321/v1/";
    lmstudio.chatPath = "/chat/completions";
    VaelAIProviderSpec anthropic;
    anthropic.id = "Anthropic";
    anthropic.apiFormat = "anthropic";
    anthropic.defaultBaseUrl = "https://api.anthropic.test";
    VaelAIProviderSpec google;
    google.id = "google";
    google.apiFormat = "openai-compatible";
    google.defaultBaseUrl = "https://g.test/v1beta/openai/";
    google.chatPath = "/chat/completions";
    VaelAIProviderSpec shouting;
    shouting.id = "shout";
    shouting.apiFormat = "OpenAI-Compatible";
    shouting.defaultBaseUrl = "https://s.test";
    doc.providers = {lmstudio, anthropic, google, shouting};
    // The expected address is built with the account manager's own resolver, so this check follows
    // the gateway the library would use instead of repeating a literal.
    const std::string gateway = VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt) + "/v1/ai/chat/completions";
    const std::string openAIDefault(kOpenAIChatCompletionsURL);

    struct Case {
        VaelUnifiedModelRowItem row;
        VaelAIProvider current;
        VaelAIProvider provider;
        std::string endpoint;
        std::string model;
    };
    // An Ollama row sends its tag when it has one ("x:7b") and its API id otherwise ("y-api").
    // Other local rows use the catalogue's address for their provider or, without one, a built-in
    // local address. A cloud row chosen while on credits stays on credits and sends the full row
    // id, so "openai/gpt-5-mini" keeps its prefix; with any other provider shown here it sends the
    // bare API id.
    const Case cases[] = {
        {row("zantheron/zantheron-auto", "zantheron-auto", "zantheron", true, false), VaelAIProvider::ollamaLocal,
         VaelAIProvider::zantherOnCredits, gateway, "zantheron-auto"},
        {row("ollama/x", "x-api", "Ollama", false, true, "x:7b"), VaelAIProvider::openAI, VaelAIProvider::ollamaLocal,
         "http://127.0.0.1:11434/api/chat", "x:7b"},
        {row("ollama/y", "y-api", "ollama", false, true), VaelAIProvider::openAI, VaelAIProvider::ollamaLocal,
         "http://127.0.0.1:11434/api/chat", "y-api"},
        {row("lmstudio/phi", "phi", "LMStudio", false, true), VaelAIProvider::ollamaLocal, VaelAIProvider::openAI,
         "http://127.0.0.1:4321/v1/chat/completions", "phi"},
        {row("other/phi", "phi", "other", false, true), VaelAIProvider::ollamaLocal, VaelAIProvider::openAI,
         "http://127.0.0.1:1234/v1/chat/completions", "phi"},
        {row("openai/gpt-5-mini", "gpt-5-mini", "openai", false, false), VaelAIProvider::zantherOnCredits,
         VaelAIProvider::zantherOnCredits, gateway, "openai/gpt-5-mini"},
        {row("openai/gpt-5-mini", "gpt-5-mini", "openai", false, false), VaelAIProvider::ollamaLocal,
         VaelAIProvider::openAI, openAIDefault, "gpt-5-mini"},
        {row("google/gemini", "gemini-2.5", "google", false, false), VaelAIProvider::openAI, VaelAIProvider::openAI,
         "https://g.test/v1beta/openai/chat/completions", "gemini-2.5"},
        {row("anthropic/claude", "claude", "anthropic", false, false), VaelAIProvider::openAI, VaelAIProvider::openAI,
         openAIDefault, "claude"},
        {row("shout/m", "m", "shout", false, false), VaelAIProvider::openAI, VaelAIProvider::openAI, openAIDefault,
         "m"},
    };
    for (const Case& c : cases) {
        // The starting model and endpoint are recognisable leftovers, so a field that the
        // selection forgets to overwrite shows up in the comparison.
        VaelAIConfig current = config(c.current, "before");
        current.endpointURL = "http://before";
        const VaelAIConfig next = applyModelSelection(c.row, current, doc);
        EXPECT_EQ(next.provider, c.provider) << c.row.id;
        EXPECT_EQ(next.endpointURL, c.endpoint) << c.row.id;
        EXPECT_EQ(next.model, c.model) << c.row.id;
    }
}

// A quick pick appears only if some row can fill it. The managed rows alone satisfy just the
// automatic pick, so one entry comes back instead of four with gaps.
TEST(ModelSelection, QuickPicksAndTheActiveName) {
    const auto managedOnly = VaelUnifiedCatalogBuilder::buildRows({}, {}, en, 16.0);
    auto picks = quickPicks(managedOnly);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].pick, VaelQuickPick::automatic);
    EXPECT_EQ(picks[0].row->displayName, "Zantheron Auto (Smart Cost Router)");

    EXPECT_EQ(activeModelName(managedOnly, config(VaelAIProvider::openAI, "")), "Zantheron Auto");
    // A model that matches no row is shown exactly as configured, trailing space included.
    // Trimming applies to the matching only, as the next check shows by finding the router despite
    // the extra white space.
    EXPECT_EQ(activeModelName(managedOnly, config(VaelAIProvider::openAI, "my-custom ")), "my-custom ");
    EXPECT_EQ(activeModelName(managedOnly, config(VaelAIProvider::openAI, " ZANTHERON-AUTO\n")),
              "Zantheron Auto (Smart Cost Router)");

    // Without the router, Auto falls to gpt-5-mini, which Fast & Economical shows too; the free
    // local pick prefers an installed model over the fallback list.
    std::vector<VaelUnifiedModelRowItem> rows = {
        row("ollama/qwen3:8b", "qwen3:8b", "ollama", false, true),
        row("openai/gpt-5-mini", "gpt-5-mini", "openai", false, false),
        row("google/gemini-2.5-pro", "gemini-2.5-pro", "google", false, false),
    };
    picks = quickPicks(rows);
    ASSERT_EQ(picks.size(), 4u);
    EXPECT_EQ(picks[0].row, &rows[1]);
    EXPECT_EQ(picks[1].row, &rows[1]);
    EXPECT_EQ(picks[2].row, &rows[2]);
    EXPECT_EQ(picks[3].row, &rows[0]);
    rows.push_back(row("ollama/mine", "mine", "ollama", false, true));
    rows.back().isInstalledLocally = true;
    // The picks hold pointers into the rows, and the append above may have moved the vector's
    // storage, so they must be computed again before being compared.
    picks = quickPicks(rows);
    EXPECT_EQ(picks[3].row, &rows[3]);
    EXPECT_EQ(quickPickTexts(VaelQuickPick::freeLocal, true, en).badge, "Ready on this computer");
    EXPECT_EQ(quickPickTexts(VaelQuickPick::freeLocal, false, tr).badge, "Çevrimdışı");
    // Candidate order beats row order.
    const std::vector<VaelUnifiedModelRowItem> twoCapable = {row("google/gemini-2.5-pro", "g", "google", false, false),
                                                             row("openai/gpt-5", "gpt-5", "openai", false, false)};
    // The first candidate has no row and is passed over. The second one matches the row at index 1
    // and wins, although the third candidate's row comes earlier in the list.
    EXPECT_EQ(pickRow(twoCapable, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"}),
              &twoCapable[1]);
}

// Choosing a provider tile starts from that provider's default endpoint and model, then moves the
// browser to a fitting category. The flag decides between installed and local for Ollama; the
// other two providers are given true as well and still get their own category.
TEST(ModelSelection, ProviderTilesWriteDefaultsAndNarrowTheBrowser) {
    const VaelAIConfig ollama = selectProviderConfig(VaelAIProvider::ollamaLocal);
    EXPECT_EQ(ollama.endpointURL, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(ollama.model, "llama3.2");
    EXPECT_EQ(selectProviderConfig(VaelAIProvider::openAI).model, "gpt-4o-mini");
    EXPECT_EQ(selectProviderConfig(VaelAIProvider::zantherOnCredits).model, "zantheron-auto");
    EXPECT_EQ(categoryAfterSelecting(VaelAIProvider::ollamaLocal, true), VaelAIModelFilterCategory::installed);
    EXPECT_EQ(categoryAfterSelecting(VaelAIProvider::ollamaLocal, false), VaelAIModelFilterCategory::local);
    EXPECT_EQ(categoryAfterSelecting(VaelAIProvider::openAI, true), VaelAIModelFilterCategory::cloud);
    EXPECT_EQ(categoryAfterSelecting(VaelAIProvider::zantherOnCredits, true), VaelAIModelFilterCategory::zantherOn);
}

TEST(ModelBrowser, PriceTiersMemoryAndCapabilityChips) {
    auto priced = [](std::optional<double> in, std::optional<double> out) {
        VaelUnifiedModelRowItem r;
        r.pricing = pricing(in, out);
        return r;
    };
    // The input price sets the tier and the upper bounds are inclusive: 0.35 is still very
    // economical and 4 still standard, while 0.36 and 4.01 move up. An output price of 9 does not
    // change the first case. Free needs no cost on both sides, so an input of 0 with an output of
    // 2 is not free. NaN fails every comparison and ends in the top tier, and a row without
    // pricing is unknown.
    const std::pair<VaelUnifiedModelRowItem, VaelPriceTier> tiers[] = {
        {priced(0.35, 9), VaelPriceTier::veryEconomical},    {priced(0.36, 0), VaelPriceTier::economical},
        {priced(1.25, 0), VaelPriceTier::economical},        {priced(4, 0), VaelPriceTier::standard},
        {priced(4.01, 0), VaelPriceTier::premium},           {priced(0, 2), VaelPriceTier::veryEconomical},
        {priced(std::nullopt, 0), VaelPriceTier::free},      {priced(std::nan(""), 1), VaelPriceTier::premium},
        {VaelUnifiedModelRowItem{}, VaelPriceTier::unknown},
    };
    for (const auto& [r, tier] : tiers) EXPECT_EQ(priceTier(r), tier);
    // Local and router rows are given a price of 30 to show that what they are takes precedence
    // over any price they carry.
    auto local = priced(30, 30);
    local.isLocal = true;
    EXPECT_EQ(priceTierText(priceTier(local), en), "Free · Local");
    auto router = priced(30, 30);
    router.isManagedAutoRouter = true;
    EXPECT_EQ(priceTierText(priceTier(router), tr), "Akıllı · Ekonomik");
    EXPECT_EQ(priceTierText(VaelPriceTier::unknown, en), "Credits / API");

    VaelUnifiedModelRowItem m;
    m.minRamGb = 7.5;
    m.ramFit = VaelAIRamFit::tight;
    m.localSizeBytes = 4700000000;
    // The memory requirement is rounded up, 7.5 to 8, and takes precedence over the file size,
    // with its tint following how well the model fits. Once the requirement is gone the size is
    // shown in the success tint, even though the fit is still tight.
    EXPECT_EQ(memoryChip(m), (VaelRowChip{"8+ GB RAM", VaelChipTint::warning}));
    m.minRamGb.reset();
    EXPECT_EQ(memoryChip(m), (VaelRowChip{"4.4 GB", VaelChipTint::success}));
    m.localSizeBytes = 0;
    EXPECT_FALSE(memoryChip(m));

    m.supportsVision = m.supportsReasoning = true;
    EXPECT_EQ(capabilityChip(m, en), (VaelRowChip{"Vision & Deep Thinking", VaelChipTint::accent}));
    m.supportsReasoning = false;
    EXPECT_EQ(capabilityChip(m, tr), (VaelRowChip{"Görsel", VaelChipTint::textSecondary}));
    m.supportsVision = false;
    EXPECT_FALSE(capabilityChip(m, en));

    EXPECT_EQ(allModelsTitle(3, en), "Browse & search all models (3 models)");
    EXPECT_EQ(allModelsTitle(3, tr), "Tüm modelleri gör ve ara (3 model)");
    EXPECT_EQ(catalogStatusLine("2026.1", 40, 2, en), "2026.1 · 40 models · 2 local installed");
    EXPECT_EQ(catalogStatusLine("2026.1", 40, 0, tr), "2026.1 · 40 model · 0 yerel yüklü");
}

// The arguments are the amount spent, the cap, the server's own ratio and the language. Without a
// server ratio it is computed, so 60 of 50 gives 120%; with one, the computed value is ignored, so
// 1 of 50 shows 80% rather than 2%.
TEST(BudgetSummary, SpendingRowsBadgesAndPercentages) {
    auto r = spendRow(0, 50, std::nullopt, en);
    EXPECT_TRUE(r.hasCap);
    EXPECT_EQ(r.amountText, "0 / 50 cr (0%)");
    EXPECT_EQ(r.barTint, VaelGlassTokens::success);
    r = spendRow(60, 50, std::nullopt, en);
    EXPECT_EQ(r.amountText, "60 / 50 cr (120%)");
    EXPECT_EQ(r.barTint, VaelGlassTokens::danger);
    r = spendRow(1, 50, 0.8, en);
    EXPECT_EQ(r.amountText, "1 / 50 cr (80%)") << "the server's ratio wins";
    EXPECT_EQ(r.barTint, VaelGlassTokens::warning);
    // The tint is decided on the ratio itself and not on the rounded percentage: 0.7999 would
    // round to 80% but stays below the warning threshold of 0.8.
    EXPECT_EQ(spendRow(1, 50, 0.7999, en).barTint, VaelGlassTokens::success);
    EXPECT_EQ(spendRow(1, 50, 12, en).amountText, "1 / 50 cr (999%)");
    // A cap of zero means no cap, so the row carries no percentage even though a server ratio of
    // 0.9 was passed.
    r = spendRow(12.5, 0.0, 0.9, tr);
    EXPECT_FALSE(r.hasCap);
    EXPECT_EQ(r.amountText, "12,5 kr · Limitsiz");
    EXPECT_EQ(spendRow(3, std::nullopt, std::nullopt, en).amountText, "3 cr · No cap");
    // Converting a double outside the integer's range is undefined in C++, so such extreme values
    // and NaN must be caught beforehand, here giving 0. Ordinary values round to the nearest whole
    // percent, with 0.005 (half a percent) going up to 1.
    EXPECT_EQ(spendPercent(-1e300), 0);
    EXPECT_EQ(spendPercent(std::nan("")), 0);
    EXPECT_EQ(spendPercent(0.005), 1);
    EXPECT_EQ(spendPercent(-0.5), -50);

    VaelAppBudgetStatus b;
    b.app = "App";
    // Both flags are set together because a budget over its cap may also report being near it; the
    // stronger badge has to win.
    b.exceeded = b.nearLimit = true;
    EXPECT_EQ(budgetBadge(b, en)->text, "Cap Reached");
    b.exceeded = false;
    EXPECT_EQ(budgetBadge(b, tr)->text, "Limite Yakın");
    b.nearLimit = false;
    EXPECT_FALSE(budgetBadge(b, en));
    EXPECT_FALSE(budgetBadge(std::nullopt, en));
    EXPECT_EQ(noCapText("Vael", en), "No spending cap configured for Vael yet.");
    EXPECT_EQ(budgetSummaryTitle("Vael", tr), "Vael Harcaması");
}

// Credits are micros divided by the credit unit, 2,500,000 / 1000 = 2500, while dollars are micros
// divided by a million, 2.50. The unit therefore affects the credit figure but not the dollar
// figure.
TEST(CreditsPill, LabelTooltipAndFigures) {
    VaelCreditAccountProfile p;
    p.availableMicros = 2'500'000;
    p.heldMicros = 500'000;
    p.creditUnitMicros = 1000;
    auto f = creditFigures(p);
    EXPECT_EQ(f.credits, 2500);
    EXPECT_EQ(f.heldCredits, 500);
    EXPECT_EQ(dollarsText(f.dollars), "$2.50");
    EXPECT_EQ(balanceText(p, en), "2,500 cr");
    EXPECT_EQ(balanceText(p, tr), "2.500 kr");
    // A unit of 0 gives the same balance as a unit of 1, which keeps the division from ever
    // running with zero.
    for (std::int64_t unit : {0, 1}) {
        p.creditUnitMicros = unit;
        EXPECT_EQ(balanceText(p, en), "2,500,000 cr");
    }
    p.availableMicros = -5;
    EXPECT_EQ(dollarsText(creditFigures(p).dollars), "$0.00");
    p.availableMicros = 2'500'000;
    p.creditUnitMicros = 1000;

    // The balance appears only when the account is connected and a profile is present. Either one
    // missing gives the neutral label, so a leftover profile does not show an old balance after
    // disconnecting.
    EXPECT_EQ(pillLabel(false, p, en), "Credits");
    EXPECT_EQ(pillLabel(true, std::nullopt, tr), "Kredi");
    EXPECT_EQ(pillLabel(true, p, en), "2,500 cr");
    const std::string host = "account.example.test";
    EXPECT_EQ(pillTooltip(false, p, {}, host, en), "Connect your account.example.test shared credits wallet");
    EXPECT_EQ(pillTooltip(false, p, {}, host, tr), "account.example.test ortak kredi cüzdanınızı bağlayın");
    EXPECT_EQ(pillTooltip(true, p, {}, host, en), "2,500 cr · account.example.test");
    p.email = "";
    EXPECT_EQ(pillTooltip(true, p, {}, host, en), "2,500 cr · ");
    p.email = "me@example.test";
    const std::vector<VaelBudgetWarning> warnings = {{"k", "warning", std::nullopt, "first"},
                                                     {"k", "critical", std::nullopt, "second"}};
    // The tooltip has room for one warning and takes the first in the list, even though the second
    // is critical. Whoever fills the list therefore decides what is shown.
    EXPECT_EQ(pillTooltip(true, p, warnings, host, en), "2,500 cr · me@example.test — first");
    // Being disconnected suppresses the alert even with warnings and critical health. Once
    // connected, a single warning is enough although health is fine.
    EXPECT_FALSE(pillShowsAlert(false, p, warnings, VaelCreditsHealthStatus::critical));
    EXPECT_TRUE(pillShowsAlert(true, p, warnings, VaelCreditsHealthStatus::healthy));
    EXPECT_FALSE(pillShowsAlert(true, p, {}, VaelCreditsHealthStatus::healthy));
    EXPECT_EQ(portalHostName("https://account.zantheron.com/en"), "account.zantheron.com");
    EXPECT_EQ(healthColor(VaelCreditsHealthStatus::disconnected), VaelGlassTokens::textMuted);
    EXPECT_EQ(pillBorderColor(VaelCreditsHealthStatus::critical).opacity, 0.65);
}

// The editor keeps the typed text apart from the saved caps. Opening copies the caps into the
// fields and drops the old notice, closing leaves the text alone, and validation turns the text
// back into caps. Opening always reloads, so text abandoned earlier cannot be saved by accident.
TEST(BudgetEditor, OpeningSavingAndClearing) {
    VaelAppBudgetStatus b;
    b.app = "App";
    b.dailyLimitCredits = 50;
    b.monthlyLimitCredits = 12.5;
    VaelBudgetEditorState s;
    s.savedNotice = "old";
    s.toggle(b);
    EXPECT_TRUE(s.isExpanded);
    EXPECT_EQ(s.dailyLimitText, "50");
    EXPECT_EQ(s.monthlyLimitText, "12.50");
    EXPECT_FALSE(s.savedNotice);
    s.dailyLimitText = "typed";
    s.toggle(b);
    EXPECT_FALSE(s.isExpanded);
    EXPECT_EQ(s.dailyLimitText, "typed") << "closing keeps the fields";
    s.toggle(std::nullopt);
    EXPECT_EQ(s.dailyLimitText, "") << "reopening discards unsaved text";

    const std::tuple<const char*, const char*, bool, std::optional<double>, std::optional<double>> cases[] = {
        {"", "", true, std::nullopt, std::nullopt},     {"0", "20", true, std::nullopt, 20.0},
        {"12,5", "1 000", true, 12.5, 1000.0},          {"-1", "20", false, std::nullopt, std::nullopt},
        {"abc", "", false, std::nullopt, std::nullopt}, {"1e999", "5", false, std::nullopt, std::nullopt},
    };
    // One bad field rejects both, so "-1" with "20" yields no caps at all rather than a
    // half-applied change. The notice is set again before each run to show that validating removes
    // it whether or not the input is accepted.
    for (const auto& [daily, monthly, ok, d, m] : cases) {
        s.dailyLimitText = daily;
        s.monthlyLimitText = monthly;
        s.savedNotice = "earlier";
        const auto caps = s.validate(en);
        EXPECT_FALSE(s.savedNotice);
        ASSERT_EQ(caps.has_value(), ok) << daily << " " << monthly;
        if (ok) {
            EXPECT_EQ(caps->daily, d);
            EXPECT_EQ(caps->monthly, m);
            EXPECT_FALSE(s.validationError);
        } else {
            EXPECT_EQ(s.validationError, "Enter valid non-negative numbers (or leave blank for unlimited).");
        }
    }
    // The fields still hold the rejected text from the last case, so this also shows that clearing
    // empties them.
    s.cleared(tr);
    EXPECT_EQ(s.savedNotice, "Limitler kaldırıldı.");
    EXPECT_EQ(s.dailyLimitText, "");

    EXPECT_TRUE(budgetHasCap(b));
    // Zero stands for unlimited here as it does in the parser, so two zero caps count as having
    // none.
    b.dailyLimitCredits = 0;
    b.monthlyLimitCredits = 0;
    EXPECT_FALSE(budgetHasCap(b));
    EXPECT_FALSE(budgetHasCap(std::nullopt));
}

// The address with the code already filled in is preferred and the plain one is the fallback, each
// having to pass the same check. Accepted are https addresses, and plain http only when it points
// to this computer. With neither acceptable there is no address, so other schemes are not handed
// on to be opened.
TEST(CreditsSignIn, OnlyWebPagesAreOfferedForTheDeviceCode) {
    VaelDeviceSignInStart s;
    s.verificationURIComplete = "https://portal.test/device?code=AB";
    s.verificationURI = "https://portal.test/device";
    EXPECT_EQ(deviceVerificationAddress(s), "https://portal.test/device?code=AB");
    s.verificationURIComplete = "not an address";
    EXPECT_EQ(deviceVerificationAddress(s), "https://portal.test/device");
    s.verificationURIComplete = "file:///etc/passwd";
    s.verificationURI = "smb://host/share";
    EXPECT_FALSE(deviceVerificationAddress(s));
    s.verificationURI = "http://127.0.0.1:9/device";
    EXPECT_EQ(deviceVerificationAddress(s), "http://127.0.0.1:9/device");
    s.verificationURI = "http://portal.test/device";
    EXPECT_FALSE(deviceVerificationAddress(s)) << "plain http to another host";
}

// The state reacts to a language notification by queuing work on its executor instead of raising
// the counter on the spot. The queue executor lets the test decide when that later turn happens,
// which makes both the waiting and the release in between observable.
TEST(LanguageAwareState, ALanguageChangeRaisesTheCounterInALaterTurn) {
    auto executor = std::make_shared<VaelQueueExecutor>();
    const VaelLanguage before = currentLanguage();
    auto state = std::make_unique<VaelLanguageAwareUIState>(executor);
    int redraws = 0;
    state->setOnLanguageRevision([&] { ++redraws; });
    NotificationCenter::defaultCenter().post(vaelLanguageDidChange, VaelLanguage::tr);
    EXPECT_EQ(state->languageRevision(), 0) << "not while the change is still being handled";
    NotificationCenter::defaultCenter().post(vaelLanguageDidChange, VaelLanguage::en);
    executor->runPending();
    // Two changes were queued before the queue ran, and each one counts; they are not merged into
    // a single raise.
    EXPECT_EQ(state->languageRevision(), 2);
    EXPECT_EQ(redraws, 2);

    NotificationCenter::defaultCenter().post(vaelLanguageDidChange, VaelLanguage::tr);
    state.reset();  // released while the raise waits
    // The queued task outlives the state and still runs, hence the count of 1. It must therefore
    // check that the state still exists before touching it; holding a plain pointer would be a use
    // after free.
    EXPECT_EQ(executor->runPending(), 1u);
    auto later = std::make_unique<VaelLanguageAwareUIState>(executor);
    later.reset();
    NotificationCenter::defaultCenter().post(vaelLanguageDidChange, VaelLanguage::tr);
    EXPECT_EQ(executor->runPending(), 0u) << "a released state no longer listens";
    // Posting the notification only announces a change and does not make one, so the current
    // language is as it was and later tests are not affected.
    EXPECT_EQ(currentLanguage(), before);
}

}  // namespace

/*
 * Stateless helpers that compare rows with a configuration, build new configurations and produce
 * display text. The model string ties them together: applyModelSelection stores a row's API model
 * id, Ollama tag or id, and isRowSelected accepts those same three, so a stored choice is
 * recognised again and activeModelName can name it. quickPicks asks pickRow for preferred ids and
 * hands back pointers into the caller's vector, which must stay alive and unchanged while the
 * picks are in use. Row order matters wherever several rows could match, because the first match
 * wins.
 */
#include "VaelKit/AIAndCreditsViews/VaelAIModelSelection.hpp"

#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <cmath>

namespace vael {

namespace {

std::string lower(std::string_view s) { return text::lowercased(s); }

// Short form of vaelText for this file; the English text comes first and the Turkish second, an
// order the compiler cannot check because both have the same type.
std::string t(std::string_view en, std::string_view tr, VaelLanguage language) { return vaelText(en, tr, language); }

std::string trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // The view points into the caller's text, so the result is copied into a string of its own.
    return std::string(s);
}

// Resolves the gateway on each call with no override, so a configuration receives the address that
// holds at the moment it is written.
std::string creditsEndpoint() {
    return VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt) + std::string(kCreditsChatCompletionsPath);
}

}  // namespace

// Both sides are lower-cased, but only the configured model is trimmed: " GPT-5 " matches a row
// whose id is "gpt-5". Several rows may match the same configuration, which is why activeModelName
// settles for the first.
bool isRowSelected(const VaelUnifiedModelRowItem& row, const VaelAIConfig& config) {
    const std::string model = lower(text::trimmed(config.model));
    if (model == lower(row.apiModelId) || model == lower(row.id)) return true;
    return row.ollamaTag && model == lower(*row.ollamaTag);
}

// Starts from a default VaelAIConfig and fills in provider, endpoint and model, so nothing else is
// carried over from `current`. The branches run from most to least specific: managed row, local
// row, cloud row on the credits route, then cloud row with a direct endpoint.
VaelAIConfig applyModelSelection(const VaelUnifiedModelRowItem& row, const VaelAIConfig& current,
                                 const VaelAIModelCatalogDocument& document) {
    VaelAIConfig next;
    // Tested before isLocal and the current provider, so a managed row takes the credits route
    // whatever was configured before.
    if (row.isZantheronManaged) {
        next.provider = VaelAIProvider::zantherOnCredits;
        next.endpointURL = creditsEndpoint();
        next.model = row.apiModelId;
        return next;
    }
    // The catalogue may not know the provider; both uses below check for that and have a fixed
    // address to fall back to.
    const std::optional<VaelAIProviderSpec> record = document.provider(row.providerId);
    if (row.isLocal) {
        // Ollama has its own provider value and chat address here, and prefers the row's tag as
        // the model name. Other local engines go through the branch below.
        if (lower(row.providerId) == "ollama") {
            next.provider = VaelAIProvider::ollamaLocal;
            next.endpointURL = "http://127.0.0.1:11434/api/chat";
            next.model = row.ollamaTag ? *row.ollamaTag : row.apiModelId;
            return next;
        }
        // A local engine other than Ollama is addressed with the openAI provider value, but at a
        // local endpoint.
        next.provider = VaelAIProvider::openAI;
        next.endpointURL = record ? trimSlashes(record->defaultBaseUrl) + record->chatPath
                                  : std::string("http://127.0.0.1:1234/v1") + "/chat/completions";
        next.model = row.apiModelId;
        return next;
    }
    // A user already on credits stays there when picking a cloud model. This route stores the
    // row's id, while the direct route below stores the API model id.
    if (current.provider == VaelAIProvider::zantherOnCredits) {
        next.provider = VaelAIProvider::zantherOnCredits;
        next.endpointURL = creditsEndpoint();
        next.model = row.id;
        return next;
    }
    next.provider = VaelAIProvider::openAI;
    // Unlike the local branch, this one uses the record's address only if its apiFormat is exactly
    // "openai-compatible".
    next.endpointURL = record && record->apiFormat == "openai-compatible"
                           ? trimSlashes(record->defaultBaseUrl) + record->chatPath
                           : std::string(kOpenAIChatCompletionsURL);
    next.model = row.apiModelId;
    return next;
}

VaelAIConfig selectProviderConfig(VaelAIProvider provider) {
    VaelAIConfig next;
    next.provider = provider;
    next.endpointURL = defaultEndpoint(provider);
    next.model = std::string(defaultModel(provider));
    return next;
}

// For Ollama, the installed list is chosen only once discovery has found something, so the user
// does not land on an empty list.
VaelAIModelFilterCategory categoryAfterSelecting(VaelAIProvider provider, bool hasDiscoveredLocalModels) {
    switch (provider) {
        case VaelAIProvider::openAI: return VaelAIModelFilterCategory::cloud;
        case VaelAIProvider::zantherOnCredits: return VaelAIModelFilterCategory::zantherOn;
        case VaelAIProvider::ollamaLocal:
            return hasDiscoveredLocalModels ? VaelAIModelFilterCategory::installed : VaelAIModelFilterCategory::local;
    }
    return VaelAIModelFilterCategory::all;
}

const VaelUnifiedModelRowItem* pickRow(const std::vector<VaelUnifiedModelRowItem>& rows,
                                       const std::vector<std::string>& candidates) {
    // Candidates form the outer loop, so their order outranks row order: with "openai/gpt-5" in
    // the first row and "anthropic/claude-sonnet-4-5" in the last, the most capable pick is still
    // the latter.
    for (const std::string& candidate : candidates) {
        const std::string c = lower(candidate);
        for (const auto& row : rows)
            if (lower(row.id) == c || lower(row.apiModelId) == c) return &row;
    }
    return nullptr;
}

// One row may serve two picks: without a Zantheron Auto row, "openai/gpt-5-mini" fills both the
// automatic and the economical tile.
std::vector<VaelQuickPickChoice> quickPicks(const std::vector<VaelUnifiedModelRowItem>& rows) {
    std::vector<VaelQuickPickChoice> picks;
    // Dropping null here keeps every returned choice's row pointer valid to dereference.
    auto add = [&](VaelQuickPick pick, const VaelUnifiedModelRowItem* row) {
        if (row) picks.push_back({pick, row});
    };
    add(VaelQuickPick::automatic, pickRow(rows, {"zantheron/zantheron-auto", "zantheron-auto", "openai/gpt-5-mini"}));
    add(VaelQuickPick::fastEconomical, pickRow(rows, {"openai/gpt-5-mini", "google/gemini-2.5-flash"}));
    add(VaelQuickPick::mostCapable,
        pickRow(rows, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"}));
    // A model already on the computer beats the suggestions, whatever its name; the fixed ids are
    // tried only when no row is both local and installed.
    const VaelUnifiedModelRowItem* local = nullptr;
    for (const auto& row : rows)
        if (row.isLocal && row.isInstalledLocally) {
            local = &row;
            break;
        }
    if (!local) local = pickRow(rows, {"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"});
    add(VaelQuickPick::freeLocal, local);
    return picks;
}

std::string activeModelName(const std::vector<VaelUnifiedModelRowItem>& rows, const VaelAIConfig& config) {
    for (const auto& row : rows)
        if (isRowSelected(row, config)) return row.displayName;
    // Returned as stored, without trimming or a change of case.
    if (!config.model.empty()) return config.model;
    return "Zantheron Auto";
}

VaelQuickPickTexts quickPickTexts(VaelQuickPick pick, bool installed, VaelLanguage language) {
    switch (pick) {
        case VaelQuickPick::automatic:
            return {t("Auto", "Otomatik", language), t("Recommended", "Önerilen", language),
                    t("Picks fast models for simple tasks and strong models for complex ones.",
                      "Basit işlerde hızlı, zor işlerde güçlü modeli sizin yerinize kendi seçer.", language)};
        case VaelQuickPick::fastEconomical:
            return {t("Fast & Economical", "Hızlı & Ekonomik", language), t("Everyday", "Günlük", language),
                    t("Great for summaries, quick answers, and everyday tasks.",
                      "Özetleme, hızlı yanıtlar ve günlük kullanım için ideal.", language)};
        case VaelQuickPick::mostCapable:
            return {t("Most Capable", "En Güçlü", language), t("Detailed", "Detaylı", language),
                    t("Best for deep analysis, coding, and complex multi-step work.",
                      "Detaylı analiz, kodlama ve karmaşık görevler için.", language)};
        case VaelQuickPick::freeLocal:
            if (installed)
                return {t("Free (Local)", "Ücretsiz (Yerel)", language),
                        t("Ready on this computer", "Bu bilgisayarda hazır", language),
                        t("Runs right on your computer with zero credits.",
                          "Kredi harcamadan doğrudan bilgisayarınızda çalışır.", language)};
            return {t("Free (Local)", "Ücretsiz (Yerel)", language), t("Offline", "Çevrimdışı", language),
                    t("Runs free on your computer when Ollama is open.",
                      "Ollama kuruluysa kredi harcamadan bilgisayarınızda ücretsiz çalışır.", language)};
    }
    return {};
}

// Local and router rows are settled before prices are read. After that the input price alone picks
// the band, each upper bound included: 0.35 is very economical, 1.25 economical, 4 standard. An
// output price matters only when the input price is absent or zero.
VaelPriceTier priceTier(const VaelUnifiedModelRowItem& row) {
    if (row.isLocal) return VaelPriceTier::local;
    if (row.isManagedAutoRouter) return VaelPriceTier::smartRouter;
    if (!row.pricing) return VaelPriceTier::unknown;
    const std::optional<double> input = row.pricing->inputPer1M;
    const std::optional<double> output = row.pricing->outputPer1M;
    const bool noInput = !input || *input == 0;
    const bool noOutput = !output || *output == 0;
    if (noInput && noOutput) return VaelPriceTier::free;
    // Only the output is priced, so the row is not free, yet there is no input figure to place in
    // a band.
    if (noInput) return VaelPriceTier::veryEconomical;
    const double price = *input;
    if (price <= 0.35) return VaelPriceTier::veryEconomical;
    if (price <= 1.25) return VaelPriceTier::economical;
    if (price <= 4) return VaelPriceTier::standard;
    return VaelPriceTier::premium;  // above 4, or not a number
}

std::string priceTierText(VaelPriceTier tier, VaelLanguage language) {
    switch (tier) {
        case VaelPriceTier::local: return t("Free · Local", "Ücretsiz · Yerel", language);
        case VaelPriceTier::smartRouter: return t("Smart · Economical", "Akıllı · Ekonomik", language);
        case VaelPriceTier::free: return t("Free", "Ücretsiz", language);
        case VaelPriceTier::veryEconomical: return t("Very Economical", "Çok Ekonomik", language);
        case VaelPriceTier::economical: return t("Economical", "Ekonomik", language);
        case VaelPriceTier::standard: return t("Standard", "Standart", language);
        case VaelPriceTier::premium: return t("Premium", "Üst Düzey", language);
        case VaelPriceTier::unknown: return t("Credits / API", "Kredi / Anahtar", language);
    }
    return {};
}

std::optional<VaelRowChip> memoryChip(const VaelUnifiedModelRowItem& row) {
    // An absent, zero or negative requirement falls through to the installed size.
    if (row.minRamGb && *row.minRamGb > 0) {
        VaelChipTint tint = VaelChipTint::textSecondary;
        switch (row.ramFit) {
            case VaelAIRamFit::comfortable: tint = VaelChipTint::success; break;
            case VaelAIRamFit::tight: tint = VaelChipTint::warning; break;
            case VaelAIRamFit::exceeds: tint = VaelChipTint::danger; break;
            case VaelAIRamFit::cloud: tint = VaelChipTint::textSecondary; break;
        }
        // std::round rounds halves away from zero; a figure past the integer range is shown as is.
        const double r = std::round(*row.minRamGb);
        // Casting a double beyond the range of long long is undefined, hence the bound just below
        // 2^63. A requirement of 7.5 rounds to 8 and reads "8+ GB RAM".
        const std::string number = r < 9.2e18 ? std::to_string(static_cast<long long>(r)) : std::to_string(r);
        return VaelRowChip{number + "+ GB RAM", tint};
    }
    // The same lower limit as in formatBytes, which returns empty text below one byte, so no blank
    // chip appears.
    if (row.localSizeBytes && *row.localSizeBytes >= 1)
        return VaelRowChip{VaelCreditsUIFormatter::formatBytes(*row.localSizeBytes), VaelChipTint::success};
    return std::nullopt;
}

std::optional<VaelRowChip> capabilityChip(const VaelUnifiedModelRowItem& row, VaelLanguage language) {
    // The combined case has to come first, or a row with both abilities would show only "Vision".
    if (row.supportsVision && row.supportsReasoning)
        return VaelRowChip{t("Vision & Deep Thinking", "Görsel & Derin Düşünme", language), VaelChipTint::accent};
    if (row.supportsVision) return VaelRowChip{t("Vision", "Görsel", language), VaelChipTint::textSecondary};
    if (row.supportsReasoning) return VaelRowChip{t("Deep Thinking", "Derin Düşünme", language), VaelChipTint::accent};
    return std::nullopt;
}

std::string allModelsTitle(std::size_t rowCount, VaelLanguage language) {
    const std::string n = std::to_string(rowCount);
    return t("Browse & search all models (" + n + " models)", "Tüm modelleri gör ve ara (" + n + " model)", language);
}

std::string catalogStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                              VaelLanguage language) {
    return catalogVersion + " · " + std::to_string(rowCount) + " " + t("models", "model", language) + " · " +
           std::to_string(localCount) + " " + t("local installed", "yerel yüklü", language);
}

}  // namespace vael

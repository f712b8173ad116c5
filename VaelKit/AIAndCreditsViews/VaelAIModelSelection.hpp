#pragma once
// How the AI settings card turns the unified model rows into choices: which row is the configured
// model, the configuration a chosen row or provider writes, the four quick picks, and what each
// row of the model browser shows (price tier, memory or size, capabilities).

#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/AIAndCreditsViews/VaelUnifiedModelRows.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vael {

// The configured model, trimmed and lower-cased, equals the row's API model id, id or Ollama tag
// (lower-cased). Provider and endpoint play no part.
bool isRowSelected(const VaelUnifiedModelRowItem& row, const VaelAIConfig& config);

// The configuration a chosen row writes: provider, endpoint and model together. `current` decides
// only whether a cloud row keeps the credits route; `document` supplies provider records.
VaelAIConfig applyModelSelection(const VaelUnifiedModelRowItem& row, const VaelAIConfig& current,
                                 const VaelAIModelCatalogDocument& document);

// The configuration a provider tile writes: the provider's default endpoint and model.
VaelAIConfig selectProviderConfig(VaelAIProvider provider);
// The browser's category after a provider tile was chosen.
VaelAIModelFilterCategory categoryAfterSelecting(VaelAIProvider provider, bool hasDiscoveredLocalModels);

enum class VaelQuickPick { automatic, fastEconomical, mostCapable, freeLocal };

struct VaelQuickPickChoice {
    VaelQuickPick pick;
    const VaelUnifiedModelRowItem* row;  // points into the rows given
};

// The tiles to show, in order Auto, Fast & Economical, Most Capable, Free (Local); a pick
// without a row is left out.
std::vector<VaelQuickPickChoice> quickPicks(const std::vector<VaelUnifiedModelRowItem>& rows);
// The first row of `rows` whose id (else API model id), lower-cased, equals a candidate, trying
// the candidates in order.
const VaelUnifiedModelRowItem* pickRow(const std::vector<VaelUnifiedModelRowItem>& rows,
                                       const std::vector<std::string>& candidates);

// The name in the "Active" pill: the first selected row's name, else the stored model, else
// "Zantheron Auto".
std::string activeModelName(const std::vector<VaelUnifiedModelRowItem>& rows, const VaelAIConfig& config);

struct VaelQuickPickTexts {
    std::string title;
    std::string badge;
    std::string description;
};
// `installed` matters only for the free local pick.
VaelQuickPickTexts quickPickTexts(VaelQuickPick pick, bool installed, VaelLanguage language);

enum class VaelPriceTier { local, smartRouter, free, veryEconomical, economical, standard, premium, unknown };
VaelPriceTier priceTier(const VaelUnifiedModelRowItem& row);
std::string priceTierText(VaelPriceTier tier, VaelLanguage language);

enum class VaelChipTint { success, warning, danger, textSecondary, accent };

struct VaelRowChip {
    std::string text;
    VaelChipTint tint;
    bool operator==(const VaelRowChip&) const = default;
};
// "16+ GB RAM" tinted by memory fit, else the installed size, else none.
std::optional<VaelRowChip> memoryChip(const VaelUnifiedModelRowItem& row);
std::optional<VaelRowChip> capabilityChip(const VaelUnifiedModelRowItem& row, VaelLanguage language);

// "Browse & search all models (n models)".
std::string allModelsTitle(std::size_t rowCount, VaelLanguage language);
// "<catalogue version> · n models · m local installed".
std::string catalogStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                              VaelLanguage language);

}  // namespace vael

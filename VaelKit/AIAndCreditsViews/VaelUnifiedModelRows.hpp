#pragma once
// One list of selectable models merged from three sources: the three managed models served
// through the credits gateway, the models of the catalogue, and the models found on the local
// inference servers; its filter categories and its search predicate.

#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

// Declaration order is the order of the browser's chips.
enum class VaelAIModelFilterCategory { all, zantherOn, cloud, local, installed, reasoning, vision };

const std::array<VaelAIModelFilterCategory, 7>& allModelFilterCategories();
std::string_view rawValue(VaelAIModelFilterCategory category);  // also the id
// Exact, case-sensitive match of a raw value.
std::optional<VaelAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw);
std::string title(VaelAIModelFilterCategory category, VaelLanguage language);

struct VaelUnifiedModelRowItem {
    std::string id;
    std::string apiModelId;
    std::string displayName;
    std::string providerId;
    std::string vendor;
    bool isZantheronManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    std::int64_t contextWindow = 0;
    std::optional<VaelAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<std::int64_t> localSizeBytes;
    VaelAIRamFit ramFit = VaelAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    std::string summaryText;
    std::vector<std::string> tags;
    std::int64_t sortPriority = 0;
    std::optional<std::string> ollamaTag;

    bool operator==(const VaelUnifiedModelRowItem&) const = default;

    // The category's gate, then the trimmed, lower-cased query as a substring of the name, API
    // model id, vendor, provider, summary or a tag (not the id). An empty query passes the gate.
    bool matches(VaelAIModelFilterCategory category, std::string_view query) const;
};

namespace VaelUnifiedCatalogBuilder {
// Managed rows first (always), then discovered models without a catalogue entry, then catalogue
// models; de-duplicated by provider and API model id (the first wins) and sorted stably by sort
// priority, then by display name under the user's locale ignoring case. `hostRamGB` is the
// machine's memory; absent reads it from the system.
std::vector<VaelUnifiedModelRowItem> buildRows(const VaelAIModelCatalogDocument& document,
                                               const std::vector<VaelAIDiscoveredLocalModel>& discoveredLocal,
                                               VaelLanguage language, std::optional<double> hostRamGB = std::nullopt);
}  // namespace VaelUnifiedCatalogBuilder

}  // namespace vael

// Answers over the catalogue records: lookups, the filter, memory fit and the choice of text.
// Each walks the records afresh in document order; nothing is indexed or cached.

#include "VaelKit/AI/VaelAIModelCatalog.hpp"

#include "VaelKit/Core/TextICU.hpp"

#include <algorithm>

#include <unistd.h>

namespace vael {

namespace {

bool isLocalDeployment(const std::string& deployment) { return text::lowercased(deployment) == "local"; }

// Lets filteredModels treat an empty text like an absent one, and guards the dereference that
// follows it there.
bool present(const std::optional<std::string>& condition) { return condition && !condition->empty(); }

}  // namespace

std::string VaelAILocalizedText::resolved(VaelLanguage language) const {
    if (language == VaelLanguage::tr) return tr.empty() ? en : tr;
    return en.empty() ? tr : en;
}

// The fallback is for the whole list, not for single entries: a Turkish list shorter than the
// English one is returned as it is.
std::vector<std::string> VaelAILocalizedList::resolved(VaelLanguage language) const {
    if (language == VaelLanguage::tr) return tr.empty() ? en : tr;
    return en.empty() ? tr : en;
}

// Unknown prices count as zero, so a caller that must tell free from unpriced has to look at the
// optionals.
bool VaelAIModelPricing::isFree() const { return inputPer1M.value_or(0) == 0 && outputPer1M.value_or(0) == 0; }

bool VaelAIProviderSpec::isLocal() const { return isLocalDeployment(deployment); }
bool VaelAIModelSpec::isLocal() const { return isLocalDeployment(deployment); }

VaelAIRamFit VaelAIModelSpec::ramFit(double hostRamGB) const {
    if (!isLocal() || !localSpecs) return VaelAIRamFit::cloud;
    const double minimum = localSpecs->minRamGb.value_or(8);
    // With a minimum of 8 and no recommendation this is 12: a host with 12 is comfortable, one
    // with 8 up to just under 12 is tight, and one with 7.9 is exceeded.
    const double recommended = localSpecs->recommendedRamGb.value_or(minimum * 1.5);
    // Tested first, so a recommendation below the minimum decides alone: with 6 recommended and no
    // minimum given, a host with 6 is comfortable.
    if (hostRamGB >= recommended) return VaelAIRamFit::comfortable;
    if (hostRamGB >= minimum) return VaelAIRamFit::tight;
    return VaelAIRamFit::exceeds;
}

std::string_view rawValue(VaelAIRamFit fit) {
    switch (fit) {
        case VaelAIRamFit::comfortable: return "comfortable";
        case VaelAIRamFit::tight: return "tight";
        case VaelAIRamFit::exceeds: return "exceeds";
        case VaelAIRamFit::cloud: return "cloud";
    }
    return "cloud";
}

std::optional<VaelAIRamFit> aiRamFitFromRawValue(std::string_view raw) {
    // Written out by hand: a new fit must be added here as well as in rawValue, or its text will
    // not be read back.
    for (const auto fit : {VaelAIRamFit::comfortable, VaelAIRamFit::tight, VaelAIRamFit::exceeds, VaelAIRamFit::cloud})
        if (rawValue(fit) == raw) return fit;
    return std::nullopt;
}

std::string_view rawValue(VaelAICatalogOrigin origin) {
    switch (origin) {
        case VaelAICatalogOrigin::remote: return "remote";
        case VaelAICatalogOrigin::localCache: return "localCache";
        case VaelAICatalogOrigin::bundled: return "bundled";
    }
    return "bundled";
}

std::optional<VaelAICatalogOrigin> aiCatalogOriginFromRawValue(std::string_view raw) {
    for (const auto origin :
         {VaelAICatalogOrigin::remote, VaelAICatalogOrigin::localCache, VaelAICatalogOrigin::bundled})
        if (rawValue(origin) == raw) return origin;
    return std::nullopt;
}

// Returns a copy, which stays valid when the document changes or goes away.
std::optional<VaelAIProviderSpec> VaelAIModelCatalogDocument::provider(std::string_view id) const {
    for (const auto& candidate : providers)
        if (text::equalsIgnoringCase(candidate.id, id)) return candidate;
    return std::nullopt;
}

std::optional<VaelAIModelSpec> VaelAIModelCatalogDocument::model(std::string_view idOrAlias) const {
    const std::string key = text::lowercased(text::trimmed(idOrAlias));
    // Without this, blank input would match an entry whose API name or alias is empty.
    if (key.empty()) return std::nullopt;
    const auto matches = [&](const std::string& name) { return text::lowercased(name) == key; };
    // All names of one model are tried before the next model, so an earlier model's alias wins
    // over a later model's id.
    for (const auto& candidate : models) {
        if (matches(candidate.id) || matches(candidate.apiModelId)) return candidate;
        for (const auto& alias : candidate.aliases)
            if (matches(alias)) return candidate;
    }
    return std::nullopt;
}

std::vector<VaelAIModelSpec> VaelAIModelCatalogDocument::filteredModels(
    const std::optional<std::string>& providerId, const std::optional<std::string>& deployment,
    const std::optional<std::string>& recommendedFor, bool requiringToolCalling, bool requiringVision) const {
    std::vector<VaelAIModelSpec> kept;
    for (const auto& m : models) {
        if (present(providerId) && !text::equalsIgnoringCase(m.providerId, *providerId)) continue;
        if (present(deployment) && !text::equalsIgnoringCase(m.deployment, *deployment)) continue;
        // The label must equal one entry exactly, letter case included.
        if (present(recommendedFor) &&
            std::find(m.recommendedFor.begin(), m.recommendedFor.end(), *recommendedFor) == m.recommendedFor.end())
            continue;
        if (requiringToolCalling && !m.capabilities.toolCalling) continue;
        if (requiringVision && !m.capabilities.vision) continue;
        kept.push_back(m);
    }
    return kept;
}

double hostMemoryGiB() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell. The resulting 0 makes ramFit answer `exceeds`
    // for a local model with specifications and positive thresholds.
    if (pages <= 0 || pageSize <= 0) return 0;
    // Converted before multiplying, so the product cannot overflow a long. For example, 4194304
    // pages of 4096 bytes give 16. Nothing is rounded: a result just under 16 misses a threshold
    // of 16 in ramFit.
    return double(pages) * double(pageSize) / 1073741824.0;
}

}  // namespace vael

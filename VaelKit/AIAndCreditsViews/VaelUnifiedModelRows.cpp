/*
 * Builds the merged model list and decides which rows a filter and a search let through. buildRows
 * makes three passes, managed, discovered and catalogue, which share one set of lower-cased keys:
 * the order of the passes decides which duplicate survives, while the final sort decides the order
 * shown. Discovered models that match a catalogue entry get no row of their own; lookup maps carry
 * them to the catalogue pass, which marks its row as installed. matches works on finished rows, so
 * it searches texts already in the chosen language.
 */
#include "VaelKit/AIAndCreditsViews/VaelUnifiedModelRows.hpp"

#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vael {

const std::array<VaelAIModelFilterCategory, 7>& allModelFilterCategories() {
    // modelFilterCategoryFromRawValue searches this list, so a new category must be added here,
    // with the array size raised in both files, or its raw value will not be recognised.
    static const std::array<VaelAIModelFilterCategory, 7> all = {
        VaelAIModelFilterCategory::all,   VaelAIModelFilterCategory::zantherOn, VaelAIModelFilterCategory::cloud,
        VaelAIModelFilterCategory::local, VaelAIModelFilterCategory::installed, VaelAIModelFilterCategory::reasoning,
        VaelAIModelFilterCategory::vision};
    return all;
}

std::string_view rawValue(VaelAIModelFilterCategory category) {
    switch (category) {
        case VaelAIModelFilterCategory::all: return "all";
        case VaelAIModelFilterCategory::zantherOn: return "zantherOn";
        case VaelAIModelFilterCategory::cloud: return "cloud";
        case VaelAIModelFilterCategory::local: return "local";
        case VaelAIModelFilterCategory::installed: return "installed";
        case VaelAIModelFilterCategory::reasoning: return "reasoning";
        case VaelAIModelFilterCategory::vision: return "vision";
    }
    return "all";
}

std::optional<VaelAIModelFilterCategory> modelFilterCategoryFromRawValue(std::string_view raw) {
    for (auto c : allModelFilterCategories())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

std::string title(VaelAIModelFilterCategory category, VaelLanguage language) {
    switch (category) {
        case VaelAIModelFilterCategory::all: return vaelText("All", "Tümü", language);
        case VaelAIModelFilterCategory::zantherOn: return "Zantheron";
        case VaelAIModelFilterCategory::cloud: return vaelText("Cloud", "Bulut", language);
        case VaelAIModelFilterCategory::local: return vaelText("Local", "Yerel", language);
        case VaelAIModelFilterCategory::installed: return vaelText("Installed", "Yüklü", language);
        case VaelAIModelFilterCategory::reasoning: return vaelText("Reasoning", "Akıl Yürütme", language);
        case VaelAIModelFilterCategory::vision: return vaelText("Vision", "Görsel", language);
    }
    return {};
}

bool VaelUnifiedModelRowItem::matches(VaelAIModelFilterCategory category, std::string_view query) const {
    bool passes = true;
    switch (category) {
        case VaelAIModelFilterCategory::all: break;
        case VaelAIModelFilterCategory::zantherOn: passes = isZantheronManaged; break;
        case VaelAIModelFilterCategory::cloud: passes = !isLocal; break;
        case VaelAIModelFilterCategory::local: passes = isLocal; break;
        case VaelAIModelFilterCategory::installed: passes = isInstalledLocally; break;
        case VaelAIModelFilterCategory::reasoning: passes = supportsReasoning; break;
        case VaelAIModelFilterCategory::vision: passes = supportsVision; break;
    }
    // The category is settled before any text is lower-cased, so a row outside it is dropped
    // whatever the query says.
    if (!passes) return false;
    // The query is one substring, not a set of words: "agent pro" finds Zantheron Agent Pro, "pro
    // agent" does not.
    const std::string q = text::lowercased(text::trimmed(query));
    if (q.empty()) return true;
    for (const std::string* field : {&displayName, &apiModelId, &vendor, &providerId, &summaryText})
        if (text::lowercased(*field).find(q) != std::string::npos) return true;
    // Each tag is tested alone, so a query cannot match across two neighbouring tags.
    return std::any_of(tags.begin(), tags.end(),
                       [&](const std::string& tag) { return text::lowercased(tag).find(q) != std::string::npos; });
}

namespace {

// A built-in description of a managed model. Names, summaries, tags and priority always come from
// here; the context window, vision and reasoning values are fallbacks for when the catalogue has
// no entry for the id. The string views must point at text that lives as long as the program, as
// the literals below do.
struct ManagedModel {
    std::string_view id;
    std::string_view nameEn;
    std::string_view nameTr;  // empty: the English name in every language
    bool autoRouter;
    std::int64_t contextWindow;
    bool vision;
    bool reasoning;
    std::string_view summaryEn;
    std::string_view summaryTr;
    std::vector<std::string> tags;
    std::int64_t sortPriority;
};

const std::vector<ManagedModel>& managedModels() {
    // Built once, on the first call, and shared by reference; rows copy what they need. Priorities
    // 0 to 2 place these ahead of discovered models, which start at 10.
    static const std::vector<ManagedModel> models = {
        {"zantheron-auto",
         "Zantheron Auto (Smart Cost Router)",
         "Zantheron Auto (Akıllı Maliyet Yönlendirici)",
         true,
         200000,
         true,
         true,
         "Automatically routes each prompt to the best price/quality model on your shared Zantheron Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
         {"zantheron", "auto", "router", "smart", "credits", "recommended"},
         0},
        {"zantheron-agent-pro",
         "Zantheron Agent Pro",
         "",
         false,
         200000,
         true,
         true,
         "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
         {"zantheron", "agent", "pro", "coding", "vision", "tools"},
         1},
        {"zantheron-doc-fast",
         "Zantheron Doc Fast",
         "",
         false,
         128000,
         true,
         false,
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
         {"zantheron", "fast", "doc", "summary", "cheap"},
         2},
    };
    return models;
}

// Keys are folded with this both when stored and when looked up. Folding on one side only would
// let duplicates through and miss installed models.
std::string lower(std::string_view s) { return text::lowercased(s); }

bool isLocalDeployment(const std::string& deployment) { return lower(deployment) == "local"; }

}  // namespace

std::vector<VaelUnifiedModelRowItem> VaelUnifiedCatalogBuilder::buildRows(
    const VaelAIModelCatalogDocument& document, const std::vector<VaelAIDiscoveredLocalModel>& discoveredLocal,
    VaelLanguage language, std::optional<double> hostRamGB) {
    std::vector<VaelUnifiedModelRowItem> rows;
    std::unordered_set<std::string> seen;

    for (const ManagedModel& entry : managedModels()) {
        // When the catalogue knows the model, its limits and capabilities replace the built-in
        // ones, so a catalogue update reaches these rows. Without an entry the row is still made.
        const std::optional<VaelAIModelSpec> spec = document.model(entry.id);
        VaelUnifiedModelRowItem row;
        row.id = "zantheron/" + std::string(entry.id);
        row.apiModelId = std::string(entry.id);
        row.displayName =
            entry.nameTr.empty() ? std::string(entry.nameEn) : vaelText(entry.nameEn, entry.nameTr, language);
        row.providerId = "zantheron";
        row.vendor = "Zantheron";
        row.isZantheronManaged = true;
        row.isManagedAutoRouter = entry.autoRouter;
        row.contextWindow = spec ? spec->contextWindow : entry.contextWindow;
        // The router stays without a price even if the catalogue gives one, since it sends prompts
        // to differing models.
        if (!entry.autoRouter && spec) row.pricing = spec->pricing;
        row.ramFit = VaelAIRamFit::cloud;
        row.supportsVision = spec ? spec->capabilities.vision : entry.vision;
        row.supportsReasoning = spec ? spec->capabilities.reasoning : entry.reasoning;
        row.supportsTools = spec ? spec->capabilities.toolCalling : true;
        row.summaryText = vaelText(entry.summaryEn, entry.summaryTr, language);
        row.tags = entry.tags;
        row.sortPriority = entry.sortPriority;
        rows.push_back(std::move(row));
        // The bare id is what the catalogue pass looks up to skip its own copy of a managed model.
        seen.insert(lower(entry.id));
        seen.insert("zantheron/" + lower(entry.id));
    }

    // Both maps point into discoveredLocal, which must stay unchanged while they are in use. When
    // two discovered models share a key, the later one replaces the earlier.
    std::unordered_map<std::string, const VaelAIDiscoveredLocalModel*> byCatalogId;
    std::unordered_map<std::string, const VaelAIDiscoveredLocalModel*> byLocalKey;
    for (const auto& d : discoveredLocal) {
        if (d.catalogMatch) byCatalogId[lower(d.catalogMatch->id)] = &d;
        byLocalKey[lower(d.providerId) + ":" + lower(d.apiModelId)] = &d;
        // The bare model id lets an Ollama tag, which names no provider, be looked up. It is
        // shared by all providers, so the last model with that id holds it.
        byLocalKey[lower(d.apiModelId)] = &d;
    }

    for (std::size_t i = 0; i < discoveredLocal.size(); ++i) {
        const auto& d = discoveredLocal[i];
        // The catalogue pass makes the row for a matched model, with fuller data, and finds it
        // through byCatalogId.
        if (d.catalogMatch) continue;
        const std::string key = lower(d.providerId) + ":" + lower(d.apiModelId);
        // insert tests and records in one step. Provider "Ollama" with model "Llama3:8B" gives
        // "ollama:llama3:8b", so a second report differing only in case is dropped.
        if (!seen.insert(key).second) continue;
        VaelUnifiedModelRowItem row;
        row.id = d.id;
        row.apiModelId = d.apiModelId;
        row.displayName = d.displayName;
        row.providerId = d.providerId;
        row.vendor = d.providerId == "ollama" ? "Ollama" : "LM Studio";
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = d.sizeBytes;
        // Set outright, not worked out from the memory figure used for catalogue models.
        row.ramFit = VaelAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText = vaelText("Installed locally on this computer (" + d.providerId + "). 100% offline.",
                                   "Bu bilgisayarda yerel olarak kurulu (" + d.providerId + "). %100 çevrimdışı.",
                                   std::nullopt, language);
        row.tags = {"local", "installed", d.providerId};
        // Counts positions in the whole discovered list, skipped entries included: the third gets
        // 12 even if the first two made no row. The eleventh reaches 20, where installed catalogue
        // models with sort order 0 also sit.
        row.sortPriority = 10 + static_cast<std::int64_t>(i);
        if (d.providerId == "ollama") row.ollamaTag = d.apiModelId;
        rows.push_back(std::move(row));
    }

    // The system is asked only when no figure is passed, and once for all catalogue rows. A
    // supplied figure, even 0, is used as it is.
    const double memory = hostRamGB ? *hostRamGB : hostMemoryGiB();

    for (const VaelAIModelSpec& m : document.models) {
        // The key check below would miss these: the managed pass stored "zantheron-auto", not
        // "zantheron:zantheron-auto". The provider test lets another provider offer a model with
        // the same id.
        if (lower(m.providerId) == "zantheron" && seen.contains(lower(m.apiModelId))) continue;
        const std::string key = lower(m.providerId) + ":" + lower(m.apiModelId);
        // The set also holds the keys of discovered rows, so a catalogue model with the same
        // provider and model id gives way to the row already made.
        if (!seen.insert(key).second) continue;
        const VaelAIDiscoveredLocalModel* installed = nullptr;
        // Tried from the most to the least specific: the catalogue id, then provider with model
        // id, then the Ollama tag. The tag catches a model whose catalogue provider or id differs
        // from what the local server reports.
        if (auto it = byCatalogId.find(lower(m.id)); it != byCatalogId.end()) {
            installed = it->second;
        } else if (auto it2 = byLocalKey.find(key); it2 != byLocalKey.end()) {
            installed = it2->second;
        } else if (m.localSpecs && m.localSpecs->ollamaTag) {
            if (auto it3 = byLocalKey.find(lower(*m.localSpecs->ollamaTag)); it3 != byLocalKey.end())
                installed = it3->second;
        }
        const bool local = isLocalDeployment(m.deployment);
        VaelUnifiedModelRowItem row;
        row.id = m.id;
        row.apiModelId = m.apiModelId;
        row.displayName = m.displayName;
        row.providerId = m.providerId;
        row.vendor = m.vendor;
        row.isZantheronManaged = lower(m.providerId) == "zantheron";
        // Independent of the next flag: this one comes from the catalogue's deployment, the other
        // from what was found. A local model not yet installed passes the local filter but not the
        // installed one.
        row.isLocal = local;
        row.isInstalledLocally = installed != nullptr;
        row.contextWindow = m.contextWindow;
        row.pricing = m.pricing;
        if (m.localSpecs) {
            row.minRamGb = m.localSpecs->minRamGb;
            row.recommendedRamGb = m.localSpecs->recommendedRamGb;
            row.ollamaTag = m.localSpecs->ollamaTag;
        }
        if (installed) row.localSizeBytes = installed->sizeBytes;
        row.ramFit = m.ramFit(memory);
        row.supportsVision = m.capabilities.vision;
        row.supportsReasoning = m.capabilities.reasoning;
        row.supportsTools = m.capabilities.toolCalling;
        row.summaryText = m.summary.resolved(language);
        // The family goes in as a tag so that matches can find the model by it.
        row.tags.push_back(m.family);
        row.tags.insert(row.tags.end(), m.tags.begin(), m.tags.end());
        // Installed models come first, then cloud, then local ones still to be installed: a sort
        // order of 5 gives 25, 105 or 205. The bands meet once sort orders spread far enough, as
        // an installed model at 80 ties with a cloud model at 0.
        row.sortPriority = m.sortOrder + (installed ? 20 : (local ? 200 : 100));
        rows.push_back(std::move(row));
    }

    // Stability matters for rows equal in both priority and name: they keep the order of the
    // passes, so the list does not shuffle between builds from the same input.
    std::stable_sort(rows.begin(), rows.end(), [](const VaelUnifiedModelRowItem& a, const VaelUnifiedModelRowItem& b) {
        if (a.sortPriority != b.sortPriority) return a.sortPriority < b.sortPriority;
        return text::compareCaseInsensitive(a.displayName, b.displayName) < 0;
    });
    return rows;
}

}  // namespace vael

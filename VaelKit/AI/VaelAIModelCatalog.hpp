#pragma once
// The model catalogue: which AI providers and models exist, what each model takes and can do,
// what it costs and what running it locally needs; the synchronisation metadata kept beside a
// cached catalogue; and the models found on local engines.
//
// Reading is strict: a required key must be present with its JSON kind (an integer field takes
// only a JSON integer, a number field any number), an optional key may be missing or null, and
// unknown keys are ignored. The first fault fails the whole document: no entry is skipped,
// repaired or given a default. Texts are kept exactly as read.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

struct VaelAILocalizedText {
    std::string tr;
    std::string en;

    bool operator==(const VaelAILocalizedText&) const = default;
    // Turkish for Turkish, English for every other language; the other text when that one is empty.
    std::string resolved(VaelLanguage language) const;
};

struct VaelAILocalizedList {
    std::vector<std::string> tr;
    std::vector<std::string> en;

    bool operator==(const VaelAILocalizedList&) const = default;
    std::vector<std::string> resolved(VaelLanguage language) const;
};

struct VaelAIModelModalities {
    std::vector<std::string> input;
    std::vector<std::string> output;

    bool operator==(const VaelAIModelModalities&) const = default;
};

struct VaelAIModelCapabilities {
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    bool operator==(const VaelAIModelCapabilities&) const = default;
};

struct VaelAIModelPricing {
    std::string currency;
    std::optional<double> inputPer1M;
    std::optional<double> outputPer1M;
    std::optional<double> cachedInputPer1M;
    std::optional<double> cacheWritePer1M;
    std::optional<double> batchInputPer1M;
    std::optional<double> batchOutputPer1M;
    bool freeTierAvailable = false;

    bool operator==(const VaelAIModelPricing&) const = default;
    // Input and output each absent or zero; the other prices play no part.
    bool isFree() const;
};

struct VaelAIModelPerformance {
    std::string speedTier;
    std::optional<std::int64_t> tokensPerSecEstimate;
    std::optional<std::int64_t> ttftMsEstimate;
    std::optional<std::int64_t> qualityScore;
    std::optional<std::int64_t> codingScore;
    std::optional<std::int64_t> agenticScore;
    std::optional<std::int64_t> visionScore;
    std::optional<std::int64_t> reasoningScore;

    bool operator==(const VaelAIModelPerformance&) const = default;
};

// Every field optional: an empty object is a value, and differs from no specifications at all.
struct VaelAILocalModelSpecs {
    std::optional<double> parameterSizeB;
    std::optional<double> activeParametersB;
    std::optional<std::string> architecture;
    std::optional<std::string> quantizationDefault;
    std::optional<std::vector<std::string>> quantizations;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<std::int64_t> kvCacheMbPer4k;
    std::optional<bool> appleSiliconOptimized;
    std::optional<std::string> ollamaTag;
    std::optional<std::string> lmStudioId;
    std::optional<std::string> mlxRepo;
    std::optional<std::string> huggingFaceRepo;

    bool operator==(const VaelAILocalModelSpecs&) const = default;
};

struct VaelAIProviderSpec {
    std::string id;  // looked up without regard to letter case
    std::string name;
    std::string shortName;
    std::string deployment;  // "local" in any letter case: runs on this machine
    std::string apiFormat;
    std::string defaultBaseUrl;
    std::string chatPath;
    std::string modelsPath;
    std::string authType;
    std::string authHeader;
    bool requiresApiKey = false;
    std::string apiKeyPrefix;
    std::string website;
    std::string apiKeyUrl;
    std::string docsUrl;
    std::string status;
    std::string accentColor;
    std::int64_t sortOrder = 0;
    VaelAILocalizedText description;

    bool operator==(const VaelAIProviderSpec&) const = default;
    bool isLocal() const;
};

// How well a model fits this machine's memory.
enum class VaelAIRamFit { comfortable, tight, exceeds, cloud };
std::string_view rawValue(VaelAIRamFit fit);
std::optional<VaelAIRamFit> aiRamFitFromRawValue(std::string_view raw);

struct VaelAIModelSpec {
    std::string id;
    std::string providerId;
    std::string apiModelId;
    std::vector<std::string> aliases;
    std::string displayName;
    std::string family;
    std::string vendor;
    std::string tier;
    std::string deployment;  // "local" in any letter case: runs on this machine
    std::string status;
    std::optional<std::string> releaseDate;
    std::optional<std::string> knowledgeCutoff;
    std::optional<std::string> license;
    std::int64_t contextWindow = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    VaelAIModelModalities modalities;
    VaelAIModelCapabilities capabilities;
    std::vector<std::string> reasoningEffortLevels;
    std::optional<VaelAIModelPricing> pricing;
    std::optional<VaelAIModelPerformance> performance;
    std::optional<VaelAILocalModelSpecs> localSpecs;
    std::vector<std::string> recommendedFor;
    std::vector<std::string> tags;
    std::int64_t sortOrder = 0;
    VaelAILocalizedText summary;
    VaelAILocalizedList strengths;
    VaelAILocalizedList limitations;

    bool operator==(const VaelAIModelSpec&) const = default;
    bool isLocal() const;
    // A cloud model, or one without local specifications, is `cloud`. Otherwise the host's memory
    // (GiB) against the recommended size (else 1.5 times the minimum), then the minimum (else 8);
    // reaching a threshold counts as fitting.
    VaelAIRamFit ramFit(double hostRamGB) const;
};

struct VaelAIModelCatalogDocument {
    std::int64_t schemaVersion = 0;
    std::string catalogVersion;
    std::string updatedAt;  // carried, never parsed
    std::int64_t ttlSeconds = 0;
    std::string source;
    std::vector<VaelAIProviderSpec> providers;  // catalogue order; ids need not be unique
    std::vector<VaelAIModelSpec> models;

    bool operator==(const VaelAIModelCatalogDocument&) const = default;

    // Throws JsonDecodeError.
    static VaelAIModelCatalogDocument decode(std::string_view jsonText);
    std::string encode() const;  // compact, sorted keys; absent optionals left out

    // The first provider whose id equals `id` ignoring letter case; `id` is not trimmed.
    std::optional<VaelAIProviderSpec> provider(std::string_view id) const;
    // The first model whose id, API name or an alias equals the trimmed, lower-cased key.
    std::optional<VaelAIModelSpec> model(std::string_view idOrAlias) const;
    // Models in document order meeting every condition given; an absent or empty text and a false
    // flag set no condition. Provider and deployment ignore letter case, the label does not.
    std::vector<VaelAIModelSpec> filteredModels(const std::optional<std::string>& providerId,
                                                const std::optional<std::string>& deployment,
                                                const std::optional<std::string>& recommendedFor,
                                                bool requiringToolCalling, bool requiringVision) const;
};

// Where the current document came from.
enum class VaelAICatalogOrigin { remote, localCache, bundled };
std::string_view rawValue(VaelAICatalogOrigin origin);
std::optional<VaelAICatalogOrigin> aiCatalogOriginFromRawValue(std::string_view raw);

// The content of "sync-meta.json". Times are ISO-8601 texts in UTC with whole seconds.
struct VaelAIModelSyncMeta {
    std::optional<std::string> etag;
    std::optional<std::string> lastSyncedAt;
    std::optional<std::string> lastCheckedAt;
    std::string sourceUrl;
    std::optional<std::string> catalogVersion;
    VaelAICatalogOrigin origin = VaelAICatalogOrigin::bundled;

    bool operator==(const VaelAIModelSyncMeta&) const = default;

    // Throws JsonDecodeError.
    static VaelAIModelSyncMeta decode(std::string_view jsonText);
    // Pretty-printed with sorted keys; absent fields are left out.
    std::string encode() const;
};

// A model installed on a local engine; never written to a file.
struct VaelAIDiscoveredLocalModel {
    std::string id;          // "ollama/" or "lmstudio/" + the engine's name
    std::string providerId;  // "ollama" or "lmstudio"
    std::string apiModelId;  // the engine's name, as reported
    std::string displayName;
    std::optional<std::int64_t> sizeBytes;
    std::optional<VaelAIModelSpec> catalogMatch;

    bool operator==(const VaelAIDiscoveredLocalModel&) const = default;
};

struct VaelAIModelCatalogSnapshot {
    VaelAIModelCatalogDocument document;
    VaelAIModelSyncMeta meta;
    std::vector<VaelAIDiscoveredLocalModel> discoveredLocalModels;

    bool operator==(const VaelAIModelCatalogSnapshot&) const = default;
};

// This machine's physical memory in GiB (pages times page size over 2^30); 0 when unknown.
double hostMemoryGiB();

}  // namespace vael

// Equal records hash alike, so they serve as keys of unordered sets and maps.
template <>
struct std::hash<vael::VaelAIProviderSpec> {
    std::size_t operator()(const vael::VaelAIProviderSpec& spec) const;
};
template <>
struct std::hash<vael::VaelAIModelSpec> {
    std::size_t operator()(const vael::VaelAIModelSpec& spec) const;
};

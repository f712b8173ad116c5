// The catalogue's JSON form. Each record reads its table strictly and writes every required field
// and each present optional one; key names are the field names, letter for letter.

#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/Core/Json.hpp"

#include <functional>

namespace vael {

namespace {

template <class T>
T read(const Json& value, std::string_view key);

template <>
std::string read<std::string>(const Json& value, std::string_view key) {
    return json::as<std::string>(value, key);
}
template <>
bool read<bool>(const Json& value, std::string_view key) {
    return json::as<bool>(value, key);
}
template <>
double read<double>(const Json& value, std::string_view key) {
    return json::as<double>(value, key);
}
// Only a JSON integer: 8.0 is a number, not an integer.
template <>
std::int64_t read<std::int64_t>(const Json& value, std::string_view key) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return std::int64_t(value.get<std::uint64_t>());
    json::fail(key, "expected a 64-bit integer");
}
template <>
std::vector<std::string> read<std::vector<std::string>>(const Json& value, std::string_view key) {
    return json::arrayOf<std::string>(value, key);
}

template <class T>
T required(const Json& object, std::string_view key) {
    const Json* value = json::find(object, key);
    if (!value) json::fail(key, "missing required key");
    return read<T>(*value, key);
}

template <class T>
std::optional<T> optional(const Json& object, std::string_view key) {
    const Json* value = json::find(object, key);
    if (!value) return std::nullopt;
    return read<T>(*value, key);
}

template <class T>
std::vector<T> arrayOfRecords(const Json& object, std::string_view key) {
    const Json* value = json::find(object, key);
    if (!value) json::fail(key, "missing required key");
    if (!value->is_array()) json::fail(key, "expected an array");
    std::vector<T> out;
    out.reserve(value->size());
    for (const Json& element : *value) out.push_back(read<T>(element, key));
    return out;
}

template <>
VaelAILocalizedText read<VaelAILocalizedText>(const Json& v, std::string_view key) {
    json::object(v, key);
    return {required<std::string>(v, "tr"), required<std::string>(v, "en")};
}
template <>
VaelAILocalizedList read<VaelAILocalizedList>(const Json& v, std::string_view key) {
    json::object(v, key);
    return {required<std::vector<std::string>>(v, "tr"), required<std::vector<std::string>>(v, "en")};
}
template <>
VaelAIModelModalities read<VaelAIModelModalities>(const Json& v, std::string_view key) {
    json::object(v, key);
    return {required<std::vector<std::string>>(v, "input"), required<std::vector<std::string>>(v, "output")};
}

// The capability flags in field order, with their keys: one table serves reading and writing.
constexpr std::pair<const char*, bool VaelAIModelCapabilities::*> kCapabilities[] = {
    {"toolCalling", &VaelAIModelCapabilities::toolCalling},
    {"parallelToolCalling", &VaelAIModelCapabilities::parallelToolCalling},
    {"vision", &VaelAIModelCapabilities::vision},
    {"reasoning", &VaelAIModelCapabilities::reasoning},
    {"structuredOutputs", &VaelAIModelCapabilities::structuredOutputs},
    {"jsonMode", &VaelAIModelCapabilities::jsonMode},
    {"streaming", &VaelAIModelCapabilities::streaming},
    {"systemPrompt", &VaelAIModelCapabilities::systemPrompt},
    {"promptCaching", &VaelAIModelCapabilities::promptCaching},
    {"webSearch", &VaelAIModelCapabilities::webSearch},
    {"computerUse", &VaelAIModelCapabilities::computerUse},
    {"codeExecution", &VaelAIModelCapabilities::codeExecution},
    {"pdfInput", &VaelAIModelCapabilities::pdfInput},
    {"audioInput", &VaelAIModelCapabilities::audioInput},
    {"audioOutput", &VaelAIModelCapabilities::audioOutput},
};

template <>
VaelAIModelCapabilities read<VaelAIModelCapabilities>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAIModelCapabilities capabilities;
    for (const auto& [name, field] : kCapabilities) capabilities.*field = required<bool>(v, name);
    return capabilities;
}

template <>
VaelAIModelPricing read<VaelAIModelPricing>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAIModelPricing p;
    p.currency = required<std::string>(v, "currency");
    p.inputPer1M = optional<double>(v, "inputPer1M");
    p.outputPer1M = optional<double>(v, "outputPer1M");
    p.cachedInputPer1M = optional<double>(v, "cachedInputPer1M");
    p.cacheWritePer1M = optional<double>(v, "cacheWritePer1M");
    p.batchInputPer1M = optional<double>(v, "batchInputPer1M");
    p.batchOutputPer1M = optional<double>(v, "batchOutputPer1M");
    p.freeTierAvailable = required<bool>(v, "freeTierAvailable");
    return p;
}

template <>
VaelAIModelPerformance read<VaelAIModelPerformance>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAIModelPerformance p;
    p.speedTier = required<std::string>(v, "speedTier");
    p.tokensPerSecEstimate = optional<std::int64_t>(v, "tokensPerSecEstimate");
    p.ttftMsEstimate = optional<std::int64_t>(v, "ttftMsEstimate");
    p.qualityScore = optional<std::int64_t>(v, "qualityScore");
    p.codingScore = optional<std::int64_t>(v, "codingScore");
    p.agenticScore = optional<std::int64_t>(v, "agenticScore");
    p.visionScore = optional<std::int64_t>(v, "visionScore");
    p.reasoningScore = optional<std::int64_t>(v, "reasoningScore");
    return p;
}

template <>
VaelAILocalModelSpecs read<VaelAILocalModelSpecs>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAILocalModelSpecs s;
    s.parameterSizeB = optional<double>(v, "parameterSizeB");
    s.activeParametersB = optional<double>(v, "activeParametersB");
    s.architecture = optional<std::string>(v, "architecture");
    s.quantizationDefault = optional<std::string>(v, "quantizationDefault");
    s.quantizations = optional<std::vector<std::string>>(v, "quantizations");
    s.minRamGb = optional<double>(v, "minRamGb");
    s.recommendedRamGb = optional<double>(v, "recommendedRamGb");
    s.diskSizeGb = optional<double>(v, "diskSizeGb");
    s.kvCacheMbPer4k = optional<std::int64_t>(v, "kvCacheMbPer4k");
    s.appleSiliconOptimized = optional<bool>(v, "appleSiliconOptimized");
    s.ollamaTag = optional<std::string>(v, "ollamaTag");
    s.lmStudioId = optional<std::string>(v, "lmStudioId");
    s.mlxRepo = optional<std::string>(v, "mlxRepo");
    s.huggingFaceRepo = optional<std::string>(v, "huggingFaceRepo");
    return s;
}

template <>
VaelAIProviderSpec read<VaelAIProviderSpec>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAIProviderSpec p;
    p.id = required<std::string>(v, "id");
    p.name = required<std::string>(v, "name");
    p.shortName = required<std::string>(v, "shortName");
    p.deployment = required<std::string>(v, "deployment");
    p.apiFormat = required<std::string>(v, "apiFormat");
    p.defaultBaseUrl = required<std::string>(v, "defaultBaseUrl");
    p.chatPath = required<std::string>(v, "chatPath");
    p.modelsPath = required<std::string>(v, "modelsPath");
    p.authType = required<std::string>(v, "authType");
    p.authHeader = required<std::string>(v, "authHeader");
    p.requiresApiKey = required<bool>(v, "requiresApiKey");
    p.apiKeyPrefix = required<std::string>(v, "apiKeyPrefix");
    p.website = required<std::string>(v, "website");
    p.apiKeyUrl = required<std::string>(v, "apiKeyUrl");
    p.docsUrl = required<std::string>(v, "docsUrl");
    p.status = required<std::string>(v, "status");
    p.accentColor = required<std::string>(v, "accentColor");
    p.sortOrder = required<std::int64_t>(v, "sortOrder");
    p.description = required<VaelAILocalizedText>(v, "description");
    return p;
}

template <>
VaelAIModelSpec read<VaelAIModelSpec>(const Json& v, std::string_view key) {
    json::object(v, key);
    VaelAIModelSpec m;
    m.id = required<std::string>(v, "id");
    m.providerId = required<std::string>(v, "providerId");
    m.apiModelId = required<std::string>(v, "apiModelId");
    m.aliases = required<std::vector<std::string>>(v, "aliases");
    m.displayName = required<std::string>(v, "displayName");
    m.family = required<std::string>(v, "family");
    m.vendor = required<std::string>(v, "vendor");
    m.tier = required<std::string>(v, "tier");
    m.deployment = required<std::string>(v, "deployment");
    m.status = required<std::string>(v, "status");
    m.releaseDate = optional<std::string>(v, "releaseDate");
    m.knowledgeCutoff = optional<std::string>(v, "knowledgeCutoff");
    m.license = optional<std::string>(v, "license");
    m.contextWindow = required<std::int64_t>(v, "contextWindow");
    m.maxOutputTokens = required<std::int64_t>(v, "maxOutputTokens");
    m.defaultMaxOutputTokens = required<std::int64_t>(v, "defaultMaxOutputTokens");
    m.defaultTemperature = required<double>(v, "defaultTemperature");
    m.supportsTemperature = required<bool>(v, "supportsTemperature");
    m.usesMaxCompletionTokens = required<bool>(v, "usesMaxCompletionTokens");
    m.modalities = required<VaelAIModelModalities>(v, "modalities");
    m.capabilities = required<VaelAIModelCapabilities>(v, "capabilities");
    m.reasoningEffortLevels = required<std::vector<std::string>>(v, "reasoningEffortLevels");
    m.pricing = optional<VaelAIModelPricing>(v, "pricing");
    m.performance = optional<VaelAIModelPerformance>(v, "performance");
    m.localSpecs = optional<VaelAILocalModelSpecs>(v, "localSpecs");
    m.recommendedFor = required<std::vector<std::string>>(v, "recommendedFor");
    m.tags = required<std::vector<std::string>>(v, "tags");
    m.sortOrder = required<std::int64_t>(v, "sortOrder");
    m.summary = required<VaelAILocalizedText>(v, "summary");
    m.strengths = required<VaelAILocalizedList>(v, "strengths");
    m.limitations = required<VaelAILocalizedList>(v, "limitations");
    return m;
}

// Writing. A zero is written without its sign: equal records then have equal forms (and hashes).
Json number(double value) { return value == 0 ? 0.0 : value; }

template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, double>)
        object[key] = number(*value);
    else
        object[key] = *value;
}

Json toJson(const VaelAILocalizedText& t) { return {{"tr", t.tr}, {"en", t.en}}; }
Json toJson(const VaelAILocalizedList& l) { return {{"tr", l.tr}, {"en", l.en}}; }

Json toJson(const VaelAIModelPricing& p) {
    Json out{{"currency", p.currency}, {"freeTierAvailable", p.freeTierAvailable}};
    put(out, "inputPer1M", p.inputPer1M);
    put(out, "outputPer1M", p.outputPer1M);
    put(out, "cachedInputPer1M", p.cachedInputPer1M);
    put(out, "cacheWritePer1M", p.cacheWritePer1M);
    put(out, "batchInputPer1M", p.batchInputPer1M);
    put(out, "batchOutputPer1M", p.batchOutputPer1M);
    return out;
}

Json toJson(const VaelAIModelPerformance& p) {
    Json out{{"speedTier", p.speedTier}};
    put(out, "tokensPerSecEstimate", p.tokensPerSecEstimate);
    put(out, "ttftMsEstimate", p.ttftMsEstimate);
    put(out, "qualityScore", p.qualityScore);
    put(out, "codingScore", p.codingScore);
    put(out, "agenticScore", p.agenticScore);
    put(out, "visionScore", p.visionScore);
    put(out, "reasoningScore", p.reasoningScore);
    return out;
}

Json toJson(const VaelAILocalModelSpecs& s) {
    Json out = Json::object();
    put(out, "parameterSizeB", s.parameterSizeB);
    put(out, "activeParametersB", s.activeParametersB);
    put(out, "architecture", s.architecture);
    put(out, "quantizationDefault", s.quantizationDefault);
    put(out, "quantizations", s.quantizations);
    put(out, "minRamGb", s.minRamGb);
    put(out, "recommendedRamGb", s.recommendedRamGb);
    put(out, "diskSizeGb", s.diskSizeGb);
    put(out, "kvCacheMbPer4k", s.kvCacheMbPer4k);
    put(out, "appleSiliconOptimized", s.appleSiliconOptimized);
    put(out, "ollamaTag", s.ollamaTag);
    put(out, "lmStudioId", s.lmStudioId);
    put(out, "mlxRepo", s.mlxRepo);
    put(out, "huggingFaceRepo", s.huggingFaceRepo);
    return out;
}

Json toJson(const VaelAIProviderSpec& p) {
    return {{"id", p.id},
            {"name", p.name},
            {"shortName", p.shortName},
            {"deployment", p.deployment},
            {"apiFormat", p.apiFormat},
            {"defaultBaseUrl", p.defaultBaseUrl},
            {"chatPath", p.chatPath},
            {"modelsPath", p.modelsPath},
            {"authType", p.authType},
            {"authHeader", p.authHeader},
            {"requiresApiKey", p.requiresApiKey},
            {"apiKeyPrefix", p.apiKeyPrefix},
            {"website", p.website},
            {"apiKeyUrl", p.apiKeyUrl},
            {"docsUrl", p.docsUrl},
            {"status", p.status},
            {"accentColor", p.accentColor},
            {"sortOrder", p.sortOrder},
            {"description", toJson(p.description)}};
}

Json toJson(const VaelAIModelSpec& m) {
    Json capabilities = Json::object();
    for (const auto& [name, field] : kCapabilities) capabilities[name] = m.capabilities.*field;
    Json out{{"id", m.id},
             {"providerId", m.providerId},
             {"apiModelId", m.apiModelId},
             {"aliases", m.aliases},
             {"displayName", m.displayName},
             {"family", m.family},
             {"vendor", m.vendor},
             {"tier", m.tier},
             {"deployment", m.deployment},
             {"status", m.status},
             {"contextWindow", m.contextWindow},
             {"maxOutputTokens", m.maxOutputTokens},
             {"defaultMaxOutputTokens", m.defaultMaxOutputTokens},
             {"defaultTemperature", number(m.defaultTemperature)},
             {"supportsTemperature", m.supportsTemperature},
             {"usesMaxCompletionTokens", m.usesMaxCompletionTokens},
             {"modalities", {{"input", m.modalities.input}, {"output", m.modalities.output}}},
             {"capabilities", std::move(capabilities)},
             {"reasoningEffortLevels", m.reasoningEffortLevels},
             {"recommendedFor", m.recommendedFor},
             {"tags", m.tags},
             {"sortOrder", m.sortOrder},
             {"summary", toJson(m.summary)},
             {"strengths", toJson(m.strengths)},
             {"limitations", toJson(m.limitations)}};
    put(out, "releaseDate", m.releaseDate);
    put(out, "knowledgeCutoff", m.knowledgeCutoff);
    put(out, "license", m.license);
    if (m.pricing) out["pricing"] = toJson(*m.pricing);
    if (m.performance) out["performance"] = toJson(*m.performance);
    if (m.localSpecs) out["localSpecs"] = toJson(*m.localSpecs);
    return out;
}

Json toJson(const VaelAIModelSyncMeta& m) {
    Json out{{"sourceUrl", m.sourceUrl}, {"origin", std::string(rawValue(m.origin))}};
    put(out, "etag", m.etag);
    put(out, "lastSyncedAt", m.lastSyncedAt);
    put(out, "lastCheckedAt", m.lastCheckedAt);
    put(out, "catalogVersion", m.catalogVersion);
    return out;
}

}  // namespace

// The hash of a record is that of its written form, which holds exactly the fields equality compares.
std::size_t catalogRecordHash(const VaelAIProviderSpec& spec);
std::size_t catalogRecordHash(const VaelAIModelSpec& spec);

VaelAIModelCatalogDocument VaelAIModelCatalogDocument::decode(std::string_view jsonText) {
    const Json v = json::parse(jsonText);
    json::object(v, "catalogue");
    VaelAIModelCatalogDocument d;
    d.schemaVersion = required<std::int64_t>(v, "schemaVersion");
    d.catalogVersion = required<std::string>(v, "catalogVersion");
    d.updatedAt = required<std::string>(v, "updatedAt");
    d.ttlSeconds = required<std::int64_t>(v, "ttlSeconds");
    d.source = required<std::string>(v, "source");
    d.providers = arrayOfRecords<VaelAIProviderSpec>(v, "providers");
    d.models = arrayOfRecords<VaelAIModelSpec>(v, "models");
    return d;
}

std::string VaelAIModelCatalogDocument::encode() const {
    Json providersJson = Json::array();
    for (const auto& p : providers) providersJson.push_back(toJson(p));
    Json modelsJson = Json::array();
    for (const auto& m : models) modelsJson.push_back(toJson(m));
    return json::encodeCompact(Json{{"schemaVersion", schemaVersion},
                                    {"catalogVersion", catalogVersion},
                                    {"updatedAt", updatedAt},
                                    {"ttlSeconds", ttlSeconds},
                                    {"source", source},
                                    {"providers", std::move(providersJson)},
                                    {"models", std::move(modelsJson)}});
}

VaelAIModelSyncMeta VaelAIModelSyncMeta::decode(std::string_view jsonText) {
    const Json v = json::parse(jsonText);
    json::object(v, "sync metadata");
    VaelAIModelSyncMeta m;
    m.etag = optional<std::string>(v, "etag");
    m.lastSyncedAt = optional<std::string>(v, "lastSyncedAt");
    m.lastCheckedAt = optional<std::string>(v, "lastCheckedAt");
    m.sourceUrl = required<std::string>(v, "sourceUrl");
    m.catalogVersion = optional<std::string>(v, "catalogVersion");
    const Json* origin = json::find(v, "origin");
    if (!origin) json::fail("origin", "missing required key");
    m.origin = json::enumValue<VaelAICatalogOrigin>(*origin, "origin", aiCatalogOriginFromRawValue);
    return m;
}

std::string VaelAIModelSyncMeta::encode() const { return json::encodePretty(toJson(*this)); }

std::size_t catalogRecordHash(const VaelAIProviderSpec& spec) {
    return std::hash<std::string>{}(json::encodeCompact(toJson(spec)));
}
std::size_t catalogRecordHash(const VaelAIModelSpec& spec) {
    return std::hash<std::string>{}(json::encodeCompact(toJson(spec)));
}

}  // namespace vael

std::size_t std::hash<vael::VaelAIProviderSpec>::operator()(const vael::VaelAIProviderSpec& spec) const {
    return vael::catalogRecordHash(spec);
}
std::size_t std::hash<vael::VaelAIModelSpec>::operator()(const vael::VaelAIModelSpec& spec) const {
    return vael::catalogRecordHash(spec);
}

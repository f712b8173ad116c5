#include "VaelKit/AI/VaelAIModelRegistry.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/AI/VaelAIDefaultCatalog.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Net/ServiceAddress.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vael {

namespace {

bool isFetchableURL(const std::string& url) {
    const auto parsed = parseUrl(url);
    return parsed && !parsed->host.empty() && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::optional<std::string> readText(const std::filesystem::path& file) {
    try {
        auto bytes = platform::FileSystem::real().readFile(file);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string bodyText(const HttpResponse& response) { return std::string(response.body.begin(), response.body.end()); }

// The model list of a local engine's reply: the array under `key` when the body is an object
// holding one whose elements are all objects.
std::optional<Json> listIn(const HttpResponse& response, const char* key) {
    if (!isHttpSuccess(response.status)) return std::nullopt;
    try {
        Json document = json::parse(bodyText(response));
        if (!document.is_object()) return std::nullopt;
        auto found = document.find(key);
        if (found == document.end() || !found->is_array()) return std::nullopt;
        for (const Json& element : *found)
            if (!element.is_object()) return std::nullopt;
        return std::move(*found);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// A JSON number as a 64-bit size; none for other kinds and for numbers out of range.
std::optional<std::int64_t> sizeIn(const Json& object) {
    const auto found = object.find("size");
    if (found == object.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)
                   ? std::optional(std::int64_t(found->get<std::uint64_t>()))
                   : std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < -9.2e18 || value > 9.2e18) return std::nullopt;
    return std::int64_t(value);
}

VaelAIDiscoveredLocalModel discovered(const VaelAIModelCatalogDocument& document, const std::string& prefix,
                                      const std::string& providerId, const std::string& engineName,
                                      const std::string& name, std::optional<std::int64_t> size) {
    VaelAIDiscoveredLocalModel model;
    model.id = prefix + name;
    model.providerId = providerId;
    model.apiModelId = name;
    model.catalogMatch = document.model(model.id);
    if (!model.catalogMatch) model.catalogMatch = document.model(name);
    model.displayName = model.catalogMatch ? model.catalogMatch->displayName : name + " (" + engineName + ")";
    model.sizeBytes = size;
    return model;
}

}  // namespace

VaelAIModelRegistry::VaelAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory,
                                         std::optional<std::string> remoteURLOverride,
                                         std::shared_ptr<const HttpSession> session, const Clock& clock)
    : cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory)
                                     : platform::applicationSupport() / "Zantheron" / "AI"),
      remoteURLOverride_(std::move(remoteURLOverride)),
      session_(session ? std::move(session) : HttpSession::shared()),
      clock_(clock) {}

std::shared_ptr<VaelAIModelRegistry> VaelAIModelRegistry::shared() {
    static const auto registry = std::make_shared<VaelAIModelRegistry>();
    return registry;
}

std::string VaelAIModelRegistry::resolvedCatalogURL(std::optional<std::string_view> override) {
    return firstConfiguredValue(override, catalogURLEnvironmentVariable, catalogURLDefaultsKey)
        .value_or(std::string(defaultCatalogURL));
}

VaelAIModelCatalogDocument VaelAIModelRegistry::loadBundledFallback() {
    try {
        return VaelAIModelCatalogDocument::decode(kDefaultAIModelCatalogResource);
    } catch (const JsonDecodeError&) {
        VaelAIModelCatalogDocument empty;
        empty.schemaVersion = 1;
        empty.catalogVersion = "fallback";
        empty.updatedAt = IsoDate::formatSeconds(Clock::system().now());
        empty.ttlSeconds = 21600;
        empty.source = std::string(defaultCatalogURL);
        return empty;
    }
}

VaelAIModelRegistry::Current VaelAIModelRegistry::loadCurrent() {
    std::lock_guard lock(mutex_);
    return loadCurrentLocked();
}

VaelAIModelRegistry::Current VaelAIModelRegistry::loadCurrentLocked() {
    if (inMemoryDocument_ && inMemoryMeta_) return {*inMemoryDocument_, *inMemoryMeta_};

    std::optional<VaelAIModelSyncMeta> savedMeta;
    if (const auto text = readText(metaFileURL())) {
        try {
            savedMeta = VaelAIModelSyncMeta::decode(*text);
        } catch (const JsonDecodeError&) {
        }
    }
    std::optional<VaelAIModelCatalogDocument> cached;
    if (const auto text = readText(modelsFileURL())) {
        try {
            cached = VaelAIModelCatalogDocument::decode(*text);
        } catch (const JsonDecodeError&) {
        }
    }
    const auto freshMeta = [&](const VaelAIModelCatalogDocument& document, VaelAICatalogOrigin origin) {
        VaelAIModelSyncMeta meta;
        meta.sourceUrl = resolvedCatalogURL(remoteURLOverride_);
        meta.catalogVersion = document.catalogVersion;
        meta.origin = origin;
        return meta;
    };
    if (cached && !cached->models.empty()) {
        inMemoryMeta_ = savedMeta ? *savedMeta : freshMeta(*cached, VaelAICatalogOrigin::localCache);
        inMemoryDocument_ = std::move(*cached);
    } else {
        inMemoryDocument_ = loadBundledFallback();
        inMemoryMeta_ = freshMeta(*inMemoryDocument_, VaelAICatalogOrigin::bundled);
    }
    return {*inMemoryDocument_, *inMemoryMeta_};
}

bool VaelAIModelRegistry::isFresh(const Current& current) const {
    if (!current.meta.lastCheckedAt) return false;
    const auto checked = IsoDate::parseSeconds(*current.meta.lastCheckedAt);
    if (!checked) return false;
    const std::int64_t window = std::max(current.document.ttlSeconds, minimumFreshSeconds);
    const auto now = std::chrono::floor<std::chrono::seconds>(clock_.now());
    const std::int64_t age = (now - std::chrono::floor<std::chrono::seconds>(*checked)).count();
    // A check lying further ahead than one period is a clock that was wrong, not a fresh copy.
    return age < window && age >= -window;
}

std::optional<HttpResponse> VaelAIModelRegistry::get(const std::string& url,
                                                     std::vector<std::pair<std::string, std::string>> headers,
                                                     std::chrono::milliseconds limit, std::int64_t maxBytes,
                                                     std::stop_token stop) const {
    // The limit covers the whole exchange on the registry's clock; the caller's stop ends it too.
    std::stop_source deadline;
    const std::stop_callback forward(stop, [&deadline] { deadline.request_stop(); });
    const std::jthread timer([&](std::stop_token finished) {
        if (clock_.sleepFor(limit, finished)) deadline.request_stop();
    });
    HttpSendOptions options;
    options.idleTimeout = std::chrono::ceil<std::chrono::seconds>(limit);
    options.maxResponseBytes = maxBytes;
    try {
        return session_->send(HttpRequest(url, "GET", std::move(headers)), options, deadline.get_token());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VaelAIModelRegistry::SyncResult VaelAIModelRegistry::syncIfNeeded(bool force, std::stop_token stop) {
    const Current current = loadCurrent();
    const std::string address = resolvedCatalogURL(remoteURLOverride_);
    if (!force && isFresh(current)) return {current.document, current.meta, false};
    if (!isFetchableURL(address)) return {current.document, current.meta, false};

    std::vector<std::pair<std::string, std::string>> headers{{"Accept", "application/json"},
                                                             {"User-Agent", "VaelKit-AICatalog/1.0"}};
    if (!force && current.meta.etag && !current.meta.etag->empty())
        headers.emplace_back("If-None-Match", *current.meta.etag);
    const std::string now = IsoDate::formatSeconds(clock_.now());
    const auto response = get(address, std::move(headers), fetchTimeout, maxCatalogBytes, stop);
    if (!response) return {current.document, current.meta, false};

    if (response->status == 304) {
        std::lock_guard lock(mutex_);
        VaelAIModelSyncMeta meta = inMemoryMeta_.value_or(current.meta);
        meta.lastCheckedAt = now;
        meta.sourceUrl = address;
        persistMeta(meta);
        inMemoryMeta_ = meta;
        return {inMemoryDocument_.value_or(current.document), meta, false};
    }
    if (!isHttpSuccess(response->status)) return {current.document, current.meta, false};

    const std::string body = bodyText(*response);
    VaelAIModelCatalogDocument document;
    try {
        document = VaelAIModelCatalogDocument::decode(body);
    } catch (const JsonDecodeError&) {
        return {current.document, current.meta, false};
    }
    if (document.models.empty()) return {current.document, current.meta, false};

    std::lock_guard lock(mutex_);
    VaelAIModelSyncMeta meta;
    meta.etag = response->header("ETag");
    if (!meta.etag) meta.etag = inMemoryMeta_.value_or(current.meta).etag;
    meta.lastSyncedAt = now;
    meta.lastCheckedAt = now;
    meta.sourceUrl = address;
    meta.catalogVersion = document.catalogVersion;
    meta.origin = VaelAICatalogOrigin::remote;
    persistAtomic(body, modelsFileURL());
    persistMeta(meta);
    inMemoryDocument_ = document;
    inMemoryMeta_ = meta;
    return {std::move(document), std::move(meta), true};
}

std::vector<VaelAIDiscoveredLocalModel> VaelAIModelRegistry::discoverLocalModels(std::string_view ollamaBaseURL,
                                                                                 std::string_view lmStudioBaseURL,
                                                                                 std::stop_token stop) {
    const VaelAIModelCatalogDocument document = loadCurrent().document;
    std::vector<VaelAIDiscoveredLocalModel> found;

    const std::string ollamaAddress = strippedOfSlashes(ollamaBaseURL) + "/api/tags";
    if (isFetchableURL(ollamaAddress)) {
        if (const auto response = get(ollamaAddress, {}, probeTimeout, maxLocalModelListBytes, stop)) {
            if (const auto models = listIn(*response, "models")) {
                for (const Json& element : *models)
                    if (const auto name = nonEmptyText(element, "name"))
                        found.push_back(discovered(document, "ollama/", "ollama", "Ollama", *name, sizeIn(element)));
            }
        }
    }

    const std::string lmStudioAddress = strippedOfSlashes(lmStudioBaseURL) + "/models";
    if (!isFetchableURL(lmStudioAddress)) return found;
    if (const auto response = get(lmStudioAddress, {}, probeTimeout, maxLocalModelListBytes, stop)) {
        if (const auto models = listIn(*response, "data")) {
            for (const Json& element : *models)
                if (const auto name = nonEmptyText(element, "id"))
                    found.push_back(discovered(document, "lmstudio/", "lmstudio", "LM Studio", *name, std::nullopt));
        }
    }
    return found;
}

void VaelAIModelRegistry::persistMeta(const VaelAIModelSyncMeta& meta) { persistAtomic(meta.encode(), metaFileURL()); }

// The file holds its previous content or the new bytes, never a part; a failure leaves it as it
// was and is not reported: the state in memory is current all the same.
void VaelAIModelRegistry::persistAtomic(std::string_view data, const std::filesystem::path& file) {
    try {
        auto& fileSystem = platform::FileSystem::real();
        fileSystem.createFolders(cacheDirectory_, 0755);
        platform::DurableWriteOptions options;
        options.mode = 0644;
        options.temporaryName = "." + file.filename().string() + "." + Uuid::random().string() + ".tmp";
        fileSystem.writeDurably(file, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                                options);
    } catch (const std::exception&) {
    }
}

}  // namespace vael

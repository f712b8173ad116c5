#pragma once
// Everything of the model catalogue that touches the disk or the network: which document is
// current (the one in memory, the cached copy, the default catalogue built into the kit, or an
// empty document), the cache folder with the last fetched catalogue and its metadata, the
// conditional re-fetch of the published catalogue once the cached copy is stale, and the model
// lists of local engines. No operation fails: each falls back to what the registry already has.
//
// One mutex guards the state in memory and the cache files; it is never held across a network
// wait, so several calls may be in flight at once. The network calls block the calling thread.

#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class VaelAIModelRegistry {
public:
    static constexpr std::string_view defaultCatalogURL = "https://www.zantheron.com/api/v1/ai/models.json";
    static constexpr std::string_view catalogURLDefaultsKey = "com.zantheron.aiModelsURL";
    static constexpr std::string_view catalogURLEnvironmentVariable = "ZANTHERON_AI_MODELS_URL";
    static constexpr std::chrono::milliseconds fetchTimeout{8000};
    static constexpr std::chrono::milliseconds probeTimeout{1400};
    // Far above a real catalogue; a larger answer counts as a failed fetch.
    static constexpr std::int64_t maxCatalogBytes = 8 << 20;
    // Far above the model list of a local engine (Ollama, LM Studio); a larger one lists nothing.
    static constexpr std::int64_t maxLocalModelListBytes = 4 << 20;
    // However short a catalogue's own freshness period, it is asked again no sooner than this.
    static constexpr std::int64_t minimumFreshSeconds = 300;

    struct Current {
        VaelAIModelCatalogDocument document;
        VaelAIModelSyncMeta meta;
    };
    struct SyncResult {
        VaelAIModelCatalogDocument document;
        VaelAIModelSyncMeta meta;
        bool updated = false;
    };

    // An absent folder is "Zantheron/AI" in the user's data folder; a null session the kit's
    // shared one. Touches no file.
    explicit VaelAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                 std::optional<std::string> remoteURLOverride = std::nullopt,
                                 std::shared_ptr<const HttpSession> session = nullptr,
                                 const Clock& clock = Clock::system());
    VaelAIModelRegistry(const VaelAIModelRegistry&) = delete;
    VaelAIModelRegistry& operator=(const VaelAIModelRegistry&) = delete;

    static std::shared_ptr<VaelAIModelRegistry> shared();

    // The first non-blank of `override`, ZANTHERON_AI_MODELS_URL and the user default, trimmed;
    // defaultCatalogURL otherwise.
    static std::string resolvedCatalogURL(std::optional<std::string_view> override);
    // The default catalogue, whatever number of models it lists; an empty document if it is
    // unreadable.
    static VaelAIModelCatalogDocument loadBundledFallback();

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    std::filesystem::path modelsFileURL() const { return cacheDirectory_ / "models.json"; }
    std::filesystem::path metaFileURL() const { return cacheDirectory_ / "sync-meta.json"; }

    Current loadCurrent();
    // Asks the catalogue address when forced or when the last check is older than the document's
    // freshness period (or lies further than that in the future, after a clock correction).
    SyncResult syncIfNeeded(bool force, std::stop_token stop = {});
    // Ollama's models, then LM Studio's, each matched against the current catalogue. A server
    // that is absent, slow, failing or answering another shape contributes none.
    std::vector<VaelAIDiscoveredLocalModel> discoverLocalModels(std::string_view ollamaBaseURL,
                                                                std::string_view lmStudioBaseURL,
                                                                std::stop_token stop = {});

private:
    Current loadCurrentLocked();
    bool isFresh(const Current& current) const;
    std::optional<HttpResponse> get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers,
                                    std::chrono::milliseconds limit, std::int64_t maxBytes, std::stop_token stop) const;
    void persistMeta(const VaelAIModelSyncMeta& meta);
    void persistAtomic(std::string_view data, const std::filesystem::path& file);

    std::filesystem::path cacheDirectory_;
    std::optional<std::string> remoteURLOverride_;
    std::shared_ptr<const HttpSession> session_;
    const Clock& clock_;

    std::mutex mutex_;
    std::optional<VaelAIModelCatalogDocument> inMemoryDocument_;
    std::optional<VaelAIModelSyncMeta> inMemoryMeta_;
};

}  // namespace vael

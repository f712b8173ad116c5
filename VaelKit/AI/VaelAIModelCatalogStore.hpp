#pragma once
// What the interface shows of the model catalogue: the document, where it came from, the models
// found on local engines and whether a refresh runs. It keeps no file: caching, fetching and
// discovery are the registry's.
//
// The store lives on the GUI thread: every member is called there, and its updates are posted
// there through its executor. Registry calls run on a worker thread. Observers are called on the
// GUI thread after each change. Nothing fails to the caller: a failed sync republishes what the
// registry has.

#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/AI/VaelAIModelRegistry.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vael {

class VaelAIModelCatalogStore : public std::enable_shared_from_this<VaelAIModelCatalogStore> {
public:
    // The local engines' default loopback addresses.
    static constexpr std::string_view ollamaBaseURL = "http://127.0.0.1:11434";
    static constexpr std::string_view lmStudioBaseURL = "http://127.0.0.1:1234/v1";

    struct Environment {
        // Where the store's updates run; null: the process's main executor at each post.
        std::shared_ptr<VaelMainExecutor> executor;
        std::string ollamaBaseURL = std::string(VaelAIModelCatalogStore::ollamaBaseURL);
        std::string lmStudioBaseURL = std::string(VaelAIModelCatalogStore::lmStudioBaseURL);
    };

    using Observer = std::function<void()>;
    using ObserverId = std::uint64_t;

    static std::shared_ptr<VaelAIModelCatalogStore> create(std::shared_ptr<VaelAIModelRegistry> registry,
                                                           Environment environment);
    static std::shared_ptr<VaelAIModelCatalogStore> create(std::shared_ptr<VaelAIModelRegistry> registry) {
        return create(std::move(registry), Environment{});
    }
    // The process's store, over the shared registry.
    static std::shared_ptr<VaelAIModelCatalogStore> shared();

    VaelAIModelCatalogStore(const VaelAIModelCatalogStore&) = delete;
    VaelAIModelCatalogStore& operator=(const VaelAIModelCatalogStore&) = delete;

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    const VaelAIModelCatalogDocument& document() const { return document_; }
    const VaelAIModelSyncMeta& meta() const { return meta_; }
    const std::vector<VaelAIDiscoveredLocalModel>& discoveredLocalModels() const { return discoveredLocalModels_; }
    bool isSyncing() const { return isSyncing_; }
    const std::shared_ptr<VaelAIModelRegistry>& registry() const { return registry_; }

    // Publishes the registry's current catalogue, then the synchronised one, then (with
    // `discoverLocal`) the local engines' models, and calls `done` once all are shown. While a
    // refresh runs it returns at once, calling `done` at once too.
    void refresh(bool force, bool discoverLocal, std::function<void()> done = {});

private:
    VaelAIModelCatalogStore(std::shared_ptr<VaelAIModelRegistry> registry, Environment environment);
    void post(std::function<void()> task);
    void changed();

    std::shared_ptr<VaelAIModelRegistry> registry_;
    Environment environment_;

    VaelAIModelCatalogDocument document_;
    VaelAIModelSyncMeta meta_;
    std::vector<VaelAIDiscoveredLocalModel> discoveredLocalModels_;
    bool isSyncing_ = false;

    std::map<ObserverId, Observer> observers_;
    ObserverId nextObserverId_ = 1;
};

}  // namespace vael

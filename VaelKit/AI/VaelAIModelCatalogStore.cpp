#include "VaelKit/AI/VaelAIModelCatalogStore.hpp"

#include <thread>

namespace vael {

VaelAIModelCatalogStore::VaelAIModelCatalogStore(std::shared_ptr<VaelAIModelRegistry> registry, Environment environment)
    : registry_(std::move(registry)),
      environment_(std::move(environment)),
      document_(VaelAIModelRegistry::loadBundledFallback()) {
    meta_.sourceUrl = std::string(VaelAIModelRegistry::defaultCatalogURL);
    meta_.origin = VaelAICatalogOrigin::bundled;
}

std::shared_ptr<VaelAIModelCatalogStore> VaelAIModelCatalogStore::create(std::shared_ptr<VaelAIModelRegistry> registry,
                                                                         Environment environment) {
    return std::shared_ptr<VaelAIModelCatalogStore>(
        new VaelAIModelCatalogStore(std::move(registry), std::move(environment)));
}

std::shared_ptr<VaelAIModelCatalogStore> VaelAIModelCatalogStore::shared() {
    static const auto store = create(VaelAIModelRegistry::shared());
    return store;
}

VaelAIModelCatalogStore::ObserverId VaelAIModelCatalogStore::addObserver(Observer observer) {
    const ObserverId id = nextObserverId_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void VaelAIModelCatalogStore::removeObserver(ObserverId id) { observers_.erase(id); }

void VaelAIModelCatalogStore::changed() {
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer();
}

void VaelAIModelCatalogStore::post(std::function<void()> task) {
    (environment_.executor ? environment_.executor : VaelMainExecutor::main())->post(std::move(task));
}

void VaelAIModelCatalogStore::refresh(bool force, bool discoverLocal, std::function<void()> done) {
    if (isSyncing_) {
        if (done) done();
        return;
    }
    isSyncing_ = true;
    changed();
    // The registry calls run one after the other on the worker; each result is posted to the GUI
    // thread as it comes, so the posts arrive in order and the flag falls with the last of them.
    std::thread([self = shared_from_this(), force, discoverLocal, done = std::move(done)]() mutable {
        const auto current = self->registry_->loadCurrent();
        self->post([self, current] {
            self->document_ = current.document;
            self->meta_ = current.meta;
            self->changed();
        });
        const auto synced = self->registry_->syncIfNeeded(force);
        self->post([self, synced] {
            self->document_ = synced.document;
            self->meta_ = synced.meta;
            self->changed();
        });
        if (discoverLocal) {
            auto found = self->registry_->discoverLocalModels(self->environment_.ollamaBaseURL,
                                                              self->environment_.lmStudioBaseURL);
            self->post([self, found = std::move(found)]() mutable {
                self->discoveredLocalModels_ = std::move(found);
                self->changed();
            });
        }
        VaelAIModelCatalogStore* store = self.get();
        store->post([self = std::move(self), done = std::move(done)] {
            self->isSyncing_ = false;
            self->changed();
            if (done) done();
        });
    }).detach();
}

}  // namespace vael

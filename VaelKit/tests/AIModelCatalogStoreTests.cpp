/*
 * Runs the catalogue store against two loopback HTTP servers, one serving a catalogue document and
 * one playing a local engine. The fixture's store() wires a registry and a store to them and adds
 * an observer that records a snapshot in seen_ at each notification. A refresh reports back
 * through the executor, so the tests pump executor_ until the completion has run or syncing has
 * ended. They then compare the recorded snapshots, in order, and the number of requests the
 * catalogue server received.
 */
#include "VaelKit/AI/VaelAIModelCatalogStore.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vael;
namespace fs = std::filesystem;

namespace {

// Changes only the version of the built-in document, so the result stays decodable and a test can
// tell by catalogVersion which source a document came from.
std::string catalogue(const std::string& version) {
    auto document = Json::parse(VaelAIModelRegistry::loadBundledFallback().encode());
    document["catalogVersion"] = version;
    return document.dump();
}

// What an observer saw at one change.
struct Seen {
    std::string catalogVersion;
    VaelAICatalogOrigin origin;
    std::size_t localModels;
    bool syncing;
    bool operator==(const Seen&) const = default;
};

class AIModelCatalogStore : public ::testing::Test {
protected:
    test::TestHome home_;
    // Keeps a value set in the shell that runs the tests out of the address lookup.
    test::ScopedEnv variable_{"ZANTHERON_AI_MODELS_URL", std::nullopt};
    test::LoopbackHttpServer catalogueService_;
    test::LoopbackHttpServer ollama_;
    std::shared_ptr<VaelQueueExecutor> executor_ = std::make_shared<VaelQueueExecutor>();
    // Must stay below home_, since members are initialised in declaration order.
    const fs::path cache_ = home_.home() / "cache";
    std::vector<Seen> seen_;

    AIModelCatalogStore() {
        catalogueService_.server().Get("/models.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(catalogue("remote"), "application/json");
        });
        ollama_.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models":[{"name":"llama3.2"}]})", "application/json");
        });
    }

    // Stores made in one test share cache_ and seen_: a later one starts from the files an earlier
    // one wrote and adds to the same list of snapshots.
    std::shared_ptr<VaelAIModelCatalogStore> store(bool enginesRunning = true) {
        auto registry = std::make_shared<VaelAIModelRegistry>(cache_, catalogueService_.endpoint() + "/models.json",
                                                              std::make_shared<HttpSession>());
        VaelAIModelCatalogStore::Environment environment;
        environment.executor = executor_;
        // No engine listens on the address of a server that is gone.
        const std::string gone = [] {
            // The server dies when the lambda returns, which closes its port, while the returned
            // text lives on.
            test::LoopbackHttpServer server;
            return server.endpoint();
        }();
        environment.ollamaBaseURL = enginesRunning ? ollama_.endpoint() : gone;
        environment.lmStudioBaseURL = gone + "/v1";
        auto made = VaelAIModelCatalogStore::create(registry, environment);
        // The store keeps its observers, so capturing the shared_ptr here would make the store own
        // itself. The raw pointer is enough because the observer is called by the store it points
        // to.
        made->addObserver([this, raw = made.get()] {
            seen_.push_back({raw->document().catalogVersion, raw->meta().origin, raw->discoveredLocalModels().size(),
                             raw->isSyncing()});
        });
        return made;
    }
    // The completion runs while runUntil pumps the executor on this thread. A timeout ends only
    // this helper, not the calling test, because ASSERT returns from the function it stands in.
    void refreshAndWait(VaelAIModelCatalogStore& s, bool force, bool discoverLocal) {
        bool done = false;
        s.refresh(force, discoverLocal, [&] { done = true; });
        ASSERT_TRUE(executor_->runUntil([&] { return done; }, std::chrono::seconds(30)));
    }
    // Writes no sync-meta.json, so the document loads with origin localCache and without a check
    // time, which makes the next refresh go to the network.
    void writeStaleCache() {
        fs::create_directories(cache_);
        test::writeTextFile(cache_ / "models.json", catalogue("cached"));
    }
};

}  // namespace

TEST_F(AIModelCatalogStore, ANewStoreShowsTheBuiltInCatalogue) {
    const auto s = store();
    EXPECT_EQ(s->document(), VaelAIModelRegistry::loadBundledFallback());
    // The address is the default one and not the loopback address given to the registry, and no
    // catalogVersion is set: this is the state before the first refresh.
    EXPECT_EQ(s->meta(), (VaelAIModelSyncMeta{std::nullopt, std::nullopt, std::nullopt,
                                              std::string(VaelAIModelRegistry::defaultCatalogURL), std::nullopt,
                                              VaelAICatalogOrigin::bundled}));
    EXPECT_TRUE(s->discoveredLocalModels().empty());
    EXPECT_FALSE(s->isSyncing());
}

TEST_F(AIModelCatalogStore, RefreshPublishesCurrentThenSyncedThenLocalModels) {
    writeStaleCache();
    const auto s = store();
    refreshAndWait(*s, false, true);
    // One snapshot for each step: syncing begins, the cached document loads, the fetched one
    // replaces it, discovery ends, syncing ends. The flag is already set in the first and falls
    // only in the last.
    const std::vector<Seen> expected{
        {VaelAIModelRegistry::loadBundledFallback().catalogVersion, VaelAICatalogOrigin::bundled, 0, true},
        {"cached", VaelAICatalogOrigin::localCache, 0, true},  // before any network traffic
        {"remote", VaelAICatalogOrigin::remote, 0, true},
        {"remote", VaelAICatalogOrigin::remote, 1, true},
        {"remote", VaelAICatalogOrigin::remote, 1, false},
    };
    EXPECT_EQ(seen_, expected);
    EXPECT_EQ(s->discoveredLocalModels().at(0).id, "ollama/llama3.2");

    // Fresh now: the same document twice, no fetch; without discovery the list stays.
    seen_.clear();
    refreshAndWait(*s, false, false);
    // Four snapshots instead of five, because the discovery step is left out. Observers are told
    // of a step even when it changes nothing.
    EXPECT_EQ(seen_, (std::vector<Seen>{{"remote", VaelAICatalogOrigin::remote, 1, true},
                                        {"remote", VaelAICatalogOrigin::remote, 1, true},
                                        {"remote", VaelAICatalogOrigin::remote, 1, true},
                                        {"remote", VaelAICatalogOrigin::remote, 1, false}}));
    EXPECT_EQ(catalogueService_.seen().size(), 1u);
}

TEST_F(AIModelCatalogStore, ConcurrentRefreshReturnsAtOnceAndChangesNothing) {
    const auto s = store();
    s->refresh(false, true);
    bool secondDone = false;
    // Forced on purpose: if this call were not turned away while the first is running, it would
    // fetch and the request count below would be 2.
    s->refresh(true, false, [&] { secondDone = true; });
    // Holds before the executor is pumped, so the completion of a refused refresh runs inside the
    // call itself.
    EXPECT_TRUE(secondDone);
    ASSERT_TRUE(executor_->runUntil([&] { return !s->isSyncing(); }, std::chrono::seconds(30)));
    EXPECT_EQ(catalogueService_.seen().size(), 1u);
    // Only the first refresh may report the end of syncing.
    EXPECT_EQ(std::count_if(seen_.begin(), seen_.end(), [](const Seen& x) { return !x.syncing; }), 1);
}

TEST_F(AIModelCatalogStore, DiscoveryWithoutEnginesEmptiesTheList) {
    const auto running = store(true);
    refreshAndWait(*running, false, true);
    EXPECT_EQ(running->discoveredLocalModels().size(), 1u);
    // Both engine addresses are closed now, and the refresh must still complete.
    const auto s = store(false);
    refreshAndWait(*s, false, true);
    EXPECT_TRUE(s->discoveredLocalModels().empty());
}

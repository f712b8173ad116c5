/*
 * Tests the registry that picks the current catalogue from cache files or the built-in copy, syncs
 * it over HTTP and finds models on local engines. The fixture combines a temporary cache folder, a
 * fake catalogue service on loopback and a clock moved by hand, so freshness and time limits are
 * checked exactly. Most tests write cache files, set the service's reply, build a registry and
 * then compare its result, the files and the requests seen. Building another registry over the
 * same folder stands for a restart.
 */
#include "Platform/UserDefaults.hpp"
#include "VaelKit/AI/VaelAIModelRegistry.hpp"
#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Json.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

// A catalogue document with one model per id given.
std::string catalogue(const std::string& version, const std::vector<std::string>& modelIds, int ttl = 3600) {
    auto document = Json::parse(VaelAIModelRegistry::loadBundledFallback().encode());
    // The first built-in model serves as the template, so it has to be copied before the list is
    // emptied on the next line. The built-in catalogue must hold at least one model.
    Json model = document["models"].at(0);
    document["models"] = Json::array();
    for (const auto& id : modelIds) {
        model["id"] = id;
        model["apiModelId"] = id;
        // The derived names are relied on by the discovery test: "llama3.2" gets the alias
        // "llama3.2-alias" and the display name "Catalogue llama3.2".
        model["aliases"] = Json::array({id + "-alias"});
        model["displayName"] = "Catalogue " + id;
        document["models"].push_back(model);
    }
    document["catalogVersion"] = version;
    document["ttlSeconds"] = ttl;
    return document.dump(1);
}

// The maker's catalogue service: answers with the reply it holds, 304 when asked with its ETag.
class FakeCatalogueService : public test::LoopbackHttpServer {
public:
    struct Reply {
        // Not explicit, and with defaults, so that tests can write a reply as {200, body} or {200,
        // body, etag}.
        Reply(int status = 200, std::string body = {}, std::optional<std::string> etag = std::nullopt)
            : status(status), body(std::move(body)), etag(std::move(etag)) {}
        int status;
        std::string body;
        std::optional<std::string> etag;
    };
    FakeCatalogueService() {
        server().Get("/api/v1/ai/models.json", [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads while the test thread may call answer(), so
            // both take the lock before touching reply_.
            std::lock_guard lock(mutex_);
            // Comes before the status is used, so a matching tag gives 304 without a body whatever
            // else the reply holds. A reply without a tag never leads to 304.
            if (reply_.etag && req.get_header_value("If-None-Match") == *reply_.etag) {
                res.status = 304;
                return;
            }
            res.status = reply_.status;
            if (reply_.etag) res.set_header("ETag", *reply_.etag);
            res.set_content(reply_.body, "application/json");
        });
    }
    void answer(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::string url() const { return endpoint() + "/api/v1/ai/models.json"; }

private:
    std::mutex mutex_;
    Reply reply_;
};

class AIModelRegistry : public ::testing::Test {
protected:
    test::TestHome home_;
    test::ScopedEnv variable_{"ZANTHERON_AI_MODELS_URL", std::nullopt};
    // Time stands still unless a test advances it, so expected timestamps can be compared for
    // equality.
    ManualClock clock_;
    FakeCatalogueService service_;
    const fs::path cache_ = home_.home() / "cache";

    // Each call makes a new registry with nothing in memory, so what it knows comes from the cache
    // folder or the built-in copy.
    std::unique_ptr<VaelAIModelRegistry> registry(std::optional<std::string> address = std::nullopt) {
        return std::make_unique<VaelAIModelRegistry>(cache_, address.value_or(service_.url()),
                                                     std::make_shared<HttpSession>(), clock_);
    }
    std::string nowMinus(seconds ago) const { return IsoDate::formatSeconds(clock_.now() - ago); }
    // Without metadata an existing sync-meta.json is left in place, so a test that needs it gone
    // must clear the folder first.
    void writeCache(const std::string& models, std::optional<VaelAIModelSyncMeta> meta) {
        fs::create_directories(cache_);
        test::writeTextFile(cache_ / "models.json", models);
        if (meta) test::writeTextFile(cache_ / "sync-meta.json", meta->encode());
    }
    // The first argument is a formatted time, not a duration, and is used both as the time of the
    // last sync and of the last check.
    VaelAIModelSyncMeta checkedMeta(std::string ago, std::optional<std::string> etag = std::nullopt) {
        return {std::move(etag), ago, ago, service_.url(), "cached", VaelAICatalogOrigin::remote};
    }
    // Counts from the start of the server, so a test that loops has to compare differences.
    std::size_t fetches() { return service_.seen().size(); }
};

}  // namespace

TEST_F(AIModelRegistry, FirstStartShowsTheBundledCatalogueThenStoresTheFetchedOne) {
    const std::string body = catalogue("remote-1", {"a", "b"});
    // The quotation marks belong to the tag and must come back unchanged in the metadata.
    service_.answer({200, body, "\"e1\""});
    auto r = registry();
    const auto first = r->loadCurrent();
    EXPECT_EQ(first.document, VaelAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(first.meta, (VaelAIModelSyncMeta{std::nullopt, std::nullopt, std::nullopt, service_.url(),
                                               first.document.catalogVersion, VaelAICatalogOrigin::bundled}));
    // Loading the current document only reads. The folder first appears with a successful sync.
    EXPECT_FALSE(fs::exists(cache_));

    const auto synced = r->syncIfNeeded(false);
    EXPECT_TRUE(synced.updated);
    EXPECT_EQ(synced.document, VaelAIModelCatalogDocument::decode(body));
    const std::string now = IsoDate::formatSeconds(clock_.now());
    EXPECT_EQ(synced.meta,
              (VaelAIModelSyncMeta{"\"e1\"", now, now, service_.url(), "remote-1", VaelAICatalogOrigin::remote}));
    const auto seen = service_.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Nothing has been fetched before, so there is no tag to send and the request is
    // unconditional.
    EXPECT_FALSE(seen[0].headers.count("If-None-Match"));
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "VaelKit-AICatalog/1.0");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
    // The catalogue as received; the metadata sorted and pretty.
    EXPECT_EQ(test::readTextFile(cache_ / "models.json"), body);
    EXPECT_EQ(test::readTextFile(cache_ / "sync-meta.json"), synced.meta.encode());
    EXPECT_EQ(r->loadCurrent().document, synced.document);

    // The next start reads the cache with its metadata.
    EXPECT_EQ(registry()->loadCurrent().meta, synced.meta);
}

TEST_F(AIModelRegistry, CacheFilesChooseTheCurrentDocument) {
    const std::string cached = catalogue("cached", {"c"});
    struct Case {
        const char* name;
        std::optional<std::string> models;
        std::optional<std::string> meta;
        VaelAICatalogOrigin origin;
        bool fromCache;
    };
    // Recent and valid metadata, so that the last two cases show it being ignored once the models
    // beside it are unusable.
    const std::string savedMeta = checkedMeta(nowMinus(seconds(10))).encode();
    // The two files are judged differently: bad metadata costs only the metadata and the cached
    // models are kept, while a cache that does not decode or has no models discards both in favour
    // of the built-in copy.
    const Case cases[] = {
        {"models and metadata", cached, savedMeta, VaelAICatalogOrigin::remote, true},
        {"models without metadata", cached, std::nullopt, VaelAICatalogOrigin::localCache, true},
        {"undecodable metadata", cached, "{\"origin\":\"Remote\"}", VaelAICatalogOrigin::localCache, true},
        {"no model in the cache", catalogue("cached", {}), savedMeta, VaelAICatalogOrigin::bundled, false},
        {"undecodable cache", "{", savedMeta, VaelAICatalogOrigin::bundled, false},
    };
    for (const auto& c : cases) {
        // Clears the previous case's files, since a case without metadata would otherwise find the
        // old ones.
        fs::remove_all(cache_);
        fs::create_directories(cache_);
        if (c.models) test::writeTextFile(cache_ / "models.json", *c.models);
        if (c.meta) test::writeTextFile(cache_ / "sync-meta.json", *c.meta);
        const auto current = registry()->loadCurrent();
        EXPECT_EQ(current.meta.origin, c.origin) << c.name;
        EXPECT_EQ(current.document.catalogVersion == "cached", c.fromCache) << c.name;
        // A remote origin here comes from the saved metadata. In the other cases the metadata is
        // made anew without a check time, so the next sync will ask the service.
        if (c.origin != VaelAICatalogOrigin::remote) {
            EXPECT_FALSE(current.meta.lastCheckedAt) << c.name;
            EXPECT_EQ(current.meta.sourceUrl, service_.url()) << c.name;
            EXPECT_EQ(current.meta.catalogVersion, current.document.catalogVersion) << c.name;
        }
    }
}

TEST_F(AIModelRegistry, FreshnessDecidesWhetherToAsk) {
    // Carries no tag, so the service answers each request with 200 and a fetch always shows up as
    // an update.
    service_.answer({200, catalogue("remote", {"r"})});
    struct Case {
        const char* name;
        std::optional<std::string> lastCheckedAt;
        int ttl;
        bool force;
        bool fetches;
    };
    // A negative number gives a time in the future.
    const auto ago = [&](int s) { return std::optional(IsoDate::formatSeconds(clock_.now() - seconds(s))); };
    // The period is the ttl but at least 300 seconds. With ttl 60, 120 s is still fresh and 301 s
    // is not; with ttl 3600, 3599 s is fresh and exactly 3600 s is stale. A check time ahead of
    // the clock is tolerated within one period, so 200 s ahead counts as fresh and 301 s ahead
    // does not. A missing or unreadable time counts as never checked.
    const Case cases[] = {
        {"checked 120 s ago, ttl 60: the floor of 300 holds", ago(120), 60, false, false},
        {"checked 301 s ago, ttl 60", ago(301), 60, false, true},
        {"checked 299 s ago, negative ttl", ago(299), -5, false, false},
        {"checked 3599 s ago, ttl 3600", ago(3599), 3600, false, false},
        {"checked 3600 s ago, ttl 3600", ago(3600), 3600, false, true},
        {"forced while fresh", ago(10), 3600, true, true},
        {"never checked", std::nullopt, 3600, false, true},
        {"unreadable check time", "yesterday", 3600, false, true},
        {"slightly in the future", ago(-200), 60, false, false},
        {"further ahead than one period", ago(-301), 60, false, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(cache_);
        // The empty time is only a filler for lastSyncedAt. The check time is set from the case on
        // the next line.
        VaelAIModelSyncMeta meta = checkedMeta("", "\"old\"");
        meta.lastCheckedAt = c.lastCheckedAt;
        writeCache(catalogue("cached", {"c"}, c.ttl), meta);
        const std::size_t before = fetches();
        const auto result = registry()->syncIfNeeded(c.force);
        EXPECT_EQ(fetches() - before, c.fetches ? 1u : 0u) << c.name;
        EXPECT_EQ(result.updated, c.fetches) << c.name;
        if (c.fetches) {
            // A forced sync leaves the saved tag out of the request, so the service cannot answer
            // 304 and has to send the whole document.
            EXPECT_EQ(service_.seen().back().headers.count("If-None-Match"), c.force ? 0u : 1u) << c.name;
        }
    }
}

TEST_F(AIModelRegistry, NotModifiedRewritesOnlyTheMetadata) {
    const std::string cached = catalogue("cached", {"c"});
    // The last check lies 4000 s back, past the ttl of 3600, so the registry asks. The old address
    // is there to show that it gets replaced.
    writeCache(cached, VaelAIModelSyncMeta{"\"e1\"", "2026-01-01T00:00:00Z", nowMinus(seconds(4000)),
                                           "https://old.test", "cached", VaelAICatalogOrigin::remote});
    // The body would not decode, so the test passes only if the matching tag leads to 304.
    service_.answer({200, "unused", "\"e1\""});
    auto r = registry();
    const auto result = r->syncIfNeeded(false);
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(service_.seen().at(0).headers.find("If-None-Match")->second, "\"e1\"");
    // The tag, the sync time and the version stay, since no new document came. The check time and
    // the address become the current ones.
    EXPECT_EQ(result.meta, (VaelAIModelSyncMeta{"\"e1\"", "2026-01-01T00:00:00Z", IsoDate::formatSeconds(clock_.now()),
                                                service_.url(), "cached", VaelAICatalogOrigin::remote}));
    EXPECT_EQ(test::readTextFile(cache_ / "models.json"), cached);
    EXPECT_EQ(VaelAIModelSyncMeta::decode(test::readTextFile(cache_ / "sync-meta.json")), result.meta);
    EXPECT_EQ(r->loadCurrent().meta, result.meta);
    // Fresh now: the next call does not ask.
    r->syncIfNeeded(false);
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(AIModelRegistry, AnAnswerWithoutETagKeepsThePreviousOne) {
    writeCache(catalogue("cached", {"c"}), checkedMeta(nowMinus(seconds(4000)), "\"kept\""));
    // With no tag in the reply, the saved one cannot match and the service sends the document with
    // 200.
    service_.answer({200, catalogue("new", {"n"})});
    const auto result = registry()->syncIfNeeded(false);
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.meta.etag, "\"kept\"");
}

TEST_F(AIModelRegistry, AFailedFetchWritesNothingAndKeepsTheCurrentDocument) {
    struct Case {
        const char* name;
        FakeCatalogueService::Reply reply;
        std::optional<std::string> address;
    };
    // The 500 reply carries a valid catalogue, so it is refused for its status alone. The last two
    // cases use an address of their own and never reach the fake service.
    const Case cases[] = {
        {"undecodable", {200, "{\"schemaVersion\":1}"}, std::nullopt},
        {"no models", {200, catalogue("empty", {})}, std::nullopt},
        {"server error", {500, catalogue("x", {"x"})}, std::nullopt},
        {"redirect", {302, ""}, std::nullopt},
        {"not an address", {200, catalogue("x", {"x"})}, "not a url"},
        {"nobody listening", {200, ""}, "http://127.0.0.1:1/api/v1/ai/models.json"},
    };
    const std::string cached = catalogue("cached", {"c"});
    // Older than the ttl of 3600 s, otherwise no request would be made and the cases would prove
    // nothing.
    const auto meta = checkedMeta(nowMinus(seconds(4000)));
    for (const auto& c : cases) {
        // Needed for each case, because the successful sync at the end of the previous one has
        // replaced both files.
        writeCache(cached, meta);
        service_.answer(c.reply);
        auto r = registry(c.address);
        const auto before = r->loadCurrent();
        const auto result = r->syncIfNeeded(false);
        EXPECT_FALSE(result.updated) << c.name;
        EXPECT_EQ(result.document, before.document) << c.name;
        EXPECT_EQ(result.meta, before.meta) << c.name;
        EXPECT_EQ(test::readTextFile(cache_ / "models.json"), cached) << c.name;
        EXPECT_EQ(test::readTextFile(cache_ / "sync-meta.json"), meta.encode()) << c.name;
        // The check time stays, so the next call asks again.
        service_.answer({200, catalogue("later", {"l"})});
        // A registry with its own bad address would fail again, so the second attempt is made only
        // where the service can be reached.
        if (!c.address) {
            EXPECT_TRUE(r->syncIfNeeded(false).updated) << c.name;
        }
    }
}

TEST_F(AIModelRegistry, AnUnwritableCacheStillUpdatesMemory) {
    // A regular file where a parent folder is expected makes creating the cache folder fail.
    test::writeTextFile(home_.home() / "blocker", "a file where the folder should be");
    service_.answer({200, catalogue("remote", {"r"})});
    VaelAIModelRegistry r(home_.home() / "blocker" / "AI", service_.url(), std::make_shared<HttpSession>(), clock_);
    // A failed write does not turn the sync into a failure: the fetched document counts as an
    // update and is served from memory.
    EXPECT_TRUE(r.syncIfNeeded(false).updated);
    EXPECT_EQ(r.loadCurrent().document.catalogVersion, "remote");
}

TEST_F(AIModelRegistry, CatalogueAddressFallsThroughBlankSources) {
    auto defaults = platform::UserDefaults::standard();
    // The override is blank, the fixture has cleared the variable and no default is stored yet, so
    // the built-in address is what remains.
    EXPECT_EQ(VaelAIModelRegistry::resolvedCatalogURL("  "), VaelAIModelRegistry::defaultCatalogURL);
    defaults.setString("com.zantheron.aiModelsURL", " https://defaults.test/m.json\n");
    EXPECT_EQ(VaelAIModelRegistry::resolvedCatalogURL(std::nullopt), "https://defaults.test/m.json");
    {
        test::ScopedEnv blank("ZANTHERON_AI_MODELS_URL", " ");
        // The empty override and the blank variable are both skipped, and the search goes on to
        // the stored default.
        EXPECT_EQ(VaelAIModelRegistry::resolvedCatalogURL(""), "https://defaults.test/m.json");
    }
    // The variable comes before the stored default. Only surrounding white space is removed, so
    // the slash at the end stays.
    test::ScopedEnv set("ZANTHERON_AI_MODELS_URL", "https://env.test/m.json/ ");
    EXPECT_EQ(VaelAIModelRegistry::resolvedCatalogURL("\t"), "https://env.test/m.json/");
    // A non-blank override beats the variable, which is still set here.
    EXPECT_EQ(VaelAIModelRegistry::resolvedCatalogURL(" https://override.test "), "https://override.test");
    // Takes the key away again so that it does not outlast this test.
    defaults.remove("com.zantheron.aiModelsURL");
}

namespace {

// A local engine's model list on 127.0.0.1, optionally held behind a gate.
class FakeEngine : public test::LoopbackHttpServer {
public:
    // The body is captured by value, because the handler runs after the constructor has returned.
    // The gate is only pointed to, so it must outlive the engine.
    FakeEngine(const std::string& path, std::string body, test::Gate* hold = nullptr) {
        server().Get(path, [body, hold](const httplib::Request&, httplib::Response& res) {
            // Blocks the server's thread before anything is sent, so the client sees a connection
            // without an answer.
            if (hold) hold->pass();
            res.set_content(body, "application/json");
        });
    }
};

// Gives an address where nothing listens: the server is destroyed on return and its port is
// closed.
std::string closedAddress() {
    test::LoopbackHttpServer gone;
    return gone.endpoint();
}

std::vector<std::string> ids(const std::vector<VaelAIDiscoveredLocalModel>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id);
    return out;
}

}  // namespace

TEST_F(AIModelRegistry, DiscoveryListsEachEnginesModelsMatchedToTheCatalogue) {
    writeCache(catalogue("cached", {"llama3.2", "qwen"}), std::nullopt);
    // Entries with an empty or missing name are dropped. A size that is not a number loses only
    // the size, and the model stays.
    FakeEngine ollama("/api/tags", R"({"models":[{"name":"llama3.2-alias","size":2019393189},
        {"name":"mystery:7b","size":"big"},{"name":""},{"size":1},{"name":"float","size":1.5e3}]})");
    // The numeric id drops that entry alone and leaves its neighbours.
    FakeEngine lmStudio("/v1/models", R"({"data":[{"id":"qwen"},{"id":5},{"id":"local-only"}]})");
    auto r = registry();

    // Both addresses end in a slash, and the targets checked next show that it is not doubled. The
    // LM Studio address already contains /v1, so only /models is added to it.
    const auto found = r->discoverLocalModels(ollama.endpoint() + "/", lmStudio.endpoint() + "/v1/");
    EXPECT_EQ(ollama.seen().at(0).target, "/api/tags");
    EXPECT_EQ(lmStudio.seen().at(0).target, "/v1/models");
    // Ollama's models come before LM Studio's, each group in the order its engine gave. The prefix
    // keeps equal names from two engines apart.
    ASSERT_EQ(ids(found), (std::vector<std::string>{"ollama/llama3.2-alias", "ollama/mystery:7b", "ollama/float",
                                                    "lmstudio/qwen", "lmstudio/local-only"}));
    // The bare name is an alias of a catalogue model.
    ASSERT_TRUE(found[0].catalogMatch);
    EXPECT_EQ(found[0].catalogMatch->id, "llama3.2");
    EXPECT_EQ(found[0].displayName, "Catalogue llama3.2");
    EXPECT_EQ(found[0].providerId, "ollama");
    EXPECT_EQ(found[0].apiModelId, "llama3.2-alias");
    EXPECT_EQ(found[0].sizeBytes, 2019393189);
    // A model the catalogue does not know shows its own name with the engine in brackets.
    EXPECT_EQ(found[1].displayName, "mystery:7b (Ollama)");
    EXPECT_FALSE(found[1].sizeBytes);
    // Sizes are read more leniently than catalogue integers: 1.5e3 is written as a float but
    // equals 1500 and is accepted.
    EXPECT_EQ(found[2].sizeBytes, 1500);
    EXPECT_EQ(found[3].displayName, "Catalogue qwen");
    EXPECT_EQ(found[3].providerId, "lmstudio");
    EXPECT_EQ(found[4].displayName, "local-only (LM Studio)");
    EXPECT_FALSE(found[4].sizeBytes);

    // An engine that cannot be reached contributes nothing and does not disturb the other's list.
    EXPECT_EQ(ids(r->discoverLocalModels(ollama.endpoint(), closedAddress() + "/v1")),
              (std::vector<std::string>{"ollama/llama3.2-alias", "ollama/mystery:7b", "ollama/float"}));
    EXPECT_TRUE(r->discoverLocalModels(closedAddress(), closedAddress()).empty());
    EXPECT_TRUE(r->discoverLocalModels("not a url", "").empty());
}

TEST_F(AIModelRegistry, EnginesAnsweringAnotherShapeGiveNothing) {
    // In the second pair one entry that is not an object voids the whole list, including the good
    // entry before it. That is stricter than an object with a bad name, which the previous test
    // shows being skipped alone.
    const std::pair<const char*, const char*> replies[] = {
        {R"({"models":{"name":"x"}})", R"({"data":{"id":"x"}})"},
        {R"({"models":[{"name":"x"},"y"]})", R"({"data":[{"id":"x"},"y"]})"},
        {R"([{"name":"x"}])", R"([{"id":"x"}])"},
        {R"({"tags":[{"name":"x"}]})", R"({"models":[{"id":"x"}]})"},
        {"not json", "not json"},
    };
    for (const auto& [ollamaBody, lmStudioBody] : replies) {
        FakeEngine ollama("/api/tags", ollamaBody);
        FakeEngine lmStudio("/v1/models", lmStudioBody);
        EXPECT_TRUE(registry()->discoverLocalModels(ollama.endpoint(), lmStudio.endpoint() + "/v1").empty())
            << ollamaBody;
    }
}

// An engine's limit runs on the registry's clock, which stands still here: only the bound on its
// answer ends an engine that writes without end, long before the engine has written much.
TEST_F(AIModelRegistry, AnEngineAnsweringWithoutEndIsReadOnlyUpToItsBound) {
    // Written by the server's thread and read by the test, hence atomic. It is declared before the
    // server, so the handler's reference stays valid until the server is gone.
    std::atomic<std::size_t> sent = 0;
    test::LoopbackHttpServer ollama;
    ollama.server().Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
        test::answerFarTooLong(res, false, &sent);
    });
    FakeEngine lmStudio("/v1/models", R"({"data":[{"id":"quick"}]})");
    // Cutting off the endless answer must not cost the other engine's result.
    EXPECT_EQ(ids(registry()->discoverLocalModels(ollama.endpoint(), lmStudio.endpoint() + "/v1")),
              std::vector<std::string>{"lmstudio/quick"});
    // The bound, and what the sockets between took in meanwhile.
    EXPECT_LT(sent, std::size_t(VaelAIModelRegistry::maxLocalModelListBytes) + (32 << 20));
}

TEST_F(AIModelRegistry, ASlowEngineIsGivenUpAfterItsLimit) {
    // Declared before the engine whose handler waits on it, so it is destroyed after that engine.
    test::Gate hold;
    FakeEngine ollama("/api/tags", R"({"models":[{"name":"late"}]})", &hold);
    // Declared after the engine, so it is destroyed first and opens the gate. Otherwise a failed
    // assertion could leave the engine's shutdown waiting for a handler that is still held.
    test::OpenGateOnExit release{hold};
    FakeEngine lmStudio("/v1/models", R"({"data":[{"id":"quick"}]})");
    auto r = registry();
    std::vector<VaelAIDiscoveredLocalModel> found;
    // Discovery blocks until both engines have answered or been given up, so it needs its own
    // thread while this one moves the clock.
    std::thread discovery([&] { found = r->discoverLocalModels(ollama.endpoint(), lmStudio.endpoint() + "/v1"); });
    // Both waits must come before the clock moves: the request has to have reached the engine and
    // the registry has to be sleeping on its limit. Advancing earlier could let the limit begin
    // from the later time and never run out.
    hold.waitForWaiting(1);
    clock_.waitForSleepers(1);
    // Stops one millisecond short of the limit, where the sleeper must still be waiting. The last
    // millisecond then ends it, which fixes the limit exactly.
    clock_.advance(VaelAIModelRegistry::probeTimeout - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_.sleepers(), 1);  // not yet
    clock_.advance(std::chrono::milliseconds(1));
    // The thread writes found, so it may be read only after the join.
    discovery.join();
    EXPECT_EQ(ids(found), std::vector<std::string>{"lmstudio/quick"});
}

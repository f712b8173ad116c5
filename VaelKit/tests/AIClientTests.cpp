/*
 * Runs the chat client against small HTTP servers on the loopback interface and checks what it
 * sends, what it refuses to send, and how it turns replies into text, errors and balance notices.
 * A FakeChatEndpoint gives one fixed reply, and tests read the requests it received through
 * seen(). The AIClient fixture builds account managers and clients around one shared HttpSession.
 * A one-shot call returns its text or throws at once, while a streaming call hands back a stream
 * whose failures surface in next(), so streaming tests have to read before they can assert. The
 * last test needs no server and feeds the wire helpers directly.
 */
#include "VaelKit/AI/VaelAIClient.hpp"
#include "VaelKit/AI/VaelAIClientWire.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace vael;

namespace vael {
// GoogleTest finds this through argument-dependent lookup, so it has to live in the namespace of
// the error type. A failed EXPECT_EQ on two errors then prints their messages instead of raw
// bytes.
void PrintTo(const VaelAIClientError& error, std::ostream* out) { *out << error.what(); }
}  // namespace vael

namespace {

// A chat endpoint on 127.0.0.1 that answers every POST with the reply it is given: whole, or as a
// chunked body sent piece by piece, optionally holding the pieces after the first behind a gate.
class FakeChatEndpoint : public test::LoopbackHttpServer {
public:
    struct Reply {
        // Delegates to the full constructor, so a default reply is status 200 with an empty body,
        // no chunks, no extra headers and no gate.
        Reply() : Reply(200, {}) {}
        // No reply is made of a status alone: `{200, body}` then names a reply, never an endpoint
        // at host `body` answering 200.
        Reply(int status, std::string body, std::vector<std::string> chunks = {}, httplib::Headers headers = {},
              test::Gate* holdAfterFirstChunk = nullptr)
            : status(status),
              body(std::move(body)),
              chunks(std::move(chunks)),
              headers(std::move(headers)),
              holdAfterFirstChunk(holdAfterFirstChunk) {}
        int status;
        std::string body;
        std::vector<std::string> chunks;  // when not empty, sent chunked instead of `body`
        // Set before the handler chooses between whole and chunked body, so both kinds of reply
        // carry them.
        httplib::Headers headers;
        // Not owned and may be null. A gate has to outlive the endpoint that uses it, because a
        // server thread may still be waiting in it.
        test::Gate* holdAfterFirstChunk;
    };

    explicit FakeChatEndpoint(Reply reply = {}, std::string host = "127.0.0.1")
        : LoopbackHttpServer(std::move(host)), reply_(std::move(reply)) {
        // The handler captures `this` and reads reply_ on a server thread. That needs no lock
        // because reply_ is not written again after construction.
        server().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.status = reply_.status;
            for (const auto& [name, value] : reply_.headers) res.set_header(name, value);
            if (reply_.chunks.empty()) {
                res.set_content(reply_.body, "application/json");
                return;
            }
            // httplib calls this provider after the handler has returned, so it may use `this` but
            // not the handler's `res`. One call sends the whole list of chunks.
            res.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
                for (std::size_t i = 0; i < reply_.chunks.size(); ++i) {
                    // A failed write means the connection is gone, for example after the client
                    // cancelled. Returning false makes httplib drop the response instead of
                    // continuing with the remaining chunks.
                    if (!sink.write(reply_.chunks[i].data(), reply_.chunks[i].size())) return false;
                    // The wait comes after the first write, so the client can already read chunk 0
                    // while this server thread stands at the gate.
                    if (i == 0 && reply_.holdAfterFirstChunk) reply_.holdAfterFirstChunk->pass();
                }
                // Ends the chunked body. Without it httplib would call the provider again, and the
                // chunks would be sent a second time.
                sink.done();
                return true;
            });
        });
    }
    // Serving has to stop here and not in the base destructor, which runs after reply_ is
    // destroyed while a handler could still be reading it.
    ~FakeChatEndpoint() override { stopServing(); }
    std::string url(const std::string& path) const { return endpoint() + path; }

private:
    Reply reply_;
};

// Json(content).dump() adds the quotes and escapes, so newlines or quotes in the content keep the
// body valid. answer("hi") gives {"choices":[{"message":{"role":"assistant","content":"hi"}}]}.
std::string answer(const std::string& content) {
    return R"({"choices":[{"message":{"role":"assistant","content":)" + Json(content).dump() + "}}]}";
}

class AIClient : public ::testing::Test {
protected:
    test::TestHome home_;
    test::ScopedEnv gatewayVariable_{"ZANTHERON_API_URL", std::nullopt};
    std::shared_ptr<HttpSession> session_ = std::make_shared<HttpSession>();

    // An account manager whose gateway is `gateway` and which holds `token` for it.
    std::shared_ptr<VaelCreditsAccountManager> manager(const std::string& gateway,
                                                       std::optional<std::string> token = std::nullopt) {
        // Managers made within one test use the same "account" directory, so a test that builds
        // several of them saves its token to the same place again.
        auto made =
            std::make_shared<VaelCreditsAccountManager>(home_.home() / "account", std::nullopt, gateway, session_);
        // Without a token nothing is saved, and a credits request with no key of its own then ends
        // in missingAPIKey.
        if (token) made->saveToken(*token);
        return made;
    }
    // The default callback is an empty function and not null. The client treats the two
    // differently: with a null callback it hands the balance to a credits store, as the store test
    // below shows.
    VaelAIClient client(
        std::shared_ptr<VaelCreditsAccountManager> accountManager,
        VaelAIClient::BillingUpdate onBilling = [](auto, auto) {}) {
        return VaelAIClient(session_, std::move(accountManager), std::move(onBilling));
    }
    // The .invalid top-level domain is reserved and does not resolve, so a request sent to this
    // gateway by mistake fails instead of reaching a real host.
    VaelAIClient client() { return client(manager("https://gateway.invalid")); }

    // Reads until next() gives nullopt, the normal end. An exception from next() passes through to
    // the test and fails it there.
    static std::vector<std::string> drain(VaelAIChatStream& stream) {
        std::vector<std::string> pieces;
        while (auto piece = stream.next()) pieces.push_back(*piece);
        return pieces;
    }
};

}  // namespace

TEST_F(AIClient, RequestCarriesModelMessagesAndOnlyTheCredentialItShould) {
    FakeChatEndpoint endpoint({200, answer("hi")});
    const auto c = client();
    // The key is passed on purpose: the local provider must ignore it, which the missing
    // Authorization header confirms below. The empty user text must still be sent as a message.
    EXPECT_EQ(c.complete("sys", "", VaelAIConfig(VaelAIProvider::ollamaLocal, endpoint.url("/api/chat"), "m"), "key"),
              "hi");
    // The key has surrounding spaces and a newline. It must arrive trimmed as "Bearer sk-1", since
    // a line break cannot be part of a header value.
    EXPECT_EQ(
        c.complete("sys", "user", VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1/chat"), "gpt"), "  sk-1 \n"),
        "hi");
    auto stream =
        c.completeStreaming("s", "u", VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1/chat"), "gpt"), "sk-1");
    // Reading to the end makes sure the third request has reached the server before seen() is
    // taken. The text itself does not matter here.
    drain(stream);

    const auto seen = endpoint.seen();
    // An ASSERT, because the lines below index seen[0] to seen[2]. The calls ran one after
    // another, so the indexes follow the order of the calls.
    ASSERT_EQ(seen.size(), 3u);
    const auto ollama = Json::parse(seen[0].body);
    // Comparing the whole body also catches extra fields. The local provider is told "stream":
    // false explicitly, whereas the openAI request leaves the field out when not streaming.
    EXPECT_EQ(ollama, Json::parse(R"({"model":"m","messages":[{"role":"system","content":"sys"},
        {"role":"user","content":""}],"stream":false})"));
    EXPECT_FALSE(seen[0].headers.count("Authorization"));
    EXPECT_NE(seen[0].headers.find("Accept")->second, "text/event-stream");
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");

    EXPECT_FALSE(Json::parse(seen[1].body).contains("stream"));
    EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer sk-1");
    EXPECT_FALSE(seen[1].headers.count("X-Zanther-App"));

    EXPECT_EQ(Json::parse(seen[2].body)["stream"], true);
    EXPECT_EQ(seen[2].headers.find("Accept")->second, "text/event-stream");
}

TEST_F(AIClient, RefusesBeforeSendingWithoutEndpointOrKey) {
    FakeChatEndpoint endpoint({200, answer("hi")});
    const auto c = client();
    struct Case {
        VaelAIConfig config;
        std::optional<std::string> key;
        VaelAIClientError error;
    };
    // A key of blanks counts as no key. An address with a leading space is refused and not
    // trimmed, and a scheme other than http or https is an invalid endpoint even for the provider
    // that needs no key.
    const Case cases[] = {
        {VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1"), "m"), "   ", VaelAIClientError::missingAPIKey()},
        {VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1"), "m"), std::nullopt,
         VaelAIClientError::missingAPIKey()},
        {VaelAIConfig(VaelAIProvider::openAI, "not a url", "m"), "k", VaelAIClientError::invalidEndpoint()},
        {VaelAIConfig(VaelAIProvider::ollamaLocal, " " + endpoint.url("/api/chat"), "m"), std::nullopt,
         VaelAIClientError::invalidEndpoint()},
        {VaelAIConfig(VaelAIProvider::ollamaLocal, "ftp://127.0.0.1/x", "m"), std::nullopt,
         VaelAIClientError::invalidEndpoint()},
        // No saved token and no key.
        {VaelAIConfig(VaelAIProvider::zantherOnCredits, endpoint.url("/v1/ai/chat/completions"), "m"), " ",
         VaelAIClientError::missingAPIKey()},
    };
    for (const auto& c2 : cases) {
        try {
            c.complete("s", "u", c2.config, c2.key);
            ADD_FAILURE() << c2.config.endpointURL;
        } catch (const VaelAIClientError& error) {
            EXPECT_EQ(error, c2.error) << c2.config.endpointURL;
        }
        // This call stands outside EXPECT_THROW, so it must return normally even for a bad
        // configuration. The refusal is raised by the first next().
        auto stream = c.completeStreaming("s", "u", c2.config, c2.key);
        EXPECT_THROW(stream.next(), VaelAIClientError);
    }
    // Checked after the whole table: the errors came from the client's own checks and not from a
    // reply, as no request arrived.
    EXPECT_TRUE(endpoint.seen().empty());
}

TEST_F(AIClient, AKeyTravelsOnlyOverHttpsOrToThisMachine) {
    FakeChatEndpoint here({200, answer("here")});
    // 127.0.0.2 is not one of this machine's loopback names: plain http to it is plain http to
    // another machine, and whatever it carries can be read on the way.
    FakeChatEndpoint remote({200, answer("remote")}, "127.0.0.2");
    // A token is saved as well, so the Authorization check at the end also shows that the caller's
    // key wins over it.
    const auto c = client(manager("https://gateway.invalid", "tok-1"));
    const std::string herePort = std::to_string(here.port());
    const struct {
        VaelAIProvider provider;
        std::string url;
        bool refused;  // otherwise the answer comes back
    } cases[] = {
        {VaelAIProvider::openAI, remote.url("/v1/chat/completions"), true},
        {VaelAIProvider::zantherOnCredits, remote.url("/v1/ai/chat/completions"), true},
        {VaelAIProvider::openAI, here.url("/v1/chat/completions"), false},
        {VaelAIProvider::openAI, "http://localhost:" + herePort + "/v1/chat/completions", false},
        // A local model server gets no key, so it may be anywhere.
        {VaelAIProvider::ollamaLocal, remote.url("/api/chat"), false},
    };
    for (const auto& k : cases) {
        const VaelAIConfig config(k.provider, k.url, "m");
        try {
            // A returned answer is right only for rows not marked refused, and the catch branch
            // checks the opposite, so a wrong outcome fails on either path.
            EXPECT_FALSE(c.complete("s", "u", config, "sk-secret").empty()) << k.url;
            EXPECT_FALSE(k.refused) << k.url;
        } catch (const VaelAIClientError& error) {
            EXPECT_EQ(error, VaelAIClientError::insecureEndpoint()) << k.url;
            EXPECT_TRUE(k.refused) << k.url;
        }
        auto stream = c.completeStreaming("s", "u", config, "sk-secret");
        // Accepted rows are drained so that their second request is really made, because the
        // request counts below include it.
        if (k.refused)
            EXPECT_THROW(stream.next(), VaelAIClientError) << k.url;
        else
            drain(stream);
    }
    const auto reached = remote.seen();
    // One accepted row points at the remote server, and it makes one one-shot and one streaming
    // request. The four refused calls must leave no trace here.
    ASSERT_EQ(reached.size(), 2u);  // the local model server's two requests
    for (const auto& request : reached) EXPECT_FALSE(request.headers.count("Authorization"));
    // Two accepted rows, each with a one-shot and a streaming request, make four.
    EXPECT_EQ(here.seen().size(), 4u);
    for (const auto& request : here.seen()) EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer sk-secret");
}

TEST_F(AIClient, AccountTokenGoesOnlyToTheGatewaysOwnOrigin) {
    FakeChatEndpoint gateway({200, answer("from gateway")});
    FakeChatEndpoint elsewhere({200, answer("from elsewhere")});
    auto accountManager = manager(gateway.endpoint(), "tok-1");
    const auto c = client(accountManager);

    const VaelAIConfig credits(VaelAIProvider::zantherOnCredits, gateway.url("/v1/ai/chat/completions"));
    // A blank key counts as absent, so the client falls back to the saved token. That is allowed
    // here because the address has the same origin as the manager's gateway.
    EXPECT_EQ(c.complete("s", "u", credits, " "), "from gateway");
    const auto seen = gateway.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer tok-1");
    // This header belongs to credits requests. The openAI request in the first test is checked for
    // not having it.
    EXPECT_EQ(seen[0].headers.find("X-Zanther-App")->second, VaelCreditsAccountManager::currentAppHeader());

    // An own key goes where the user points it (over https, or here on this machine); the saved
    // token is not read.
    EXPECT_EQ(c.complete("s", "u", VaelAIConfig(VaelAIProvider::zantherOnCredits, elsewhere.url("/chat")), " own "),
              "from elsewhere");
    // at(0) throws if nothing arrived, so a missing request fails the test instead of reading past
    // the end.
    EXPECT_EQ(elsewhere.seen().at(0).headers.find("Authorization")->second, "Bearer own");

    // Another port is another origin: without a key nothing is sent there.
    for (const std::string& url : {elsewhere.url("/v1/ai/chat/completions"),
                                   "http://localhost:" + std::to_string(gateway.port()) + "/v1/ai/chat/completions"}) {
        // The second address leads to the same server and port as the gateway, but its host is
        // written localhost and not 127.0.0.1. Origins are compared by the host as written, not by
        // where it leads.
        EXPECT_THROW(c.complete("s", "u", VaelAIConfig(VaelAIProvider::zantherOnCredits, url), std::nullopt),
                     VaelAIClientError)
            << url;
    }
    // Still the single request made with the user's own key, so neither refused call got through
    // to this server.
    EXPECT_EQ(elsewhere.seen().size(), 1u);
}

TEST_F(AIClient, CredentialNeverFollowsARedirect) {
    FakeChatEndpoint elsewhere({200, answer("moved")});
    // Status 307 tells a client to repeat the same method and body at the new address, so
    // following it would send the POST again to the other server.
    FakeChatEndpoint gateway({307, "", {}, {{"Location", elsewhere.url("/v1/ai/chat/completions")}}});
    const auto c = client(manager(gateway.endpoint(), "tok-1"));
    try {
        c.complete("s", "u", VaelAIConfig(VaelAIProvider::zantherOnCredits, gateway.url("/v1/ai/chat/completions")),
                   std::nullopt);
        ADD_FAILURE();
    } catch (const VaelAIClientError& error) {
        // Case and status are compared separately, so the test does not depend on the message that
        // goes with them.
        EXPECT_EQ(error.errorCase(), VaelAIClientError::Case::httpError);
        EXPECT_EQ(error.statusCode(), 307);
    }
    // The error alone would not prove that the redirect was left alone. The empty list does.
    EXPECT_TRUE(elsewhere.seen().empty());
}

TEST_F(AIClient, OneShotAnswerTextRules) {
    struct Case {
        const char* reply;
        std::optional<std::string> text;  // none: emptyResponse
    };
    // Text parts of an array are joined with a newline and other parts are skipped, giving "a\nb".
    // Content without text falls through from choices to message to response. A blank string still
    // counts as an answer and becomes "", whereas a reply with no text in these places is an
    // emptyResponse.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"  hello \n"}}]})", "hello"},
        {R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"image":1},{"text":"b"}]}}]})", "a\nb"},
        {R"({"choices":[{"message":{"content":[{"image":1}]}}],"response":"fallback"})", "fallback"},
        {R"({"choices":[{"message":{"content":"   "}}]})", ""},
        {R"({"choices":["text"],"message":{"content":"ollama"}})", "ollama"},
        {R"({"message":{"content":" ollama "}})", "ollama"},
        {R"({"response":"generate"})", "generate"},
        {R"({"choices":[]})", std::nullopt},
        {R"({"message":{"content":5}})", std::nullopt},
        {R"(["not","an","object"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        FakeChatEndpoint endpoint({200, c.reply});
        const VaelAIConfig config(VaelAIProvider::openAI, endpoint.url("/v1/chat/completions"));
        try {
            // A row without text fails here if the call returns, since a string never equals an
            // empty optional. The catch branch handles the reverse, a row with text that throws.
            EXPECT_EQ(client().complete("s", "u", config, "k"), c.text) << c.reply;
        } catch (const VaelAIClientError& error) {
            EXPECT_FALSE(c.text) << c.reply;
            EXPECT_EQ(error, VaelAIClientError::emptyResponse());
        }
    }
}

TEST_F(AIClient, FailedRepliesMapToTheirErrors) {
    const std::string longText(400, 'x');
    // The error message keeps at most 300 characters, so 400 letters are cut to these 300.
    const std::string cut(300, 'x');
    // "é" as e and a combining accent: 300 user-perceived characters are 600 code points.
    std::string accented;
    // One round adds 3 bytes, an "e" and the two UTF-8 bytes of the accent, so 301 rounds make 903
    // bytes. Dropping the last 3 leaves 900 bytes, which is 300 visible characters. Counting bytes
    // or code points would cut much earlier.
    for (int i = 0; i < 301; ++i) accented += "e\u0301";
    struct Case {
        long status;
        std::string body;
        VaelAIClientError error;
    };
    // The budget code is matched without regard to case, and is found even in a body that is not
    // JSON. An "app" at the top level wins over one inside "error". A message is preferred to a
    // type, an empty message gives way to the error text, and bytes that are not UTF-8 produce an
    // empty message.
    const Case cases[] = {
        {402, R"({"error":{"code":"APP_BUDGET_EXCEEDED","message":"Daily cap","app":"Writer"}})",
         VaelAIClientError::appBudgetExceeded("Writer", "Daily cap")},
        {402, R"({"error":{"type":"x","app":"inner"},"app":"outer","message":"m","code":"app_budget_exceeded"})",
         VaelAIClientError::appBudgetExceeded("outer", "m")},
        {402, "budget: APP_BUDGET_EXCEEDED for this app",
         VaelAIClientError::appBudgetExceeded(std::nullopt, std::nullopt)},
        {402, R"({"error":"insufficient_credits","message":"Top up"})",
         VaelAIClientError::insufficientCredits("Top up")},
        {402, "", VaelAIClientError::insufficientCredits(std::nullopt)},
        {429, R"({"error":{"message":"Slow down","code":"rate_limited"}})",
         VaelAIClientError::httpError(429, "Slow down")},
        {500, R"({"error":{"type":"server_error"}})", VaelAIClientError::httpError(500, "server_error")},
        {500, R"({"error":"boom","message":""})", VaelAIClientError::httpError(500, "boom")},
        {500, "", VaelAIClientError::httpError(500, "")},
        {500, "  " + longText + "\n", VaelAIClientError::httpError(500, cut)},
        {503, accented, VaelAIClientError::httpError(503, accented.substr(0, accented.size() - 3))},
        {500, "\xff\xfe", VaelAIClientError::httpError(500, "")},
    };
    for (const auto& c : cases) {
        const ByteView body(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size());
        // Called directly, with no server, so the rows test the mapping alone. The requests below
        // then show that both kinds of call use it.
        EXPECT_EQ(VaelAIClient::parseHTTPError(c.status, body), c.error) << c.body;
    }

    // The same mapping for one-shot and streaming calls, whatever the provider.
    FakeChatEndpoint endpoint({402, R"({"error":{"code":"app_budget_exceeded","app":"Writer"}})"});
    const VaelAIConfig config(VaelAIProvider::ollamaLocal, endpoint.url("/api/chat"));
    EXPECT_THROW(client().complete("s", "u", config, std::nullopt), VaelAIClientError);
    auto stream = client().completeStreaming("s", "u", config, std::nullopt);
    try {
        // completeStreaming has returned normally by now. The 402 is reported by this first read.
        stream.next();
        ADD_FAILURE();
    } catch (const VaelAIClientError& error) {
        EXPECT_EQ(error, VaelAIClientError::appBudgetExceeded("Writer", std::nullopt));
    }
}

TEST_F(AIClient, EventStreamLines) {
    struct Case {
        const char* name;
        // What the server writes, one entry per chunk. Chunk borders need not fall on line
        // borders, so the client has to put lines together itself.
        std::vector<std::string> chunks;
        std::vector<std::string> pieces;
    };
    // A last line without a newline is still read, and so is bare JSON without the "data:" prefix.
    // Array parts are joined directly, giving "xy", unlike the newline used for one-shot answers.
    // When a delta has content but no text in it, the message beside it is not used as a fallback,
    // so "no" does not appear.
    const Case cases[] = {
        {"comments and fields",
         {": keep-alive\r\nevent: message\r\nid: 7\r\nretry: 100\r\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n",
          "data:{\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n"},
         {"Hel", "lo"}},
        {"a line split across chunks",
         {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"A\"}}]}\n", "{\"choices\":[{\"text\":\"B\"}]}"},
         {"A", "B"}},
        {"array parts join without a separator, empty ones emit nothing",
         {"data: {\"choices\":[{\"delta\":{\"content\":[{\"text\":\"x\"},{\"text\":\"y\"}]}}]}\n",
          "data: {\"choices\":[{\"delta\":{\"content\":[{\"image\":1}]},\"message\":{\"content\":\"no\"}}]}\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n", "data: {\"choices\":[{\"delta\":{}}]}\n"},
         {"xy"}},
        {"a bare [DONE] is skipped, error events too",
         {"[DONE]\n", "data: {\"error\":{\"message\":\"overloaded\"}}\n", "data: not json\n",
          "data: {\"choices\":[{\"message\":{\"content\":\"m\"}}]}\n"},
         {"m"}},
        {"nothing is read after data: [DONE]",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n", "data: [DONE]\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"two\"}}]}\n"},
         {"one"}},
        {"only comments", {": a\n", ": b\n"}, {}},
    };
    for (const auto& c : cases) {
        FakeChatEndpoint endpoint({200, "", c.chunks});
        // The client is a temporary that is gone after this statement, so the stream has to keep
        // alive whatever it needs for reading.
        auto stream = client().completeStreaming(
            "s", "u", VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1/chat/completions")), "k");
        EXPECT_EQ(drain(stream), c.pieces) << c.name;
    }
}

TEST_F(AIClient, OllamaLinesEndAtDoneTrue) {
    // Only the boolean true ends the stream, so the string "true" in the second line does not. An
    // array line is skipped. The line that says done still delivers its own text "c", and nothing
    // after it is read.
    FakeChatEndpoint endpoint(
        {200,
         "",
         {"{\"message\":{\"content\":\"a\"},\"done\":false}\n", "{\"message\":{\"content\":\"b\"},\"done\":\"true\"}\n",
          "[1,2]\n", "{\"response\":\"c\",\"done\":true}\n", "{\"message\":{\"content\":\"never\"}}\n"}});
    auto stream =
        client().completeStreaming("s", "u", VaelAIConfig(VaelAIProvider::ollamaLocal, endpoint.url("/api/chat")), "k");
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AIClient, ConcurrentReadingGetsPiecesBeforeTheBodyEndsAndCancelAbortsAtOnce) {
    // Declared before the endpoint so that it is destroyed after it, because the endpoint keeps a
    // plain pointer to this gate.
    test::Gate rest;
    FakeChatEndpoint endpoint({200,
                               "",
                               {"data: {\"choices\":[{\"delta\":{\"content\":\"first\"}}]}\n",
                                "data: {\"choices\":[{\"delta\":{\"content\":\"second\"}}]}\n"},
                               {},
                               &rest});
    // Declared after the endpoint and so destroyed first. If the test ends early, the gate opens
    // before the endpoint's destructor stops the server, whose thread would otherwise still be
    // held at the gate.
    test::OpenGateOnExit openAtEnd{rest};
    const VaelAIConfig config(VaelAIProvider::openAI, endpoint.url("/v1/chat/completions"));
    {
        auto stream = client().completeStreaming("s", "u", config, "k");
        // The server cannot write the second chunk yet, so getting "first" shows that pieces are
        // handed over before the body is complete.
        EXPECT_EQ(stream.next(), "first");  // the rest is still held by the server
        stream.cancel();
        EXPECT_EQ(stream.next(), std::nullopt);  // ended normally, without waiting for the server
    }
    // Releases the handler left waiting by the cancelled stream, and lets the second request run
    // through without stopping.
    rest.open();
    auto stream = client().completeStreaming("s", "u", config, "k");
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"first", "second"}));
}

TEST_F(AIClient, StreamReadsAreBounded) {
    // The prefix "data: " adds 6 bytes to a payload that already fills the limit, so the line is 6
    // bytes too long.
    FakeChatEndpoint endpoint({200, "", {"data: " + std::string(VaelAIClient::maxStreamLineBytes, 'x'), "\n"}});
    auto stream = client().completeStreaming(
        "s", "u", VaelAIConfig(VaelAIProvider::openAI, endpoint.url("/v1/chat/completions")), "k");
    try {
        // A line over the limit is an HttpError and not a VaelAIClientError. An exception of
        // another type would escape this handler and fail the test.
        stream.next();
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::transport);
    }

    // The content alone is as long as the limit, so the JSON around it pushes the body over.
    FakeChatEndpoint huge({200, answer(std::string(VaelAIClient::maxAnswerBytes, 'y'))});
    try {
        client().complete("s", "u", VaelAIConfig(VaelAIProvider::openAI, huge.url("/v1/chat/completions")), "k");
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::responseTooLarge);
    }
}

TEST_F(AIClient, CreditsBalanceIsReadBackFromBodyEventsAndHeaders) {
    using Balance = std::pair<std::optional<double>, std::optional<double>>;
    struct Case {
        const char* name;
        FakeChatEndpoint::Reply reply;
        // The whole list is compared, so the number of notifications is tested along with the
        // values. The first number is dollars, the second credits.
        std::vector<Balance> notified;
    };
    const std::string billed = R"({"choices":[{"message":{"content":"ok"}}],
        "zantheron_billing":{"available_usd":"12.5","credits_available":12500}})";
    // With no usable dollar figure, micros are divided by a million: 2500000 gives 2.5. Body
    // values win over headers field by field, so credits stay 7 and not 99 while dollars come from
    // the header as 3.25. A stream notifies once with the latest values: 9 is replaced by 4 and
    // then 3.5, and the header's 900 remains because no event mentions credits.
    const Case cases[] = {
        {"one-shot body", {200, billed}, {{12.5, 12500.0}}},
        {"micros when dollars give no number",
         {200, R"({"response":"ok","zantheron_billing":{"available_usd":"n/a","available_micros":2500000}})"},
         {{2.5, std::nullopt}}},
        {"headers fill what the body lacks",
         {200,
          R"({"response":"ok","zantheron_billing":{"credits_available":7}})",
          {},
          {{"X-Zanther-Available-Usd", " 3.25 "}, {"X-Zanther-Credits-Available", "99"}}},
         {{3.25, 7.0}}},
        {"no balance, no notification", {200, R"({"response":"ok","zantheron_billing":{"available_usd":"inf"}})"}, {}},
        {"a later event replaces the header",
         {200,
          "",
          {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"zantheron_billing\":{\"available_usd\":4}}\n",
           "data: {\"choices\":[],\"zantheron_billing\":{\"available_usd\":3.5}}\n", "data: [DONE]\n"},
          {{"X-Zanther-Available-Usd", "9"}, {"X-Zanther-Credits-Available", "900"}}},
         {{3.5, 900.0}}},
        {"headers alone, stream of comments",
         {200, "", {": ping\n"}, {{"X-Zanther-Credits-Available", "5"}}},
         {{std::nullopt, 5.0}}},
        {"comments without headers", {200, "", {": ping\n"}}, {}},
    };
    for (const auto& c : cases) {
        FakeChatEndpoint gateway(c.reply);
        std::vector<Balance> notified;
        // The callback writes to a local list by reference, and the comparison follows the call
        // directly. The notification therefore has to happen before complete returns or the stream
        // reports its end.
        const auto credits = client(manager(gateway.endpoint(), "tok-1"),
                                    [&](std::optional<double> usd, std::optional<double> creditsLeft) {
                                        notified.emplace_back(usd, creditsLeft);
                                    });
        const VaelAIConfig config(VaelAIProvider::zantherOnCredits, gateway.url("/v1/ai/chat/completions"));
        if (c.reply.chunks.empty()) {
            credits.complete("s", "u", config, std::nullopt);
        } else {
            auto stream = credits.completeStreaming("s", "u", config, std::nullopt);
            drain(stream);
        }
        EXPECT_EQ(notified, c.notified) << c.name;
    }
}

TEST_F(AIClient, BalanceWithoutCallbackReachesTheCreditsStoreOnItsThread) {
    FakeChatEndpoint gateway({200, R"({"response":"ok","zantheron_billing":{"available_usd":2}})"});
    auto accountManager = manager(gateway.endpoint(), "tok-1");
    // Work queued here runs when this test pumps it with runUntil or runPending, which makes the
    // test's own thread the store's thread.
    auto executor = std::make_shared<VaelQueueExecutor>();
    VaelCreditsAccountStore::Environment environment;
    environment.executor = executor;
    auto store = VaelCreditsAccountStore::create(accountManager, environment);
    // A null callback together with a store sends the balance to the store.
    const VaelAIClient credits(session_, accountManager, nullptr, store);

    std::atomic<bool> answered = false;
    // The call needs a thread of its own. Made here, it would wait for queued work that this same
    // thread is supposed to run, and would not return.
    std::thread caller([&] {
        credits.complete("s", "u",
                         VaelAIConfig(VaelAIProvider::zantherOnCredits, gateway.url("/v1/ai/chat/completions")),
                         std::nullopt);
        answered = true;
    });
    // The answer waits for the store's thread to take the balance.
    ASSERT_TRUE(executor->runUntil([&] { return store->profile().has_value(); }, std::chrono::seconds(10)));
    caller.join();
    EXPECT_TRUE(answered);
    // Two dollars are stored as 2 x 1,000,000 micros.
    EXPECT_EQ(store->profile()->availableMicros, 2'000'000);

    // With a callback the store is left alone.
    auto untouched = VaelCreditsAccountStore::create(accountManager, environment);
    int calls = 0;
    // This call can run on the test's own thread because the callback takes the balance and there
    // is no store to wait for.
    VaelAIClient(
        session_, accountManager, [&](auto, auto) { ++calls; }, untouched)
        .complete("s", "u", VaelAIConfig(VaelAIProvider::zantherOnCredits, gateway.url("/v1/ai/chat/completions")),
                  std::nullopt);
    // Runs whatever may still be queued, so a balance wrongly sent to the store would show up in
    // the check on its profile.
    executor->runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(untouched->profile());
}

TEST(AIClientWire, NumbersAndLineSplitting) {
    struct Case {
        Json value;
        std::optional<double> number;
    };
    // Numbers may come as JSON numbers or as text. Surrounding white space, a leading plus and an
    // exponent are accepted, but the whole text must be a finite number, so "1.5x", "inf" and the
    // empty string give none. The boolean true is not read as 1.
    const Case cases[] = {
        {1.5, 1.5},
        {" 2.5\n", 2.5},
        {"+3", 3.0},
        {"1e3", 1000.0},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1.5x", std::nullopt},
        {"", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(aiwire::parseFiniteDouble(c.value), c.number) << c.value.dump();

    aiwire::LineSplitter splitter(8);
    std::vector<std::string> lines;
    const auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    // A carriage return is dropped only right before a line feed, so "a\r" becomes "a" while
    // "bc\rd" keeps its own. The empty line is reported too. "12345678" has no line feed and comes
    // out through finish; at 8 bytes it just meets the limit.
    const std::string text = "a\r\n\nbc\rd\n12345678";
    splitter.feed(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), onLine);
    splitter.finish(onLine);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "bc\rd", "12345678"}));
    const std::string tooLong = "123456789";
    // Nine bytes exceed the limit of 8 although no line end has arrived. The check covers the
    // unfinished line too, so a sender that never ends its line cannot make the buffer grow
    // without bound.
    EXPECT_THROW(splitter.feed(ByteView(reinterpret_cast<const std::uint8_t*>(tooLong.data()), tooLong.size()), onLine),
                 HttpError);
}

#pragma once
// A stand-in for the maker's credits gateway and account portal on 127.0.0.1, speaking their wire
// format: the portal's connect page records the proof-key challenge and the state and sends the
// browser back to the loopback address with a code (or an error); the token endpoint recomputes
// the S256 challenge from the verifier and refuses a mismatch; the device endpoint plays a script;
// the authenticated calls check the bearer token. Plus a small browser that follows the portal's
// redirect, for the tests that do not start a real one.

#include "VaelKit/Credits/VaelPKCECrypto.hpp"
#include "VaelKit/Net/HttpRequest.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/LoopbackHttpServer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vael::test {

class FakeCreditsService : public LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    // What the portal's connect page does once the user has "approved": a code or a refusal with
    // the sign-in's state, or a page elsewhere that sends the browser back with another state or
    // with a refusal of its own.
    enum class PortalAnswer { code, decline, wrongState, foreignDecline };

    static constexpr const char* kToken = "tok-1";
    static constexpr const char* kProfile =
        R"({"user_id":"u1","email":"ada@example.com","available_micros":5000000,"held_micros":0})";
    static constexpr const char* kModels = R"({"credit_unit_micros":1000,"aliases":[],"providers":[
        {"id":"p1","name":"One","description":"d","status":"up","price_multiplier":1,"hold_usd":0.01,"models":["m"]}]})";

    FakeCreditsService() {
        auto& s = server();
        s.Get("/v1/me", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            std::unique_lock lock(mutex_);
            ++profileRequests_;
            changed_.notify_all();
            const Reply reply = config_.profile;
            Gate* gate = config_.profileGate;
            lock.unlock();
            if (gate) gate->pass();
            answer(res, reply);
        });
        s.Get("/v1/ai/models", [this](const httplib::Request& req, httplib::Response& res) {
            if (authorized(req, res)) answer(res, locked(&Config::models));
        });
        s.Put("/v1/app-budgets", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            record("PUT " + req.path, req.body);
            answer(res, locked(&Config::budgetReply));
        });
        s.Delete(R"(/v1/app-budgets/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorized(req, res)) return;
            record("DELETE " + req.path, req.body);
            res.status = 204;
        });
        s.Post("/v1/logout", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Post("/v1/device/code",
               [this](const httplib::Request&, httplib::Response& res) { answer(res, locked(&Config::deviceStart)); });
        s.Post("/v1/device/token", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            auto& script = config_.pollScript;
            Reply reply = script.empty() ? Reply{400, R"({"error":"authorization_pending"})"} : script.front();
            if (script.size() > 1) script.pop_front();
            ++polls_;
            changed_.notify_all();
            lock.unlock();
            answer(res, reply);
        });
        s.Post("/v1/connect/token",
               [this](const httplib::Request& req, httplib::Response& res) { answer(res, exchange(req.body)); });
        s.Get("/baglan", [this](const httplib::Request& req, httplib::Response& res) { connectPage(req, res); });
        // Where the end-to-end test's browser script posts the page it was left with.
        s.Post("/dom", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            dom_ = req.body;
            changed_.notify_all();
            res.status = 204;
        });
    }
    ~FakeCreditsService() override { stopServing(); }

    // How the service answers; changed under its lock, so a test may change it while requests run.
    struct Config {
        Reply profile{200, kProfile};
        Reply models{200, kModels};
        Reply budgetReply{200, R"({"app":"VaelBackup","daily_limit_credits":10})"};
        Reply deviceStart{200,
                          R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://verify.test",
            "verification_uri_complete":"https://verify.test/?code=ABCD-EFGH","expires_in":600,"interval":5})"};
        std::deque<Reply> pollScript;  // the last reply repeats
        PortalAnswer portalAnswer = PortalAnswer::code;
        std::optional<Reply> connectTokenOverride;  // answers the exchange whatever the code
        Gate* profileGate = nullptr;                // holds "/v1/me" until opened
    };
    template <class Change>
    void configure(Change change) {
        std::lock_guard lock(mutex_);
        change(config_);
    }

    // What the connect page last received.
    std::map<std::string, std::string> lastConnectQuery() {
        std::lock_guard lock(mutex_);
        return lastConnectQuery_;
    }
    // The budget calls that reached the service, as "METHOD path" and body, in order.
    std::vector<std::pair<std::string, std::string>> budgetCalls() {
        std::lock_guard lock(mutex_);
        return budgetCalls_;
    }
    int polls() {
        std::lock_guard lock(mutex_);
        return polls_;
    }
    int profileRequests() {
        std::lock_guard lock(mutex_);
        return profileRequests_;
    }
    void waitForProfileRequests(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return profileRequests_ >= count; });
    }

    std::optional<std::string> waitForDom(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return dom_.has_value(); });
        return dom_;
    }

private:
    Reply locked(Reply Config::*field) {
        std::lock_guard lock(mutex_);
        return config_.*field;
    }
    void record(std::string call, std::string body) {
        std::lock_guard lock(mutex_);
        budgetCalls_.emplace_back(std::move(call), std::move(body));
    }
    static void answer(httplib::Response& res, const Reply& reply) {
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
    }
    static bool authorized(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == std::string("Bearer ") + kToken) return true;
        answer(res, {401, R"({"error":"unauthorized"})"});
        return false;
    }

    Reply exchange(const std::string& body) {
        std::lock_guard lock(mutex_);
        if (config_.connectTokenOverride) return *config_.connectTokenOverride;
        const auto request = nlohmann::json::parse(body, nullptr, false);
        if (!request.is_object() || !request.contains("code") || !request.contains("code_verifier"))
            return {400, R"({"error":"invalid_request"})"};
        const auto found = challenges_.find(request["code"].get<std::string>());
        if (found == challenges_.end()) return {400, R"({"error":"invalid_grant"})"};
        const std::string challenge = found->second;
        challenges_.erase(found);  // a code is good once
        if (VaelPKCECrypto::sha256Base64URL(request["code_verifier"].get<std::string>()) != challenge)
            return {400, R"({"error":"invalid_grant","error_description":"PKCE verification failed"})"};
        return {200, std::string(R"({"access_token":")") + kToken + R"(","token_type":"bearer"})"};
    }

    void connectPage(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        lastConnectQuery_.clear();
        for (const auto& [name, value] : req.params) lastConnectQuery_[name] = value;
        const std::string back = req.get_param_value("redirect_uri");
        const std::string state = req.get_param_value("state");
        std::string location;
        if (config_.portalAnswer == PortalAnswer::decline) {
            location =
                back + "/?error=access_denied&error_description=Declined.&state=" + percentEncodedQueryValue(state);
        } else if (config_.portalAnswer == PortalAnswer::foreignDecline) {
            location = back + "/?error=access_denied&error_description=Declined.";
        } else {
            const std::string code = "code-" + std::to_string(++codes_);
            challenges_[code] = req.get_param_value("code_challenge");
            const std::string sentState = config_.portalAnswer == PortalAnswer::wrongState ? "forged" : state;
            location = back + "/?code=" + code + "&state=" + percentEncodedQueryValue(sentState);
        }
        res.status = 302;
        res.set_header("Location", location);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Config config_;
    std::vector<std::pair<std::string, std::string>> budgetCalls_;
    std::map<std::string, std::string> lastConnectQuery_;
    std::map<std::string, std::string> challenges_;
    int codes_ = 0;
    int polls_ = 0;
    int profileRequests_ = 0;
    std::optional<std::string> dom_;
};

// What a browser shows after opening `connectURL`: the portal's redirect followed to the loopback
// listener, whose answer is returned.
inline httplib::Result followConnectPage(const std::string& connectURL) {
    const auto portal = parseUrl(connectURL);
    if (!portal || !portal->port || !portal->rawQuery) throw std::runtime_error("not a connect address");
    httplib::Client toPortal(portal->host, *portal->port);
    toPortal.set_url_encode(false);
    const auto redirect = toPortal.Get("/baglan?" + *portal->rawQuery);
    if (!redirect || redirect->status != 302) throw std::runtime_error("the portal did not redirect");
    const auto back = parseUrl(redirect->get_header_value("Location"));
    if (!back || !back->port)
        throw std::runtime_error("no redirect address in " + redirect->get_header_value("Location"));
    httplib::Client toListener(back->host, *back->port);
    toListener.set_url_encode(false);
    toListener.set_read_timeout(30, 0);
    return toListener.Get(back->path + (back->rawQuery ? "?" + *back->rawQuery : ""));
}

}  // namespace vael::test

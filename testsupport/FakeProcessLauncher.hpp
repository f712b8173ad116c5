#pragma once
// A process launcher for tests where the real tool is not the point: it starts nothing, records
// every request and answers from a table keyed by the program's file name and, optionally, its
// first argument. A program it has no answer for is not executable.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VaelKit/Process/VaelProcessRunner.hpp"

namespace vael::test {

class FakeProcessLauncher : public VaelProcessLauncher {
public:
    struct Answer {
        std::int32_t exitCode = 0;
        std::string stdoutText{};
        std::string stderrText{};
        // Runs before the answer is given (a tool's side effect, a thrown launch error).
        std::function<void(const VaelProcessRequest&)> effect{};
    };

    // Answers calls of `program` (a file name), or only those whose first argument is `verb`.
    void answer(const std::string& program, Answer answer, const std::string& verb = "") {
        std::lock_guard guard(lock_);
        answers_[{program, verb}] = std::move(answer);
    }

    VaelProcessResult run(const VaelProcessRequest& request) override {
        Answer chosen;
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
            chosen = find(request);
        }
        if (chosen.effect) chosen.effect(request);
        return {chosen.exitCode, Bytes(chosen.stdoutText.begin(), chosen.stdoutText.end()),
                Bytes(chosen.stderrText.begin(), chosen.stderrText.end())};
    }

    bool isExecutable(const std::filesystem::path& executable) const override {
        std::lock_guard guard(lock_);
        for (const auto& [key, answer] : answers_)
            if (key.first == executable.filename().string()) return true;
        return false;
    }

    std::vector<VaelProcessRequest> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // Requests of one program, in order.
    std::vector<VaelProcessRequest> requestsOf(const std::string& program) const {
        std::vector<VaelProcessRequest> out;
        for (auto& r : requests())
            if (r.executable.filename().string() == program) out.push_back(r);
        return out;
    }
    static std::string stdinText(const VaelProcessRequest& r) {
        return r.stdinBytes ? std::string(r.stdinBytes->begin(), r.stdinBytes->end()) : std::string();
    }

private:
    Answer find(const VaelProcessRequest& request) const {
        const std::string program = request.executable.filename().string();
        if (!request.arguments.empty())
            if (auto it = answers_.find({program, request.arguments.front()}); it != answers_.end()) return it->second;
        if (auto it = answers_.find({program, ""}); it != answers_.end()) return it->second;
        throw std::system_error(ENOENT, std::generic_category(), "cannot start " + request.executable.string());
    }

    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, Answer> answers_;
    std::vector<VaelProcessRequest> requests_;
};

}  // namespace vael::test

#pragma once
// A test server of a test's own, started by its script in scripts/services/ as
// scripts/with-services.sh starts the shared ones, for tests that freeze a server: freezing a
// shared one would stall every other test using it at the same time.
//
//     test::PrivateService sshd("sshd");
//     if (!sshd.running()) GTEST_SKIP() << sshd.why();
//     ... sshd.variable("VAEL_TEST_SSHD_PORT") ...
//     sshd.freeze();  // the server and its sessions stop (SIGSTOP): connections stay open, silent
//     sshd.thaw();
//
// Header only: it needs VaelKit's process runner, which every program using it links, and
// VAEL_SOURCE_DIR, which every test program defines.

#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/TestSupport.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vael::test {

class PrivateService {
public:
    // `pidVariable` names the exported variable that holds the server's process id.
    PrivateService(std::string name, std::string pidVariable) : name_(std::move(name)) {
        const auto started = VaelProcessRunner::run(script(), {"start", dir_.path().string()});
        if (started.exitCode != 0) {
            why_ = name_ + ".sh failed: " + started.stderrString();
            return;
        }
        std::istringstream lines(started.stdoutString());
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("export ")) continue;
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            variables_[line.substr(7, equals - 7)] = line.substr(equals + 1);
        }
        if (const auto pid = variable(pidVariable)) pid_ = pid_t(std::stol(*pid));
        if (!pid_) why_ = name_ + ".sh started nothing: " + started.stderrString();
    }
    ~PrivateService() {
        if (!variables_.empty()) {
            thaw();
            VaelProcessRunner::run(script(), {"stop", dir_.path().string()});
        }
    }
    PrivateService(const PrivateService&) = delete;
    PrivateService& operator=(const PrivateService&) = delete;

    bool running() const { return pid_ != 0; }
    // Why the server is not running (its script's words: not installed, or failed).
    const std::string& why() const { return why_; }
    std::optional<std::string> variable(const std::string& name) const {
        const auto found = variables_.find(name);
        if (found == variables_.end()) return std::nullopt;
        return found->second;
    }

    // Stops the server's process and every process it started. A process forked while the
    // others are being stopped is stopped too: the tree is walked until it holds no new one.
    void freeze() {
        for (bool more = true; more;) {
            more = false;
            for (const pid_t pid : tree()) {
                if (frozen_.insert(pid).second) {
                    ::kill(pid, SIGSTOP);
                    more = true;
                }
            }
        }
    }
    void thaw() {
        for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
        frozen_.clear();
    }

private:
    std::string script() const { return std::string(VAEL_SOURCE_DIR) + "/scripts/services/" + name_ + ".sh"; }

    // The server's process and its descendants, as /proc tells their parents.
    std::vector<pid_t> tree() const {
        std::map<pid_t, std::vector<pid_t>> children;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(it->path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            long parent = 0;
            if (rest >> state >> parent) children[pid_t(parent)].push_back(pid_t(std::stol(name)));
        }
        std::vector<pid_t> out{pid_};
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (const pid_t child : children[out[i]]) out.push_back(child);
        }
        return out;
    }

    std::string name_;
    TempDir dir_{"vael-private-service"};
    std::map<std::string, std::string> variables_;
    pid_t pid_ = 0;
    std::string why_;
    std::set<pid_t> frozen_;
};

// Whether a TCP connection to 127.0.0.1:`port` is established: a client has reached the server.
inline bool connectedTo(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        // The server's side of the connection: its local address ends with the port.
        if (state == "01" && local.ends_with(wanted)) return true;
    }
    return false;
}

}  // namespace vael::test

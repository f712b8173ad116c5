/*
 * Runs a services script through the shell to start, stop and restart one server in a temporary
 * folder, and walks /proc to find the processes below a given one. `start` turns the script's
 * `export` lines into the variables that tests look up; an empty map means nothing was started, so
 * the destructor then skips `stop`. `drop` relies on the pid file in the server's folder, and
 * `bringBack` runs the script on that same folder.
 */
#include "testsupport/PrivateServer.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vael::test {
namespace fs = std::filesystem;

namespace {

// Closes the quote, adds an escaped one and opens it again: a's becomes 'a'\''s', which the shell
// reads as one word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name, in parentheses, may hold blanks: the fields after it are counted from its end.
    const auto close = line.rfind(')');
    // Also reached when the process ended after /proc was listed: the stream fails to open and
    // `line` stays empty.
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

}  // namespace

std::vector<int> descendantsOf(int pid) {
    std::vector<std::pair<int, int>> processes;  // (pid, parent)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int child = std::stoi(name);
        processes.emplace_back(child, parentOf(child));
    }
    // Breadth first, by index because push_back may move the elements: with 11 a child of 10 and
    // 12 of 11, `found` grows from {10} to {10, 11} to {10, 11, 12}, then loses `pid` itself.
    std::vector<int> found{pid};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [child, parent] : processes)
            if (parent == found[i]) found.push_back(child);
    found.erase(found.begin());
    return found;
}

std::unique_ptr<PrivateServer> PrivateServer::start(const std::string& name) {
    std::unique_ptr<PrivateServer> server(new PrivateServer(name));
    std::istringstream lines(server->runScript("start"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("export ")) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Splits at the first = only, after the 7 characters of "export ": `export A=b=c` gives A
        // the value b=c.
        server->variables_[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
    if (server->variables_.empty()) {
        server->variables_.clear();
        return nullptr;
    }
    return server;
}

PrivateServer::~PrivateServer() {
    if (variables_.empty()) return;
    // The folder still exists here, since members are destroyed after this body. An exception
    // leaving a destructor would end the program.
    try {
        runScript("stop");
    } catch (const std::exception&) {
    }
}

std::string PrivateServer::runScript(const std::string& command) const {
    const std::string script = std::string(VAEL_SERVICES_DIR) + "/" + name_ + ".sh";
    const std::string line = "bash " + quoted(script) + " " + command + " " + quoted((state_.path() / name_).string()) +
                             " 2>>" + quoted((state_.path() / "script.log").string());
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + script);
    std::string out;
    char buffer[4096];
    // End of file comes only once every process holding the pipe's write end has closed it, so a
    // server left in the background must not keep the script's standard output.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name_ + ".sh " + command + " failed: " + readTextFile(state_.path() / "script.log"));
    return out;
}

std::string PrivateServer::variable(const std::string& name) const {
    const auto found = variables_.find(name);
    return found == variables_.end() ? std::string() : found->second;
}

void PrivateServer::drop() {
    const fs::path pidFile = state_.path() / name_ / (name_ + ".pid");
    const int pid = std::stoi(readTextFile(pidFile));
    // The tree first, while the parent still links it; the parent cannot start new ones once stopped.
    ::kill(pid, SIGSTOP);
    for (const int child : descendantsOf(pid)) ::kill(child, SIGKILL);
    ::kill(pid, SIGKILL);
    ::kill(pid, SIGCONT);
}

void PrivateServer::bringBack() { runScript("restart"); }

}  // namespace vael::test

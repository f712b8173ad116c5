#pragma once
// A test server of one test's own, started by its services script (scripts/services/<name>.sh) in
// a folder of its own, so the test can drop it and bring it back without disturbing the servers
// other tests share.

#include "testsupport/TestSupport.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vael::test {

class PrivateServer {
public:
    // The server of scripts/services/<name>.sh ("sshd", "s3rver") with the variables its script
    // exports; null when the script starts nothing because the server is not installed. Throws
    // when the script fails.
    static std::unique_ptr<PrivateServer> start(const std::string& name);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // A variable the script exported ("VAEL_TEST_SSHD_PORT"); empty when it exported none.
    std::string variable(const std::string& name) const;
    // Kills the server and every process it started (its open connections) at once, as a crash
    // or a pulled cable ends them.
    void drop();
    // Starts it again as it was: the same port, keys and data. Throws when it does not listen.
    void bringBack();

private:
    explicit PrivateServer(std::string name) : name_(std::move(name)) {}
    // Runs the script with `command` on the server's folder; its standard output.
    std::string runScript(const std::string& command) const;

    std::string name_;
    TempDir state_{"vael-private-server"};
    std::map<std::string, std::string> variables_;
};

// Every process below `pid` (its children, theirs, ...), read from /proc.
std::vector<int> descendantsOf(int pid);

}  // namespace vael::test

#pragma once
// A session bus and a gnome-keyring daemon of a test's own, for tests that lock the keyring's
// collection: locking the shared one would disturb every other test using it at the same time.
// The test runs again in a child process of its test program that talks to that bus only.
//
//     TEST(Suite, Name) {
//         if (!test::insidePrivateKeyring()) {
//             VAEL_REQUIRE_SERVICE(keyring, "VAEL_TEST_KEYRING");
//             (void)keyring;
//             EXPECT_TRUE(test::runThisTestOnPrivateKeyring());
//             return;
//         }
//         ... the checks, on the private bus; test::lockKeyring() and test::unlockKeyring() ...
//     }
//
// Header only: it needs VaelKit's process runner, which every program using it links, and
// VAEL_SOURCE_DIR, which every test program defines.

#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vael::test {

inline constexpr const char* kPrivateKeyringChild = "VAEL_PRIVATE_KEYRING_CHILD";

class PrivateKeyring {
public:
    PrivateKeyring() {
        auto bus = VaelProcessRunner::run("/usr/bin/dbus-daemon",
                                          {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        std::istringstream lines(bus.stdoutString());
        std::string pid;
        std::getline(lines, address_);
        std::getline(lines, pid);
        if (bus.exitCode != 0 || address_.empty() || pid.empty())
            throw std::runtime_error("dbus-daemon: " + bus.stderrString());
        busPid_ = std::stoi(pid);
        auto started = VaelProcessRunner::run(script(), {"start", dir_.path().string()}, std::nullopt, env());
        if (started.exitCode != 0) {
            ::kill(busPid_, SIGTERM);
            throw std::runtime_error("keyring.sh: " + started.stderrString());
        }
    }
    ~PrivateKeyring() {
        VaelProcessRunner::run(script(), {"stop", dir_.path().string()}, std::nullopt, env());
        ::kill(busPid_, SIGTERM);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // What a process on the private bus is given.
    std::map<std::string, std::string> env() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", address_}, {"VAEL_TEST_KEYRING_DIR", dir_.path().string()}};
    }
    static std::string script() { return std::string(VAEL_SOURCE_DIR) + "/scripts/services/keyring.sh"; }

private:
    TempDir dir_{"vael-keyring"};
    std::string address_;
    pid_t busPid_ = 0;
};

// Whether this process is the child a test started on its private keyring.
inline bool insidePrivateKeyring() { return std::getenv(kPrivateKeyringChild) != nullptr; }

// Runs the current test again in a child process on a private keyring; succeeds when it passed.
inline ::testing::AssertionResult runThisTestOnPrivateKeyring() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    PrivateKeyring keyring;
    auto env = keyring.env();
    env[kPrivateKeyringChild] = "1";
    auto child = VaelProcessRunner::run("/proc/self/exe", {"--gtest_filter=" + filter}, std::nullopt, env, true);
    if (child.exitCode != 0 || child.stdoutString().find("[  PASSED  ] 1 test") == std::string::npos)
        return ::testing::AssertionFailure() << "exit " << child.exitCode << "\n"
                                             << child.stdoutString() << child.stderrString();
    return ::testing::AssertionSuccess();
}

// Locks the login collection through the Secret Service, as a screen lock would.
inline ::testing::AssertionResult lockKeyring() {
    auto lock = VaelProcessRunner::run("/usr/bin/gdbus",
                                       {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                        "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                        "['/org/freedesktop/secrets/collection/login']"},
                                       std::nullopt, std::nullopt, true);
    if (lock.exitCode != 0) return ::testing::AssertionFailure() << "Lock: " << lock.stderrString();
    return ::testing::AssertionSuccess();
}

// Unlocks it again (a new daemon takes over with the saved password).
inline ::testing::AssertionResult unlockKeyring() {
    const char* dir = std::getenv("VAEL_TEST_KEYRING_DIR");
    if (!dir) return ::testing::AssertionFailure() << "no private keyring";
    auto unlock = VaelProcessRunner::run(PrivateKeyring::script(), {"unlock", dir});
    if (unlock.exitCode != 0) return ::testing::AssertionFailure() << "keyring.sh unlock: " << unlock.stderrString();
    return ::testing::AssertionSuccess();
}

}  // namespace vael::test

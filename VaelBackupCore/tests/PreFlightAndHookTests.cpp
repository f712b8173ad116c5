/*
 * Exercises the checks made before a backup run and the shell hooks run around it. The condition
 * tests pass in battery settings, trusted network names, a network and a power state, and compare
 * the result that comes back. The hook tests start real shells through one fixture, once for each
 * listed shell, and follow the processes through pid files and /proc, so they need Linux. The
 * remaining tests cover a shell that cannot start, the log entries a hook leaves and the choice of
 * login shell.
 */
#include "VaelBackupCore/Operations/BackupPreFlightAndHooks.hpp"

#include "VaelBackupCore/OperationCancelled.hpp"

#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace BackupPreFlightAndHooks;
using SSID = std::optional<std::optional<std::string>>;

// The outer optional is set and the inner one is empty, which states that there is no network.
// Plain std::nullopt would leave the outer one empty, and that is a different value.
const SSID noNetwork = std::optional<std::string>(std::nullopt);
SSID network(std::string name) { return std::optional<std::string>(std::move(name)); }

TEST(PreFlightConditions, BatteryRulesComeBeforeTheNetworkRule) {
    struct Case {
        const char* what;
        bool pauseOnBattery;
        std::int64_t minimum;
        PowerState power;
        // Empty when the run is expected to be allowed, so one field drives the checks of both the
        // permission and the message.
        std::optional<std::string> reason;
    };
    // The minimum is an exclusive bound: 18 is below 20 and blocks, while 20 itself passes. On
    // mains power neither rule applies, so 5 % passes although both rules are switched on. The
    // network is "Home" in each row and is trusted, so a block can come only from the battery
    // rules.
    const Case cases[] = {
        {"paused on battery even when full", true, 0, {true, 100},
         "Paused on battery power (AC adapter required by plan)."},
        {"below the minimum", false, 20, {true, 18}, "Battery level (18%) is below plan minimum (20%)."},
        {"at the minimum", false, 20, {true, 20}, std::nullopt},
        {"mains power at 5 %", true, 20, {false, 5}, std::nullopt},
        {"unknown level never blocks", false, 95, {true, std::nullopt}, std::nullopt},
        {"a minimum of 0 is off", false, 0, {true, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The battery rules win over an untrusted network: its rule is not evaluated.
        const auto result = evaluateConditions(c.pauseOnBattery, c.minimum, {"Home"}, network("Home"), c.power);
        EXPECT_EQ(result.allowed, !c.reason) << c.what;
        EXPECT_EQ(result.blockReason, c.reason) << c.what;
        // The power state and the network are reported whether or not the run was blocked.
        EXPECT_EQ(result.isOnBattery, c.power.isOnBattery) << c.what;
        EXPECT_EQ(result.batteryPercent, c.power.batteryPercent) << c.what;
        EXPECT_EQ(result.currentSSID, "Home") << c.what;
    }
}

TEST(PreFlightConditions, TrustedNetworks) {
    const PowerState mains{false, std::nullopt};
    // Entries are trimmed and blank ones dropped before the comparison, which ignores case: " Home
    // \n" becomes "Home" and matches "home".
    const std::vector<std::string> trusted{" Home \n", "", "Office"};

    auto result = evaluateConditions(false, 0, trusted, network("home"), mains);
    EXPECT_TRUE(result.allowed);
    // The result keeps the network's name as it was given, not the spelling of the matching list
    // entry.
    EXPECT_EQ(result.currentSSID, "home");

    result = evaluateConditions(false, 0, trusted, network("Cafe"), mains);
    EXPECT_FALSE(result.allowed);
    // The message names the cleaned list in its own order: three entries went in, and the blank
    // one is left out.
    EXPECT_EQ(result.blockReason, "Current Wi-Fi \"Cafe\" is not in trusted SSID list (Home, Office).");
    EXPECT_EQ(result.currentSSID, "Cafe");

    // A given "no network" is not replaced by the machine's network.
    result = evaluateConditions(false, 0, trusted, noNetwork, mains);
    // Comparing the whole result also pins the fields that must stay empty, here the network name
    // and the battery level.
    EXPECT_EQ(result, (PreFlightConditionResult{false, std::nullopt, std::nullopt, false,
                                                "Waiting for a trusted Wi-Fi network (Home, Office)."}));
    // A network with an empty name counts as no network, so it is not reported as a name either.
    result = evaluateConditions(false, 0, trusted, network(""), mains);
    EXPECT_EQ(result.currentSSID, std::nullopt);
    EXPECT_FALSE(result.allowed);

    // A list with nothing left after trimming switches the rule off. Otherwise a stray blank entry
    // would block each run, since no network could match it.
    for (const auto& ssid : {network("Anything"), noNetwork}) {
        EXPECT_TRUE(evaluateConditions(false, 0, {" ", "\n"}, ssid, mains).allowed);
        EXPECT_TRUE(evaluateConditions(false, 0, {}, ssid, mains).allowed);
    }
}

// Recorded supply folders stand in for the machine's own, so the outcome does not depend on where
// the tests run. A desktop without a battery gives mains power and no level.
TEST(PreFlightConditions, PowerStateComesFromTheSupplyFolder) {
    const fs::path power = fs::path(VAEL_SOURCE_DIR) / "Platform" / "tests" / "data" / "power";
    EXPECT_EQ(currentPowerState(power / "laptop-discharging"), (PowerState{true, 18}));
    EXPECT_EQ(currentPowerState(power / "desktop"), (PowerState{false, std::nullopt}));
}

// Only a discharging battery counts as battery power. A folder that does not exist is read as
// mains power and raises no error.
TEST(PreFlightConditions, BatteryPowerFromTheSupplyFolder) {
    const fs::path power = fs::path(VAEL_SOURCE_DIR) / "Platform" / "tests" / "data" / "power";
    EXPECT_TRUE(isRunningOnBatteryPower(power / "laptop-discharging"));
    EXPECT_FALSE(isRunningOnBatteryPower(power / "laptop-charging"));
    EXPECT_FALSE(isRunningOnBatteryPower(power / "no-such-folder"));
}

// ---- hooks, in real shells ----

class Hooks : public ::testing::TestWithParam<const char*> {
protected:
    // The test parameter is the shell, so each Hooks test runs once under each shell of the suite
    // below.
    HookRunOptions options() const {
        HookRunOptions o;
        o.shell = GetParam();
        return o;
    }
    // Fixes the plan name and the phase that the variable test expects. The limit is in seconds,
    // and the default is far longer than these commands take, so a timeout shows only where a test
    // passes its own limit.
    BackupHookExecutionResult run(const std::string& command, std::optional<std::string> snapshot = std::nullopt,
                                  double limit = 120) const {
        return runHook(command, "Documents", "post", snapshot, limit, options());
    }

    test::TestHome home_;  // a login shell reads the profile of an empty home folder
    test::TempDir dir_;
};

// Test names may not hold slashes, so the file name of the shell, "sh" or "bash", becomes the
// suffix.
INSTANTIATE_TEST_SUITE_P(Shells, Hooks, ::testing::Values("/bin/sh", "/bin/bash"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

TEST_P(Hooks, ReportsExitStatusAndTrimmedOutput) {
    auto result = run("  printf 'word\\n\\n'; printf ' oops \\n' >&2; exit 3 \n");
    // The blanks around the command are removed before it is reported; the text inside, escapes
    // included, is unchanged.
    EXPECT_EQ(result.command, "printf 'word\\n\\n'; printf ' oops \\n' >&2; exit 3");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.stdout, "word");
    EXPECT_EQ(result.stderr, "oops");
    EXPECT_GE(result.durationSeconds, 0.01);

    // Standard input is the null device, so a reading command ends at once.
    result = run("cat; echo done");
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.stdout, "done");
}

TEST_P(Hooks, SetsTheRunVariablesOverTheInheritedOnes) {
    // The form ${NAME-none} prints "none" only when the variable is unset. A variable set to an
    // empty string would print nothing, so the two cases can be told apart.
    const std::string show = "echo \"$VAELBACKUP_PLAN|$VAELBACKUP_PHASE|${VAELBACKUP_SNAPSHOT_ID-none}\"";
    EXPECT_EQ(run(show, "20261214-090000-abcdef").stdout, "Documents|post|20261214-090000-abcdef");
    EXPECT_EQ(run(show).stdout, "Documents|post|none");
    // Without a snapshot the variable is neither set nor cleared, so the inherited value reaches
    // the hook. The phase is set by the run itself, so "stale" gives way to "post".
    test::ScopedEnv inherited("VAELBACKUP_SNAPSHOT_ID", "from-parent");
    test::ScopedEnv phase("VAELBACKUP_PHASE", "stale");
    EXPECT_EQ(run(show).stdout, "Documents|post|from-parent");
}

// A command of blanks alone yields a default result and raises no error.
TEST_P(Hooks, ABlankCommandStartsNothing) {
    EXPECT_EQ(runHook(" \n\t ", "Documents", "pre", std::nullopt, 120, options()), BackupHookExecutionResult{});
}

// The state letter stands two characters after the closing bracket of the process name: in "7 (sh)
// Z 1" the bracket is at 5 and the Z at 7. The search goes from the right because the name may
// itself hold brackets. A zombie counts as ended, since a killed process keeps its entry until its
// parent collects it.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// A signalled process is gone a moment after the signal; this waits for that, up to a bound
// far above any scheduling delay.
bool processEndsSoon(pid_t pid) {
    // 1000 rounds of 10 ms give a bound of about ten seconds.
    for (int i = 0; i < 1000; ++i) {
        if (processEnded(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The newline that echo writes after the number is ignored, but an empty file makes stoi throw, so
// the number must be in the file before this is called.
pid_t pidFrom(const fs::path& file) { return std::stoi(test::readTextFile(file)); }

TEST_P(Hooks, TheTimeLimitStopsTheWholeProcessGroup) {
    // The shell writes the pid of its background sleep here and then waits for it, so the limit of
    // 2 s strikes while both are alive. The end of the sleep shows that the signal reached the
    // group and not the shell alone.
    const fs::path pidFile = dir_ / "grandchild.pid";
    // Long enough for even a slow login shell to start its background job first.
    const auto result = run("sleep 60 & echo $! > '" + pidFile.string() + "'; wait", std::nullopt, 2);
    EXPECT_EQ(result.exitCode, hookTimeoutExitCode);
    // The limit is printed without needless decimals: 2.0 appears as "2 s", and 0.3 in the next
    // test as "0.3 s".
    EXPECT_EQ(result.stderr, "Hook timed out after 2 s");
    EXPECT_FALSE(result.succeeded());
    ASSERT_TRUE(fs::exists(pidFile));
    EXPECT_TRUE(processEndsSoon(pidFrom(pidFile)));
}

TEST_P(Hooks, AHookIgnoringTerminationIsKilled) {
    HookRunOptions o = options();
    // An ignored signal stays ignored in the commands a shell starts, so neither the shell nor its
    // sleep reacts to TERM. Only the kill that follows this grace period ends them, and a short
    // one keeps the test quick.
    o.killGrace = std::chrono::milliseconds(200);
    const auto result = runHook("trap '' TERM; sleep 60; sleep 60", "Documents", "pre", std::nullopt, 0.3, o);
    EXPECT_EQ(result.exitCode, hookTimeoutExitCode);
    EXPECT_EQ(result.stderr, "Hook timed out after 0.3 s");
}

TEST_P(Hooks, AStopEndsTheWholeProcessGroupAtOnce) {
    const fs::path pidFile = dir_ / "grandchild.pid";
    // Declared before the thread that uses it, so it is destroyed after that thread has been
    // joined.
    std::stop_source stop;
    // The stop comes from another thread once the hook's child runs, as from the stop button.
    std::jthread stopper([&](std::stop_token done) {
        // The shell makes the file before the number is in it.
        const auto written = [&] { return fs::exists(pidFile) && test::readTextFile(pidFile).ends_with('\n'); };
        while (!done.stop_requested() && !written()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above also ends when the thread object is destroyed, because that sets `done`.
        // If the hook never writes its file, the join therefore does not wait forever.
        stop.request_stop();
    });
    HookRunOptions o = options();
    o.stop = stop.get_token();
    // It would take a minute, and its child ignores the polite signal.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(runHook("sh -c \"trap '' TERM; sleep 60\" & echo $! > '" + pidFile.string() + "'; wait", "Documents",
                         "pre", std::nullopt, 120, o),
                 OperationCancelled);
    // The bound lies well under the 60 s sleep and the 120 s limit, so staying below it means that
    // the stop ended the hook.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(fs::exists(pidFile));
    EXPECT_TRUE(processEndsSoon(pidFrom(pidFile)));

    // Already stopped: nothing starts.
    const fs::path never = dir_ / "never";
    EXPECT_THROW(runHook("touch '" + never.string() + "'", "Documents", "pre", std::nullopt, 120, o),
                 OperationCancelled);
    EXPECT_FALSE(fs::exists(never));
}

TEST_P(Hooks, ABackgroundGrandchildHoldingOutputDoesNotHoldTheHook) {
    // The sleep inherits the shell's output and keeps it open after the shell exits. The status
    // and the text "early" belong to the shell, which does not wait for its background job.
    const fs::path pidFile = dir_ / "grandchild.pid";
    const auto result = run("sleep 60 & echo $! > '" + pidFile.string() + "'; echo early");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout, "early");
    const pid_t grandchild = pidFrom(pidFile);
    ::kill(grandchild, SIGKILL);
}

// A shell that cannot be started throws, unlike a timeout, which comes back as a result with its
// own exit code.
TEST(HookShell, AShellThatCannotStartIsAnError) {
    HookRunOptions options;
    options.shell = "/nonexistent/sh";
    EXPECT_THROW(runHook("true", "Documents", "pre", std::nullopt, 120, options), std::system_error);
}

TEST(HookLogging, TheOutcomeAndTheLastLinesOfOutputAreLoggedMasked) {
    test::TempDir logs;
    auto logger = std::make_shared<VaelAppLogger>("VaelBackup", logs.path(), 1 << 20, 1, nullptr);
    HookRunOptions options;
    options.shell = "/bin/sh";
    options.logger = logger;
    // Standard output has 16 lines, fifteen numbered ones and the password. The last ten are
    // therefore line-7 to line-15 and the password line, which puts the secret inside the logged
    // part, where masking has to hide it.
    const auto result = runHook(
        "for i in $(seq 1 15); do echo line-$i; done; echo password=hunter2;"
        " echo 'token: abc123' >&2; exit 1",
        "Mail", "pre", std::nullopt, 120, options);
    EXPECT_NE(result.stdout.find("password=hunter2"), std::string::npos);  // the caller sees what the hook printed
    runHook("true", "Mail", "post", "20261214-090000-abcdef", 120, options);

    const auto entries = logger->recentEntries(10, VaelLogLevel::debug);
    ASSERT_EQ(entries.size(), 2u);
    // The two entries are told apart by their text, so the test does not rely on the order in
    // which the logger returns them.
    const VaelLogEntry& pre = entries[0].message.starts_with("Pre-hook") ? entries[0] : entries[1];
    const VaelLogEntry& post = &pre == &entries[0] ? entries[1] : entries[0];
    EXPECT_EQ(pre.category, "hook");
    EXPECT_EQ(pre.level, VaelLogLevel::warn);
    EXPECT_TRUE(pre.message.starts_with("Pre-hook exit=1 (")) << pre.message;
    // The duration between the brackets changes from run to run, so only the text around it is
    // compared.
    EXPECT_NE(pre.message.find("s) for \"Mail\""), std::string::npos) << pre.message;
    // The last ten lines of standard output: the first six are left out.
    EXPECT_NE(pre.message.find("line-7\n"), std::string::npos) << pre.message;
    EXPECT_EQ(pre.message.find("line-6\n"), std::string::npos) << pre.message;
    EXPECT_EQ(pre.message.find("hunter2"), std::string::npos) << pre.message;
    EXPECT_EQ(pre.message.find("abc123"), std::string::npos) << pre.message;
    EXPECT_EQ(post.level, VaelLogLevel::info);
    EXPECT_TRUE(post.message.starts_with("Post-hook exit=0 (")) << post.message;
}

TEST(HookShell, TheLoginShellIsAListedExecutableElseTheFallbacks) {
    test::TempDir dir;
    const fs::path shells = dir / "shells";
    // A list of its own keeps the test independent of the shells registered on the machine.
    test::writeTextFile(shells, "# /etc/shells\n/bin/sh\n/bin/bash\n");
    struct Case {
        std::optional<std::string> passwd;
        std::optional<std::string> environment;
        fs::path expected;
    };
    // The account's shell is tried first, then the one from the environment, then /bin/sh. In the
    // second row nologin is not in the list, so the environment's /bin/bash is taken. Empty
    // strings are passed over just like absent values.
    const Case cases[] = {
        {"/bin/bash", "/bin/sh", "/bin/bash"},
        {"/usr/sbin/nologin", "/bin/bash", "/bin/bash"},  // an account without a login shell
        {"/bin/zsh-that-is-not-here", std::nullopt, "/bin/sh"},
        {"bash", "sh", "/bin/sh"},  // relative names are never searched for
        {std::nullopt, std::nullopt, "/bin/sh"},
        {"", "", "/bin/sh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loginShell(c.passwd, c.environment, shells), c.expected) << c.passwd.value_or("(none)");
    // Without a list of shells any executable counts.
    EXPECT_EQ(loginShell("/bin/bash", std::nullopt, dir / "missing"), "/bin/bash");
}

}  // namespace
}  // namespace vael

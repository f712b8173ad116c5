/*
 * Checks how suite commands become runs of command-line tools. The first tests start no process:
 * tables of input go through the mapping, parsing and summary functions, and each row is compared
 * with an exact result. The later tests use the ToolFolder fixture, which installs a fake tool in
 * a temporary home and runs it as a child process, so exit codes, capped output, time-outs and
 * missing binaries are seen as a caller would see them. Elapsed times are checked only against
 * wide bounds, since a slow machine must not fail them.
 */
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vael {
namespace {

namespace fs = std::filesystem;
namespace Bridge = VaelSuiteCLIBridge;
using namespace std::chrono_literals;
using K = VaelSuiteCommandKind;
using A = VaelSuiteApp;
using Args = std::vector<std::string>;
using test::TestHome;

// Source and target application are the same for every kind, so a row that expects vaelBackup or
// vaelRAM shows that the call takes its application from the command kind, not from the envelope.
// The process id comes last, so a row that sets only that passes two empty values before it.
VaelSuiteCommandEnvelope envelope(K kind, std::optional<std::string> payload = std::nullopt,
                                  std::optional<std::string> targetName = std::nullopt,
                                  std::optional<std::int32_t> pid = std::nullopt) {
    VaelSuiteCommandEnvelope e;
    e.id = Uuid::random();
    e.timestamp = Clock::system().nowSeconds();
    e.sourceApp = A::vaelPulse;
    e.targetApp = A::vaelMixer;
    e.kind = kind;
    e.targetPID = pid;
    e.targetName = std::move(targetName);
    e.payload = std::move(payload);
    return e;
}

TEST(SuiteCLIBridge, MapsEnvelopesToToolCalls) {
    struct Case {
        const char* what;
        VaelSuiteCommandEnvelope envelope;
        // Empty means the bridge must offer no call at all for the envelope.
        std::optional<VaelSuiteCLIInvocation> call;
    } cases[] = {
        {"run all", envelope(K::backupRunAll), VaelSuiteCLIInvocation{A::vaelBackup, {"run", "--all"}}},
        {"plan from the payload, trimmed", envelope(K::backupRunPlan, "  Documents \n"),
         VaelSuiteCLIInvocation{A::vaelBackup, {"run", "Documents"}}},
        {"plan from the target name", envelope(K::backupRunPlan, " \t", "Photos"),
         VaelSuiteCLIInvocation{A::vaelBackup, {"run", "Photos"}}},
        {"no plan named", envelope(K::backupRunPlan), VaelSuiteCLIInvocation{A::vaelBackup, {"run", "--all"}}},
        {"plan that reads as an option", envelope(K::backupRunPlan, " --all"), std::nullopt},
        {"target name that reads as an option", envelope(K::backupRunPlan, std::nullopt, "-rf"), std::nullopt},
        {"screen commands have none", envelope(K::backupOpenVerify, "x"), std::nullopt},
        {"the row's application, not the envelope's", envelope(K::ramSmartOffload),
         VaelSuiteCLIInvocation{A::vaelRAM, {"offload", "--mode", "gentle", "--json"}}},
        {"headless without a row", envelope(K::mintSyncAccounts), std::nullopt},
        {"process id 1", envelope(K::killTerminatePID, std::nullopt, std::nullopt, 1), std::nullopt},
        {"process id 2", envelope(K::killTerminatePID, std::nullopt, std::nullopt, 2),
         VaelSuiteCLIInvocation{A::vaelKill, {"terminate", "2", "--json"}}},
        {"switch word", envelope(K::mixerToggleMute, " Enabled "),
         VaelSuiteCLIInvocation{A::vaelMixer, {"mute", "on", "--json"}}},
        {"required payload missing", envelope(K::taskAddTask, "   "), std::nullopt},
        {"two values", envelope(K::beamSendFile, "a.txt", "Desk"),
         VaelSuiteCLIInvocation{A::vaelBeam, {"send", "a.txt", "--to", "Desk", "--json"}}},
        {"second value missing", envelope(K::beamSendFile, "a.txt"), std::nullopt},
        {"fixed word for a missing value", envelope(K::jotAppendNote, "hi"),
         VaelSuiteCLIInvocation{A::vaelJot, {"append", "hi", "--notebook", "Inbox", "--json"}}},
        {"default limit", envelope(K::pulseTopProcesses),
         VaelSuiteCLIInvocation{A::vaelPulse, {"top", "--limit", "10", "--json"}}},
        {"path and SQL", envelope(K::ledgerRunQuery, R"({"file":" /tmp/x.db ","query":"select 1"})"),
         VaelSuiteCLIInvocation{A::vaelLedger, {"query", "/tmp/x.db", "select 1", "--json"}}},
        {"SQL that reads as an option", envelope(K::indexRunQuery, "--drop", "/tmp/i.db"), std::nullopt},
    };
    // Comparing whole optionals makes an unexpected call fail as surely as a wrong one. Values are
    // trimmed before they are judged: "  Documents \n" becomes "Documents", " \t" counts as
    // missing and gives way to the target name "Photos", and " --all" is refused because it then
    // starts with a dash. The same "--all" is fine when the bridge supplies it itself because no
    // plan was named.
    for (const auto& c : cases) EXPECT_EQ(Bridge::invocation(c.envelope), c.call) << c.what;

    // With every value present, exactly the 50 rows answer, all of them headless.
    int withCall = 0;
    for (K kind : allSuiteCommandKinds()) {
        // This one payload serves both kinds that want plain text and kinds that want a path with
        // SQL, because it splits at "::". Process id 42 is above the refused 1. A kind that still
        // gets no call therefore has no row.
        if (!Bridge::invocation(envelope(kind, "notes.db::select 1", "target", 42))) continue;
        ++withCall;
        // The reverse does not hold: mintSyncAccounts is headless and has no row, so headless
        // kinds may outnumber the calls.
        EXPECT_TRUE(isHeadlessFeature(kind)) << rawValue(kind);
    }
    // Adding or removing a row in the bridge's table means changing this number with it.
    EXPECT_EQ(withCall, 50);
}

TEST(SuiteCLIBridge, ReadsSwitchWordsAndPathsWithSQL) {
    // Letter case is ignored but blanks are not: " on" falls through to "toggle", like an unknown
    // word or no payload. The mute row in the test above still turns " Enabled " into "on", so the
    // trimming happens before the word gets here.
    const std::pair<std::optional<std::string>, const char*> toggles[] = {
        {"ON", "on"},     {"Enabled", "on"},  {"1", "on"},       {"true", "on"},           {"0", "off"},
        {"False", "off"}, {"disable", "off"}, {"yes", "toggle"}, {std::nullopt, "toggle"}, {" on", "toggle"},
    };
    for (const auto& [payload, word] : toggles)
        EXPECT_EQ(Bridge::normalizeToggleAction(payload), word) << payload.value_or("(absent)");

    using Pair = std::optional<std::pair<std::string, std::string>>;
    // Three spellings must lead to this same pair: a JSON object, "path :: SQL" in one text, and
    // SQL as payload with the path as target name.
    const Pair expected{{"/data/app.db", "SELECT * FROM t"}};
    struct Case {
        std::optional<std::string> payload, targetName;
        Pair pair;
    } cases[] = {
        {R"({"file":"  /data/app.db ","query":"SELECT * FROM t"})", std::nullopt, expected},
        {"/data/app.db  ::  SELECT * FROM t", std::nullopt, expected},
        {"SELECT * FROM t", "/data/app.db", expected},
        {R"({"path":"/data/app.db"})", std::nullopt, std::nullopt},
        {std::nullopt, "/data/app.db", std::nullopt},
        // An empty "path" is taken, so "file" is not read; the separator form then reads the
        // whole text.
        {R"({"path":"","file":"/x.db","sql":"s ::t"})", std::nullopt,
         Pair{{R"({"path":"","file":"/x.db","sql":"s)", R"(t"})"}}},
        {R"({"path":"","file":"/x.db","sql":"s"})", std::nullopt, std::nullopt},
        {R"({"path":5,"file":"/x.db","sql":"s"})", std::nullopt, Pair{{"/x.db", "s"}}},
        {"{not json", "/t.db", Pair{{"/t.db", "{not json"}}},
        {"  ::SELECT", std::nullopt, std::nullopt},
    };
    // A key of the wrong type is skipped, so "path":5 lets "file" count, while an empty "path"
    // string does not. Text that is not JSON is taken as SQL if the target name gives a path. In "
    // ::SELECT" nothing is left before the separator once trimmed, so there is no pair.
    for (const auto& c : cases)
        EXPECT_EQ(Bridge::parsePathAndSQL(c.payload, c.targetName), c.pair) << c.payload.value_or("(absent)");
}

// The rows fix an order of preference. A non-empty string under "summary", "message" or "error" in
// a JSON object wins, even over error output; an array is summarised by its length; then comes the
// first line with text, from the error output when the tool failed. Error output of a successful
// run is ignored, so "warning" with exit code 0 gives "tool completed.".
TEST(SuiteCLIBridge, SummarisesToolOutputInOneLine) {
    struct Case {
        std::string out, err;
        std::int32_t exit;
        std::string summary;
    } cases[] = {
        {R"({"summary":"Offloaded 3 apps","message":"m"})", "", 0, "Offloaded 3 apps"},
        {R"({"summary":"","message":"  Thawed  "})", "", 0, "  Thawed  "},
        {R"({"summary":"","error":"Denied"})", "boom", 1, "Denied"},
        {R"({"summary":""})", "", 0, R"({"summary":""})"},
        {R"({"summary":7})", "", 0, R"({"summary":7})"},
        {"[1,2,3]", "", 0, "tool: 3 items"},
        {"[]", "bad", 4, "tool: 0 items"},
        {"\"bare text\"", "", 0, "\"bare text\""},
        {"first\nsecond", "problem", 2, "problem"},
        {"", "\n  \t\n  first problem  \nsecond", 2, "first problem"},
        {"", "warning", 0, "tool completed."},
        {"", "", 3, "tool exited with code 3."},
        {"", "", -1, "tool exited with code -1."},
        {" \t\r\n\u2028  line after separators\u2029next", "", 0, "line after separators"},
        {"a\u0085b", "", 0, "a"},
    };
    // Text from a JSON field keeps its blanks, as "  Thawed  " shows, while a plain line is
    // trimmed. The Unicode separators U+0085, U+2028 and U+2029 end a line just as a newline does.
    for (const auto& c : cases)
        EXPECT_EQ(Bridge::extractSummary(c.out, c.err, "tool", c.exit), c.summary) << c.out << " | " << c.err;
}

// Members are initialised in the order they are declared, and each uses the one before it: the
// folder lies inside the home, and the tool is installed into the folder. Reordering them would
// read a member before it exists.
struct ToolFolder : ::testing::Test {
    TestHome home;
    fs::path folder = home.home() / "tools";
    fs::path tool = test::installFakeTool(folder, "vaelmint-cli");

    // The folder is passed as an extra place to search, so the tool is found by name as it would
    // be in use. The default of 45 s is longer than the 30 s a left-behind helper lives, so
    // waiting for that helper would show up as a slow run and not as a time-out.
    VaelSuiteCommandResult run(const Args& args, double timeout = 45) {
        return Bridge::runRawCLI(A::vaelMint, args, {folder.string()}, timeout);
    }
};

TEST_F(ToolFolder, TurnsToolRunsIntoResults) {
    // The transport carries the file name of the tool that was found, not the application's name.
    const auto cli = VaelSuiteCommandTransport::cli("vaelmint-cli");
    struct Case {
        Args args;
        std::int32_t exitCode;
        std::string summary;
    } cases[] = {
        {{"object"}, 0, "Offloaded 3 apps"},
        {{"message"}, 0, "Thawed everything"},
        {{"array", "3"}, 3, "vaelmint-cli: 3 items"},
        {{"stderr"}, 2, "first problem"},
        {{"quiet-ok"}, 0, "vaelmint-cli completed."},
        {{"silent"}, 3, "vaelmint-cli exited with code 3."},
        {{"echo", "a b"}, 0, "args: echo a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Success depends on the exit code alone: the "array" run prints a usable summary and
        // still counts as failed because it exits with 3.
        EXPECT_EQ(result.succeeded, c.exitCode == 0);
        EXPECT_EQ(result.summary, c.summary);
        EXPECT_EQ(result.transport, cli);
    }
    const auto failed = run({"stderr"});
    EXPECT_EQ(failed.stderr, "first problem  \nsecond problem");  // trimmed at both ends only

    // A helper the tool leaves behind holding its output does not hold the result up (it runs
    // for 30 s, far longer than the tool takes on a slow machine).
    const auto start = std::chrono::steady_clock::now();
    const auto left = run({"grandchild"});
    EXPECT_EQ(left.summary, "left a helper running");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    // Output past the cap is read and dropped.
    const auto flood = run({"flood"});
    // Exit code 0 shows the tool could write to its end. Had reading stopped at the limit, the
    // tool would have blocked on a full pipe until the time-out.
    EXPECT_EQ(flood.exitCode, 0);
    EXPECT_EQ(flood.stdout.size(), Bridge::stdoutLimit);
}

TEST_F(ToolFolder, EndsToolsThatOutlastTheTimeOutNeverSoonerThanOneSecond) {
    const std::string cancelled = VaelProcessError::cancelled().errorDescription();
    // 0.2 s is raised to the minimum of one second. NaN compares false with every number, so a
    // careless clamp could let it through as no limit or an instant end; it too must end the tool
    // within the bounds below.
    for (double timeout : {0.2, std::nan("")}) {
        SCOPED_TRACE(timeout);
        const auto start = std::chrono::steady_clock::now();
        const auto result = run({"sleep", "30"}, timeout);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 20s);  // not the tool's 30 s
        // Exit code -1 marks a run that ended without an exit code of its own, and the same
        // cancellation text fills both the error output and the summary.
        EXPECT_EQ(result, (VaelSuiteCommandResult{false, -1, "", cancelled,
                                                  VaelSuiteCommandTransport::cli("vaelmint-cli"), cancelled}));
    }
    // A huge time-out is no time-out to speak of, and does not wrap around into an early end.
    EXPECT_EQ(run({"sleep", "1"}, 1e300).summary, "woke up");
    EXPECT_EQ(run({"sleep", "1"}, INFINITY).summary, "woke up");
}

TEST_F(ToolFolder, KillsAToolThatIgnoresTheRequestToEnd) {
    const auto start = std::chrono::steady_clock::now();
    // The polite request after 1 s has no effect on this tool, so only a forced kill within a
    // bounded wait can bring the call back in time.
    const auto result = run({"deaf"}, 1);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(ToolFolder, GivesBackupsSixHoursWhateverTheCallerAsks) {
    // The script needs 2 s and the caller allows 1 s, so reaching "backed up" proves the caller's
    // limit was not applied; the six hours themselves are not measured. The file has the second of
    // the names searched for this application, which the transport must then report.
    test::makeExecutable(folder / "vaelbackup", "#!/bin/sh\nsleep 2\necho '{\"summary\":\"backed up\"}'\n");
    const auto result = Bridge::runCLI(envelope(K::backupRunAll), {folder.string()}, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->summary, "backed up");
    EXPECT_EQ(result->transport, VaelSuiteCommandTransport::cli("vaelbackup"));
}

// runCLI answers with nothing whenever it has no tool to run, which leaves the caller free to try
// another way. runRawCLI has no such fallback and returns a failed result instead.
TEST_F(ToolFolder, ReportsMissingToolsAndToolsThatCannotStart) {
    EXPECT_FALSE(Bridge::runCLI(envelope(K::backupOpenVerify), {folder.string()}));
    EXPECT_FALSE(Bridge::runCLI(envelope(K::zenStartBreathing), {folder.string()}));       // headless, no row
    // The payload has to split into a path and SQL; otherwise no call would be built, and the
    // check would pass without ever searching for the tool.
    EXPECT_FALSE(Bridge::runCLI(envelope(K::ledgerRunQuery, "a::b"), {folder.string()}));  // no tool

    const auto missing = Bridge::runRawCLI(A::vaelZen, {"x"}, {folder.string()});
    // 127 is the shell's code for a command not found. Together with the unavailable transport it
    // tells a tool that is absent from one that was named but could not start, which gives -1 and
    // a cli transport below.
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_FALSE(missing.succeeded);
    EXPECT_EQ(missing.stderr, "VaelZen CLI binary not found.");
    EXPECT_EQ(missing.transport, VaelSuiteCommandTransport::unavailable());
    EXPECT_TRUE(missing.summary.starts_with("VaelZen")) << missing.summary;

    // The path is used directly, without a search. The wording of the error is not fixed here,
    // only that there is some and that the summary repeats it.
    const auto broken = Bridge::runExecutable(home.home() / "no-such-tool", {}, 5);
    EXPECT_EQ(broken.exitCode, -1);
    EXPECT_FALSE(broken.stderr.empty());
    EXPECT_EQ(broken.summary, broken.stderr);
    EXPECT_EQ(broken.transport, VaelSuiteCommandTransport::cli("no-such-tool"));
}

}  // namespace
}  // namespace vael

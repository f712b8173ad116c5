/*
 * Runs real child processes to check the process runner, its cancellation and launcher types, its
 * error texts and the lookup of executables. Most tests pass a small shell script through sh() and
 * compare exit code, output tails or elapsed time; the cancellation tests add a second thread that
 * waits for the child's "ready" before it stops the run. The locator tests instead build throwaway
 * folders of tools and point PATH at them. Environment variables and the current directory belong
 * to the whole process, so tests that change them must not run in parallel threads.
 */
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

namespace vael {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Goes through the shell with the parent's environment and directory. By default only the tail of
// standard output is kept, so a test that needs all of a long output must ask for it.
VaelProcessResult sh(const std::string& script, bool captureFullStdout = false,
                     std::shared_ptr<VaelProcessCancellation> cancellation = nullptr,
                     std::function<void(std::string_view)> onOutput = nullptr) {
    return VaelProcessRunner::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, captureFullStdout,
                                  std::move(cancellation), std::move(onOutput));
}

// Copies the bytes as they are, whereas stdoutString() replaces invalid UTF-8; use this one to
// compare exact output.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Builds the same bytes that "seq 1 last" prints: seqOutput(3) is "1\n2\n3\n".
std::string seqOutput(int last) {
    std::string s;
    for (int i = 1; i <= last; ++i) s += std::to_string(i) + "\n";
    return s;
}

// A set makes the comparison independent of order, and duplicates collapse into one entry.
std::set<std::string> lines(const std::string& s, char separator) {
    std::set<std::string> out;
    std::stringstream in(s);
    for (std::string line; std::getline(in, line, separator);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Whether a process id still names a live (not zombie) process.
bool isAlive(pid_t pid) {
    // On Linux this file starts with the id, the command name in parentheses and a state letter;
    // if it cannot be read, the process counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content)) return false;
    // The name may itself contain spaces or parentheses, so the search runs from the end. In "12
    // (a) b) S 1" the last parenthesis is the one after b, and the state S stands two characters
    // further on.
    auto close = content.rfind(')');
    return close != std::string::npos && content.size() > close + 2 && content[close + 2] != 'Z';
}

// Polls because a killed grandchild is not this process's own child and so cannot be waited for
// with waitpid.
bool waitUntilDead(pid_t pid, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (!isAlive(pid)) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, so that a process that died during the final sleep still counts as dead.
    return !isAlive(pid);
}

TEST(ProcessRunner, ReportsExitCodesAndSignalNumbers) {
    // A child ended by a signal reports the bare signal number, so SIGTERM gives 15 and not the
    // 143 a shell would show. The exit code alone therefore cannot tell "exit 15" from a SIGTERM.
    struct Case {
        const char* script;
        std::int32_t exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", SIGTERM},
        {"kill -KILL $$", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(sh(c.script).exitCode, c.exitCode);
    }
}

TEST(ProcessRunner, DrainsBothStreamsAndKeepsTails) {
    // Standard error is filled first: a runner reading one stream to its end before the other
    // would leave the child blocked on a full pipe.
    const std::string big = seqOutput(30000);  // well over both a pipe buffer and the tail limit
    const std::string script = "seq 1 30000 >&2; seq 1 30000";
    // The 30000 lines come to 168894 bytes. The tail is cut by bytes, so it may start in the
    // middle of a line, and the text must be at least tailLimit long or the unsigned subtraction
    // would wrap.
    const std::string tail = big.substr(big.size() - VaelProcessRunner::tailLimit);

    auto bounded = sh(script, false);
    EXPECT_EQ(bounded.exitCode, 0);
    EXPECT_EQ(text(bounded.stdout), tail);
    EXPECT_EQ(text(bounded.stderr), tail);

    auto full = sh(script, true);
    // Full capture applies to standard output only; standard error is still cut to its tail.
    EXPECT_EQ(text(full.stdout), big);
    EXPECT_EQ(text(full.stderr), tail);
}

TEST(ProcessRunner, SmallOutputsAreKeptWhole) {
    auto result = sh("printf out; printf err >&2");
    EXPECT_EQ(text(result.stdout), "out");
    EXPECT_EQ(text(result.stderr), "err");
    EXPECT_EQ(result.stdoutString(), "out");
}

TEST(ProcessRunner, EnvironmentIsMergedOverTheParents) {
    test::ScopedEnv inherited("VAEL_RUNNER_INHERITED", "from-parent");
    test::ScopedEnv replaced("VAEL_RUNNER_REPLACED", "old");
    const std::map<std::string, std::string> overrides{{"VAEL_RUNNER_REPLACED", "new"},
                                                       {"VAEL_RUNNER_ADDED", "a=b c"}};
    auto env = [](std::optional<std::map<std::string, std::string>> environment) {
        // With -0 each entry ends in a NUL, so a value containing a line break stays one entry.
        // Full capture is needed because a large environment could exceed the tail and lose its
        // first entries.
        auto r = VaelProcessRunner::run("/usr/bin/env", {"-0"}, std::nullopt, environment, true);
        return lines(text(r.stdout), '\0');
    };

    auto parent = env(std::nullopt);
    EXPECT_TRUE(parent.contains("VAEL_RUNNER_INHERITED=from-parent"));
    // An empty map overrides nothing; it does not mean an empty environment.
    EXPECT_EQ(env(std::map<std::string, std::string>{}), parent);

    auto merged = env(overrides);
    EXPECT_TRUE(merged.contains("VAEL_RUNNER_INHERITED=from-parent"));
    EXPECT_TRUE(merged.contains("VAEL_RUNNER_REPLACED=new"));
    EXPECT_FALSE(merged.contains("VAEL_RUNNER_REPLACED=old"));
    EXPECT_TRUE(merged.contains("VAEL_RUNNER_ADDED=a=b c"));
    // One variable is replaced in place and one is new, so the count grows by exactly one; a
    // replaced variable passed twice would show up here.
    EXPECT_EQ(merged.size(), parent.size() + 1);

    // PATH alone is replaced; the rest stays.
    auto withPath = env(std::map<std::string, std::string>{{"PATH", "/nowhere"}});
    EXPECT_TRUE(withPath.contains("PATH=/nowhere"));
    // The count grows only if the parent had no PATH to replace.
    EXPECT_EQ(withPath.size(), parent.size() + (std::getenv("PATH") ? 0 : 1));
    EXPECT_TRUE(withPath.contains("VAEL_RUNNER_INHERITED=from-parent"));
}

TEST(ProcessRunner, WorkingDirectoryAndLaunchFailures) {
    test::TempDir dir;
    auto result = VaelProcessRunner::run("/bin/pwd", {"-P"}, dir.path());
    // pwd -P prints the path with symbolic links resolved, so the temporary folder is resolved the
    // same way before comparing.
    EXPECT_EQ(result.stdoutString(), std::filesystem::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(VaelProcessRunner::run("/bin/pwd", {"-P"}).stdoutString(),
              std::filesystem::current_path().string() + "\n");

    // A relative executable is found from this process's directory, not the child's.
    test::TempDir tools;
    test::writeTextFile(tools / "where.sh", "#!/bin/sh\npwd -P\n");
    ::chmod((tools / "where.sh").c_str(), 0755);
    // where.sh exists only in tools while the child runs in dir, so the run succeeds only if the
    // name is resolved against this process's directory. That directory is put back before the
    // check, as later tests depend on it.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(tools.path());
    auto relative = VaelProcessRunner::run("where.sh", {}, dir.path());
    std::filesystem::current_path(previous);
    EXPECT_EQ(relative.stdoutString(), std::filesystem::canonical(dir.path()).string() + "\n");

    const auto notExecutable = dir / "plain.txt";
    test::writeTextFile(notExecutable, "#!/bin/sh\necho hi\n");
    ::chmod(notExecutable.c_str(), 0644);

    // Failures to start arrive as std::system_error carrying the errno value, not as an exit code.
    // A missing working directory also gives ENOENT, even though /bin/true itself exists.
    struct Case {
        std::filesystem::path executable;
        std::optional<std::filesystem::path> workingDirectory;
        int error;
    } cases[] = {
        {dir / "missing-tool", std::nullopt, ENOENT},
        {notExecutable, std::nullopt, EACCES},
        {"/bin/true", dir / "no-such-folder", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable.string());
        try {
            VaelProcessRunner::run(c.executable, {}, c.workingDirectory);
            // Reached only if run() returned, which means that nothing was thrown.
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
        }
    }
}

TEST(ProcessRunner, ArgumentsReachTheChildUnchanged) {
    // The argument after the script becomes $0, so "$@" starts at "two words". printf repeats its
    // format for each argument, which makes the empty one visible as "||", and $HOME and * stay
    // literal because no shell parses them again.
    const std::vector<std::string> args{"-c", "printf '%s|' \"$@\"", "sh", "two words", "$HOME", "*", "", "'\""};
    auto result = VaelProcessRunner::run("/bin/sh", args);
    EXPECT_EQ(result.stdoutString(), "two words|$HOME|*||'\"|");
}

TEST(ProcessRunner, CancelledTokenStartsNothing) {
    test::TempDir dir;
    auto token = std::make_shared<VaelProcessCancellation>();
    token->cancel();
    // A second cancel() is harmless.
    token->cancel();
    EXPECT_TRUE(token->isCancelled());
    const auto marker = dir / "started";
    try {
        // The marker file would exist if the shell had run even briefly, so its absence shows that
        // the token is checked before the start.
        sh("touch '" + marker.string() + "'", false, token);
        ADD_FAILURE() << "ran";
    } catch (const VaelProcessError& e) {
        EXPECT_EQ(e.kind(), VaelProcessError::Kind::cancelled);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The same rule holds for a stop token that was triggered beforehand.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(VaelProcessRunner::run("/bin/sh", {"-c", "touch '" + marker.string() + "'"}, std::nullopt,
                                        std::nullopt, false, nullptr, nullptr, stopped.get_token()),
                 VaelProcessError);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Cancels from another thread once the child has said it is running, and reports how long the
// run took and what it threw.
struct CancelOutcome {
    bool threwCancelled = false;
    std::chrono::milliseconds elapsed{};
};

// The output callback sets ready once "ready" arrives, and the canceller thread polls that flag
// before it stops the run by one of the two routes. killGrace is stored in the cancellation token,
// which is not passed on when the stop token is used, so it has no effect on that route.
CancelOutcome runAndCancel(const std::string& script, std::chrono::milliseconds killGrace, bool viaStopToken) {
    auto token = std::make_shared<VaelProcessCancellation>(killGrace);
    std::stop_source source;
    std::atomic<bool> ready{false};
    std::thread canceller([&] {
        while (!ready) std::this_thread::sleep_for(5ms);
        if (viaStopToken)
            source.request_stop();
        else
            token->cancel();
    });
    CancelOutcome outcome;
    auto start = Clock::now();
    try {
        VaelProcessRunner::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, false,
                               viaStopToken ? nullptr : token,
                               [&](std::string_view chunk) {
                                   if (chunk.find("ready") != std::string_view::npos) ready = true;
                               },
                               source.get_token());
    } catch (const VaelProcessError& e) {
        outcome.threwCancelled = e.kind() == VaelProcessError::Kind::cancelled;
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Releases the canceller if the run ended without printing "ready"; otherwise join() would
    // wait forever.
    ready = true;
    canceller.join();
    return outcome;
}

TEST(ProcessRunner, CancellingRunningChildTerminatesItsWholeGroup) {
    test::TempDir dir;
    const auto grandchildPid = dir / "grandchild.pid";
    // Each script writes the grandchild's id before it prints "ready", so the file is complete
    // when the cancel comes. An ignored signal stays ignored in child processes and across exec,
    // so the sleep started after the trap ignores SIGTERM too. In the last script the escaped $$
    // is expanded by the inner shell, and exec lets sleep keep that id.
    struct Case {
        const char* name;
        std::string script;
        bool viaStopToken;
    } cases[] = {
        {"token", "sleep 30 & echo $! > '" + grandchildPid.string() + "'; echo ready; wait", false},
        {"stop token", "sleep 30 & echo $! > '" + grandchildPid.string() + "'; echo ready; wait", true},
        // Ignoring SIGTERM only delays the end until the grace period has passed.
        {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $! > '" + grandchildPid.string() +
                                "'; echo ready; while :; do sleep 1; done", false},
        // Nor does a process of the group that ignores it and outlives the child, which ends at once:
        // it says it is ready once it ignores the signal.
        {"outlives the child",
         "sh -c \"trap '' TERM; echo \\$\\$ > '" + grandchildPid.string() + "'; echo ready; exec sleep 30\" & wait",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = runAndCancel(c.script, 300ms, c.viaStopToken);
        EXPECT_TRUE(outcome.threwCancelled);
        EXPECT_LT(outcome.elapsed, 20s);  // not the 30 s the group would sleep
        // The cases share one file; each script overwrites the id left by the one before.
        pid_t grandchild = std::stoi(test::readTextFile(grandchildPid));
        EXPECT_TRUE(waitUntilDead(grandchild, 20s)) << "the grandchild " << grandchild << " survived";
    }
}

TEST(ProcessRunner, GrandchildHoldingThePipesDoesNotHoldTheRun) {
    test::TempDir dir;
    const auto pidFile = dir / "grandchild.pid";
    // The background process inherits the write ends of both pipes, so end of file does not come
    // when the shell exits, and the run has to finish on the child's exit instead. "sleep" holds
    // the pipes silently, while "yes" also keeps filling standard output.
    struct Case {
        const char* grandchild;
        bool quiet;
    } cases[] = {{"sleep 30", true}, {"yes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grandchild);
        auto start = Clock::now();
        auto result =
            sh(std::string(c.grandchild) + " & echo $! > '" + pidFile.string() + "'; echo done; echo warn >&2");
        auto elapsed = Clock::now() - start;
        // Ended before the checks, so that no sleep or yes is left running after the test.
        pid_t grandchild = std::stoi(test::readTextFile(pidFile));
        ::kill(grandchild, SIGKILL);
        EXPECT_LT(elapsed, 20s);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.stderrString(), "warn\n");
        // With "yes" the amount of output read depends on timing and can push "done" out of the
        // tail, so the exact text is checked only for the quiet case. Standard error stays exact
        // in both, as yes does not write there.
        if (c.quiet) {
            EXPECT_EQ(result.stdoutString(), "done\n");
        }
        EXPECT_LE(result.stdout.size(), VaelProcessRunner::tailLimit);
    }
}

TEST(ProcessRunner, StandardInputIsFedWhileOutputIsDrained) {
    // More input than a pipe holds, echoed back while it is written: a runner that wrote all of
    // it before reading would leave both sides blocked.
    Bytes input;
    // 7 shares no factor with 256, so the low byte of i * 7 runs through all 256 values, NUL and
    // invalid UTF-8 included; i = 37 gives 259, stored as 3.
    for (int i = 0; i < 600000; ++i) input.push_back(static_cast<std::uint8_t>(i * 7));
    // A final NUL shows that the input is passed by length and not as a C string.
    input.push_back(0);
    VaelProcessRequest request{.executable = "/bin/cat", .stdinBytes = input, .captureFullStdout = true};
    auto echoed = VaelProcessRunner::run(request);
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.stdout, input);

    // A child that never reads, or stops early, is a normal result, not a SIGPIPE in the caller.
    for (const char* script : {"exit 3", "head -c 10 >/dev/null; exit 4"}) {
        SCOPED_TRACE(script);
        request = {.executable = "/bin/sh", .arguments = {"-c", script}, .stdinBytes = input};
        // Only "exit 3" starts with an e; the script that begins with head ends with 4.
        EXPECT_EQ(VaelProcessRunner::run(request).exitCode, script[0] == 'e' ? 3 : 4);
    }

    // Without input the child reads end of file at once; with an empty input the same.
    for (const auto& stdinBytes : {std::optional<Bytes>{}, std::optional<Bytes>{Bytes{}}}) {
        // wc prints its count only at end of file, so an input left open would make the run hang
        // rather than give a wrong number.
        request = {.executable = "/bin/sh", .arguments = {"-c", "wc -c"}, .stdinBytes = stdinBytes};
        EXPECT_EQ(VaelProcessRunner::run(request).stdoutString(), "0\n");
    }
}

TEST(ProcessRunner, StandardInputRunIsCancelledLikeAnyOther) {
    std::stop_source stop;
    std::atomic<bool> ready{false};
    // The child never reads its one byte of input, and any output at all counts as the sign that
    // it is running.
    VaelProcessRequest request{.executable = "/bin/sh",
                               .arguments = {"-c", "echo ready; sleep 30"},
                               .stdinBytes = Bytes{'x'},
                               .onOutput = [&](std::string_view) { ready = true; },
                               .stopToken = stop.get_token()};
    std::thread canceller([&] {
        while (!ready) std::this_thread::sleep_for(5ms);
        stop.request_stop();
    });
    EXPECT_THROW(VaelProcessRunner::run(request), VaelProcessError);
    // The thread uses stop and ready by reference, so it has to end before they go out of scope.
    canceller.join();
}

TEST(ProcessLauncher, ServicesFallBackToTheSystemRunner) {
    struct Recording : VaelProcessLauncher {
        std::vector<VaelProcessRequest> seen;
        VaelProcessResult run(const VaelProcessRequest& request) override {
            seen.push_back(request);
            return {7, Bytes{'o'}, {}};
        }
    };
    auto recording = std::make_shared<Recording>();
    EXPECT_EQ(VaelProcessLauncher::orSystem(recording), recording);
    // Compares pointers, so system() has to return the same shared launcher on each call.
    EXPECT_EQ(VaelProcessLauncher::orSystem(nullptr), VaelProcessLauncher::system());
    // No such program exists, so a 7 can only come from the recording launcher.
    EXPECT_EQ(VaelProcessLauncher::orSystem(recording)->run({.executable = "/nonexistent"}).exitCode, 7);
    ASSERT_EQ(recording->seen.size(), 1u);
    EXPECT_EQ(VaelProcessLauncher::system()->run({.executable = "/bin/sh", .arguments = {"-c", "exit 5"}}).exitCode, 5);
}

TEST(ProcessRunner, MultiByteCharactersSurviveChunkBoundaries) {
    // "ç" is C3 A7; its halves arrive in separate reads.
    std::mutex lock;
    std::string reported;
    // The octal escapes are the bytes C3 and A7, and the pause between them makes the runner read
    // them separately.
    auto result = sh("printf 'a\\303'; sleep 0.2; printf '\\247b\\n'", false, nullptr, [&](std::string_view chunk) {
        std::lock_guard guard(lock);
        reported += chunk;
    });
    // The result is decoded from the collected bytes as a whole, so the two halves meet again as
    // one character.
    EXPECT_EQ(result.stdoutString(), "aç" "b\n");
    // The callback only ever sees chunks that are valid on their own.
    EXPECT_EQ(reported.find('\xC3'), std::string::npos);
    // Not even the joined character reaches the callback, so its text can differ from the output;
    // code that needs the exact bytes must take them from the result.
    EXPECT_EQ(reported.find('\xA7'), std::string::npos);

    // Byte FF never occurs in UTF-8. The raw result keeps its 3 bytes, while the string holds
    // U+FFFD in its place, which takes three bytes and makes 5 in all.
    auto invalid = sh("printf 'x\\377y'");
    EXPECT_EQ(invalid.stdout.size(), 3u);
    EXPECT_EQ(invalid.stdoutString(), "x\xEF\xBF\xBDy");
}

TEST(ProcessRunner, CallbackSeesOutputOfBothStreams) {
    std::mutex lock;
    std::string reported;
    // Two pipes have no common order of their own; the pauses let each line be read before the
    // next is written, which makes the expected order certain.
    sh("echo one; sleep 0.1; echo two >&2; sleep 0.1; echo three", false, nullptr, [&](std::string_view chunk) {
        std::lock_guard guard(lock);
        reported += chunk;
    });
    EXPECT_EQ(reported, "one\ntwo\nthree\n");
}

TEST(ProcessError, Descriptions) {
    // A non-zero exit shows the trimmed error output in both languages. If that is blank, a
    // sentence with the exit code takes its place, and it stays English for Turkish too.
    struct Case {
        VaelProcessError error;
        std::string english;
        std::string turkish;
    } cases[] = {
        {VaelProcessError::binaryNotFound("ssh"), "Required executable 'ssh' was not found.",
         "Gerekli 'ssh' aracı bulunamadı."},
        {VaelProcessError::cancelled(), "Operation cancelled.", "İşlem iptal edildi."},
        {VaelProcessError::nonZeroExit(2, "  Permission denied (publickey).\r\n"), "Permission denied (publickey).",
         "Permission denied (publickey)."},
        {VaelProcessError::nonZeroExit(7, " \n\t "), "Process exited with code 7.", "Process exited with code 7."},
        {VaelProcessError::nonZeroExit(-1, ""), "Process exited with code -1.", "Process exited with code -1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(c.error.what(), c.english);
        EXPECT_EQ(c.error.errorDescription(VaelLanguage::en), c.english);
        EXPECT_EQ(c.error.errorDescription(VaelLanguage::tr), c.turkish);
    }
}

// Gives each test its own folder. The tool name must not exist in any system folder, because
// several checks expect the search to find nothing.
class BinaryLocatorTest : public ::testing::Test {
protected:
    // Creates missing folders, and sets the mode explicitly so that it does not depend on the
    // umask. Calling it again for the same path overwrites the file.
    std::filesystem::path makeTool(const std::filesystem::path& folder, const std::string& name,
                                   bool executable = true) {
        std::filesystem::create_directories(folder);
        auto path = folder / name;
        test::writeTextFile(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    test::TempDir dir;
    const std::string tool = "vael-locator-probe-tool";
};

TEST_F(BinaryLocatorTest, SearchesInOrderAndSkipsWhatIsNotExecutable) {
    VaelBundle bundle;
    bundle.resourceFolder = dir / "Resources";
    const auto extraA = dir / "extra-a";
    const auto extraB = dir / "extra-b";
    const auto onPath = dir / "on-path";
    test::ScopedEnv path("PATH", onPath.string());
    const std::vector<std::string> extras{extraA.string(), extraB.string()};

    // Tools are added from the last place searched to the first, so each new one has to win over
    // all those before it: PATH, then the extra folders, the resource folder and finally its bin
    // folder.
    EXPECT_EQ(VaelBinaryLocator::locate(tool, bundle, extras), std::nullopt);
    auto last = makeTool(onPath, tool);
    EXPECT_EQ(VaelBinaryLocator::locate(tool, bundle, extras), last);
    makeTool(extraA, tool, false);  // present but not executable: skipped
    auto b = makeTool(extraB, tool);
    EXPECT_EQ(VaelBinaryLocator::locate(tool, bundle, extras), b);
    auto plain = makeTool(*bundle.resourceFolder, tool);
    EXPECT_EQ(VaelBinaryLocator::locate(tool, bundle, extras), plain);
    auto inBin = makeTool(*bundle.resourceFolder / "bin", tool);
    EXPECT_EQ(VaelBinaryLocator::locate(tool, bundle, extras), inBin);
    std::filesystem::create_directories(dir / "folder" / tool);  // a folder is no tool
    // Folders usually carry execute permission, so a permission test alone would accept this one;
    // the search has to go on to PATH.
    EXPECT_EQ(VaelBinaryLocator::locate(tool, VaelBundle{}, {(dir / "folder").string()}), last);
}

TEST_F(BinaryLocatorTest, FixedFoldersComeBeforePath) {
    const auto onPath = dir / "on-path";
    // This decoy on PATH would be the result if PATH were searched first.
    makeTool(onPath, "sh");
    test::ScopedEnv path("PATH", onPath.string());
    // Which fixed folder holds sh differs between machines, so the expected path is worked out
    // here in the same order as the search.
    std::optional<std::filesystem::path> expected;
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) {
        if (::access((std::string(folder) + "/sh").c_str(), X_OK) == 0) {
            expected = std::filesystem::path(folder) / "sh";
            break;
        }
    }
    ASSERT_TRUE(expected);
    EXPECT_EQ(VaelBinaryLocator::locate("sh", VaelBundle{}), expected);
}

TEST_F(BinaryLocatorTest, OnlyAbsolutePathEntriesAndPlainNamesCount) {
    // With dir as the current directory, each of ".", "relative" and the empty entries, which by
    // Unix custom mean the current directory, would lead to one of these two tools if it were
    // followed.
    makeTool(dir / "relative", tool);
    makeTool(dir.path(), tool);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        test::ScopedEnv path("PATH", ".:relative::");
        EXPECT_EQ(VaelBinaryLocator::locate(tool, VaelBundle{}), std::nullopt);
    }
    std::filesystem::current_path(previous);

    // A relative entry is skipped without ending the search, so the absolute one after it still
    // counts.
    test::ScopedEnv path("PATH", "relative:" + (dir / "relative").string());
    EXPECT_EQ(VaelBinaryLocator::locate(tool, VaelBundle{}), dir / "relative" / tool);

    // Names with a path part are refused even where joining would hit a real file: dir /
    // "relative/..." exists, and joining an absolute path simply yields that path.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../" + tool, (dir / "relative" / tool).string(), "relative/" + tool}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(VaelBinaryLocator::locate(name, VaelBundle{}, {dir.path().string()}), std::nullopt);
    }
}

}  // namespace
}  // namespace vael

namespace vael {

TEST(ProcessCancellation, CancellingStopsWhatWasGivenItsToken) {
    VaelProcessCancellation cancellation;
    bool stopped = false;
    // Stop callbacks run on the requesting thread before the request returns, so a plain bool is
    // enough and can be checked right after cancel().
    std::stop_callback onStop(cancellation.token(), [&] { stopped = true; });
    EXPECT_FALSE(cancellation.isCancelled());
    cancellation.cancel();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(cancellation.isCancelled());
    EXPECT_TRUE(cancellation.token().stop_requested());
}

}  // namespace vael

/*
 * Holds a conversation with a long-lived child: lines are written to its input and read back one
 * at a time until it ends. Closing the input lets a child such as cat finish, after which
 * readLine() returns nullopt and finish() gives the exit code. A stop request during a read or
 * write throws and also ends the child, so the session is over.
 */
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "VaelKit/Process/VaelProcessSession.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vael {
namespace {

TEST(ProcessSession, LinesGoBothWaysUntilTheInputCloses) {
    VaelProcessSession session("/bin/cat", {});
    ASSERT_TRUE(session.write("one\n\ntwo\n"));
    EXPECT_EQ(session.readLine(), "one");
    // A blank line is an empty string; only the end of the output is nullopt.
    EXPECT_EQ(session.readLine(), "");
    EXPECT_EQ(session.readLine(), "two");
    // Larger than a pipe holds in either direction: the session reads while it writes.
    const std::string big(1 << 20, 'x');
    ASSERT_TRUE(session.write(big + "\nlast, without a line break"));
    // The last line has no line break, so only the end of the output, brought on by this close,
    // completes it.
    session.closeInput();
    EXPECT_EQ(session.readLine(), big);
    EXPECT_EQ(session.readLine(), "last, without a line break");
    EXPECT_EQ(session.readLine(), std::nullopt);
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(session.hasExited());
}

TEST(ProcessSession, AnEndedChildReportsItsExitAndMessage) {
    VaelProcessSession session("/bin/sh", {"-c", "read line; echo \"got $line\"; echo 'it broke' >&2; exit 3"});
    ASSERT_TRUE(session.write("request\n"));
    EXPECT_EQ(session.readLine(), "got request");
    EXPECT_EQ(session.readLine(), std::nullopt);
    // Writing to a child that has gone fails (and does not raise SIGPIPE in this process).
    EXPECT_FALSE(session.write(std::string(1 << 20, 'x')));
    EXPECT_EQ(session.finish(), 3);
    EXPECT_EQ(session.stderrText(), "it broke\n");
    session.clearStderr();
    EXPECT_EQ(session.stderrText(), "");
}

TEST(ProcessSession, AStopRequestEndsTheChild) {
    {
        // exec replaces the shell, so the sleep is itself the child that has to be ended.
        VaelProcessSession session("/bin/sh", {"-c", "echo ready; exec sleep 1000"});
        EXPECT_EQ(session.readLine(), "ready");
        std::stop_source source;
        std::jthread stopper([&] { source.request_stop(); });
        try {
            session.readLine(source.get_token());
            ADD_FAILURE() << "read past the stop request";
        } catch (const VaelProcessError& e) {
            EXPECT_EQ(e.kind(), VaelProcessError::Kind::cancelled);
        }
        EXPECT_TRUE(session.hasExited());
    }
    // Already stopped: nothing is written.
    VaelProcessSession session("/bin/cat", {});
    // Even a stop requested before the write ends the child, not just the call.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(session.write("never\n", stopped.get_token()), VaelProcessError);
    EXPECT_TRUE(session.hasExited());
}

}  // namespace
}  // namespace vael

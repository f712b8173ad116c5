/*
 * Checks that tasks posted from other threads run on the GUI thread, in order, no earlier than
 * asked, and not at all once the executor is destroyed.
 */
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vael {
namespace {

using namespace std::chrono_literals;

// Runs the GUI thread's event loop until `done` holds or five seconds pass.
bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked again after the loop, so a condition met in the last round still counts.
    return done();
}

TEST(QtMainExecutor, RunsTasksFromAnyThreadOnTheGuiThreadInPostOrder) {
    VaelQtMainExecutor executor;
    std::vector<int> ran;
    bool allOnGuiThread = true;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            executor.post([&, i] {
                // The flag and the vector need no lock as long as the tasks run on the GUI thread,
                // which is the thread that reads them.
                allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
                ran.push_back(i);
            });
    });
    // Joining first means all 100 tasks are posted before the event loop turns, so the vector must
    // still be empty.
    poster.join();
    EXPECT_TRUE(ran.empty());  // nothing runs before the event loop does
    ASSERT_TRUE(spinUntil([&] { return ran.size() == 100; }));
    EXPECT_TRUE(allOnGuiThread);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
}

TEST(QtMainExecutor, DelaysTasksPostedFromAnotherThread) {
    VaelQtMainExecutor executor;
    bool ran = false;
    QElapsedTimer timer;
    timer.start();
    std::thread([&] { executor.postAfter(120ms, [&] { ran = true; }); }).join();
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    EXPECT_GE(timer.elapsed(), 120);
}

TEST(QtMainExecutor, DropsTasksOnceItIsGone) {
    bool ran = false;
    {
        VaelQtMainExecutor executor;
        executor.post([&] { ran = true; });
    }
    bool marker = false;
    // Gives the loop something to finish: without the marker the test could end before a leftover
    // task had a chance to run.
    QTimer::singleShot(0, [&] { marker = true; });
    ASSERT_TRUE(spinUntil([&] { return marker; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vael

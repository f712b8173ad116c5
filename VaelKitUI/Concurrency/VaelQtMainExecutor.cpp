/*
 * Queues tasks to a receiver object on the GUI thread, and delays them with timers started there.
 * Tasks share a flag with the executor that its destructor clears, so they can outlive it without
 * running.
 */
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace vael {

VaelQtMainExecutor::VaelQtMainExecutor() : receiver_(new QObject(QCoreApplication::instance())) {}

VaelQtMainExecutor::~VaelQtMainExecutor() {
    *alive_ = false;
    // Safe from any thread.
    if (receiver_) receiver_->deleteLater();
}

void VaelQtMainExecutor::post(Task task) {
    QMetaObject::invokeMethod(
        receiver_.data(),
        [alive = alive_, task = std::move(task)] {
            // Checked when the task's turn comes, since the executor may have gone since it was
            // posted.
            if (*alive) task();
        },
        Qt::QueuedConnection);
}

void VaelQtMainExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
    // Rounded up so a task is not early: 1.2 ms waits 2 ms. Negative delays become zero.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds::zero()));
    // The timer is started on the GUI thread, whose event loop fires it.
    post([receiver = receiver_, alive = alive_, wait, task = std::move(task)] {
        if (!receiver) return;
        QTimer::singleShot(wait, receiver.data(), [alive, task] {
            if (*alive) task();
        });
    });
}

}  // namespace vael

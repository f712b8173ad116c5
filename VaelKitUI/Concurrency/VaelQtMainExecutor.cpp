#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vael {

VaelQtMainExecutor::VaelQtMainExecutor() : receiver_(new QObject(QCoreApplication::instance())) {}

VaelQtMainExecutor::~VaelQtMainExecutor() { delete receiver_.data(); }

void VaelQtMainExecutor::post(Task task) {
    QMetaObject::invokeMethod(receiver_.data(), std::move(task), Qt::QueuedConnection);
}

void VaelQtMainExecutor::postAfter(std::chrono::nanoseconds delay, Task task) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds::zero()));
    // The timer starts on the GUI thread, whose event loop is the one that fires it.
    QPointer<QObject> receiver = receiver_;
    post([receiver, wait, task = std::move(task)]() mutable {
        if (receiver) QTimer::singleShot(wait, receiver.data(), std::move(task));
    });
}

}  // namespace vael

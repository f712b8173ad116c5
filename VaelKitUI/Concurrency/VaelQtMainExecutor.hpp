#pragma once
// The main executor of a Qt program: tasks run on the GUI thread's event loop, in the order they
// were posted. Tasks still queued when the executor goes are dropped.

#include "VaelKit/Concurrency/VaelMainExecutor.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

namespace vael {

class VaelQtMainExecutor final : public VaelMainExecutor {
public:
    // Needs the QCoreApplication to exist; call it on the GUI thread.
    VaelQtMainExecutor();
    ~VaelQtMainExecutor() override;

    void post(Task task) override;
    void postAfter(std::chrono::nanoseconds delay, Task task) override;

private:
    // Lives on the GUI thread; queued calls to it run there.
    QPointer<QObject> receiver_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace vael

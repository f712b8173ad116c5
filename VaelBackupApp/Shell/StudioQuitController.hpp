#pragma once
// The one way the program ends. The menu's Quit and its shortcut (they ask the application to quit,
// which arrives here as its Quit event, answered once the menu's handler has returned), the tray's
// Quit, SIGTERM and SIGINT (through a self-pipe into the event loop) and logind's
// PrepareForShutdown all ask the view model whether the program may go now;
// a user's request follows the close policy, the system's cannot wait for an answer and stops the
// running operation first. Once the answer is yes, `tearDown` releases what launching installed
// and the event loop ends.
//
// While an operation runs, the program holds a logind delay inhibitor for shutdown and sleep, so
// a shutdown waits (up to logind's limit) until the stopped operation has recorded its end.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QObject>

#include <functional>
#include <memory>

class QSessionManager;
class QSocketNotifier;

namespace vael {

class StudioQuitController : public QObject {
    Q_OBJECT
public:
    // `hideWindow` keeps the program running in the tray; `tearDown` runs once, before the loop ends.
    StudioQuitController(BackupStudioViewModel& viewModel, std::function<void()> hideWindow,
                         std::function<void()> tearDown, QObject* parent = nullptr);
    ~StudioQuitController() override;

    void requestQuit(BackupStudioViewModel::TerminationRequest request);
    bool isQuitPending() const { return pending_; }
    bool holdsInhibitor() const { return inhibitor_ >= 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void prepareForShutdown(bool starting);

private:
    void quitNow();
    void followOperation();
    void releaseInhibitor();

    BackupStudioViewModel& viewModel_;
    std::function<void()> hideWindow_;
    std::function<void()> tearDown_;
    StudioObservation observation_;
    QSocketNotifier* signals_ = nullptr;
    int inhibitor_ = -1;
    bool pending_ = false;
    bool asking_ = false;
    bool quitting_ = false;
};

}  // namespace vael

#pragma once
// The running desktop program: one view model, its window, its tray item and the triggers that
// start runs by themselves (the coarse scheduler timer, waking from sleep, a drive being mounted).

#include "VaelBackupApp/Studio/PlanBadges.hpp"

#include <QObject>
#include <QStringList>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace vael {

class BackupStudioViewModel;
class ContinuousFSEventsWatcher;
class VaelGlobalHotkeyManager;
class MainStudioWindow;
class SleepWakeWatcher;
class StatusItemController;
class StudioWindowController;
class StudioQuitController;
class StudioSuiteBridge;
class VaelAppMenuController;
class VaelMainExecutor;
class VersionHistorySheetPresenter;
class SnapshotFilePreviewPresenter;

class BackupStudioApplication : public QObject {
    Q_OBJECT
public:
    // How often the scheduler looks for plans that are due.
    static constexpr int schedulerIntervalMs = 60'000;
    // A continuous plan runs again at the earliest this long after its last change-triggered run,
    // as its page and its editor say.
    static constexpr double continuousCooldownSeconds = double(continuousRunCooldown.count());

    BackupStudioApplication();
    ~BackupStudioApplication() override;

    BackupStudioViewModel& viewModel() { return *viewModel_; }
    // The studio window, built on first use.
    MainStudioWindow& window();
    StudioWindowController& windowController() { return *windowController_; }

    // Loads what the studio shows, starts the triggers and shows the window unless the settings
    // start the program in the tray only.
    void start();
    // Brings the window forward (a second launch, the tray).
    void openStudio();
    // URLs and paths given to this launch or to a later one. A path of an existing file or folder
    // opens the plan editor on a new plan backing it up; a "vaelbackup" URL command shows the
    // studio; anything else (a URL that does not parse, a missing path) is dropped.
    void openArguments(const QStringList& arguments);
    // Releases what start() installed: after it no trigger starts a run. Safe to call twice.
    void tearDown();
    StudioQuitController* quitController() const { return quit_.get(); }

private:
    void watchMounts();
    void watchSources();
    void registerHotkey();

    std::shared_ptr<VaelMainExecutor> executor_;
    std::unique_ptr<BackupStudioViewModel> viewModel_;
    std::unique_ptr<StudioWindowController> windowController_;
    std::unique_ptr<StatusItemController> statusItem_;
    std::unique_ptr<ContinuousFSEventsWatcher> sourceWatcher_;
    std::unique_ptr<VaelGlobalHotkeyManager> hotkeys_;
    std::unique_ptr<VaelAppMenuController> menu_;
    std::unique_ptr<StudioSuiteBridge> suite_;
    std::unique_ptr<StudioQuitController> quit_;
    std::unique_ptr<VersionHistorySheetPresenter> versionHistory_;
    std::unique_ptr<SnapshotFilePreviewPresenter> filePreview_;
    QTimer* scheduler_ = nullptr;
    SleepWakeWatcher* sleepWatcher_ = nullptr;
    QSocketNotifier* mounts_ = nullptr;
    int mountsFile_ = -1;
};

}  // namespace vael

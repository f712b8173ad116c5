#include "VaelBackupApp/Shell/BackupStudioApplication.hpp"

#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Shell/DesktopServices.hpp"
#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"
#include "VaelBackupApp/Shell/StatusItemController.hpp"
#include "VaelBackupApp/Shell/StudioWindowController.hpp"
#include "VaelBackupApp/Shell/StudioMainMenu.hpp"
#include "VaelBackupApp/Shell/StudioQuitController.hpp"
#include "VaelBackupApp/Shell/StudioSuiteBridge.hpp"
#include "VaelBackupApp/Shell/TimeTravelWiring.hpp"
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewPresenter.hpp"
#include "VaelBackupApp/Screens/SettingsAndLogsView.hpp"
#include "VaelBackupApp/Screens/Plans/PlansTabView.hpp"
#include "VaelBackupApp/Screens/Dashboard/DashboardOverviewView.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRestoreView.hpp"
#include "VaelBackupApp/Screens/Drives/ExternalDrivesView.hpp"
#include "VaelBackupApp/Screens/Vault/VerifyAndPruneView.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Operations/ContinuousFSEventsWatcher.hpp"
#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"

#include "VaelBackupCore/Plans/BackupURLCommand.hpp"

#include <QDBusConnection>
#include <QFileInfo>
#include <QUrl>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace vael {

BackupStudioApplication::BackupStudioApplication() : executor_(std::make_shared<VaelQtMainExecutor>()) {
    VaelMainExecutor::install(executor_);
    BackupStudioServices services;
    services.mainExecutor = executor_;
    services.dialogs = std::make_shared<QtStudioDialogs>([this]() -> QWidget* { return windowController_->window(); });
    services.postNotification = [](const StudioNotification& notification) {
        postDesktopNotification(notification.title, notification.body, notification.urgent);
    };
    services.isWindowShown = [this] {
        const MainStudioWindow* window = windowController_ ? windowController_->window() : nullptr;
        return window && window->isVisible() && !window->isMinimized();
    };
    services.computerName = [] { return desktopComputerName(); };
    services.publishLiveTile = [this](const VaelLiveActivityTile& tile) {
        if (suite_) suite_->publish(tile);
    };
    viewModel_ = std::make_unique<BackupStudioViewModel>(std::move(services));
    windowController_ = std::make_unique<StudioWindowController>(*viewModel_, platform::UserDefaults::standard());
    viewModel_->onOpenStudioRequested = [this] { openStudio(); };
}

BackupStudioApplication::~BackupStudioApplication() {
    quit_.reset();
    tearDown();
    menu_.reset();
    versionHistory_.reset();
    filePreview_.reset();
    if (mountsFile_ >= 0) ::close(mountsFile_);
    // The watcher's triggers post to the view model, so the watcher stops first.
    sourceWatcher_.reset();
    hotkeys_.reset();
    statusItem_.reset();
    windowController_.reset();
    viewModel_.reset();
    VaelMainExecutor::install(nullptr);
}

void BackupStudioApplication::start() {
    viewModel_->logger()->log(
        VaelLogLevel::info, "lifecycle",
        "VaelBackup " + VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100").detailedDisplay() + " launched");
    if (StatusItemController::isAvailable()) {
        statusItem_ = std::make_unique<StatusItemController>(*viewModel_);
    }
    windowController_->setHidesOnClose(statusItem_ != nullptr);
    // Without a taskbar entry the program is reached through its tray item, so the window leaves the
    // taskbar only where there is a tray.
    windowController_->setSkipsTaskbar(viewModel_->settings().hideDockIcon && statusItem_);
    viewModel_->onHideDockIconChanged = [this](bool hidden) {
        windowController_->setSkipsTaskbar(hidden && statusItem_);
    };
    menu_ = makeStudioMainMenu(*viewModel_, [this] { openStudio(); });
    // The window is built on first use; it gets the main menu, the settings screen and the
    // Time-Travel screen with its operations then.
    windowController_->onWindowBuilt = [this](MainStudioWindow& window) {
        window.setMainMenu(menu_->mainMenu());
        window.setTabScreen(BackupStudioTab::settings, new SettingsAndLogsView(*viewModel_));
        window.setTabScreen(BackupStudioTab::plans, new PlansWorkspaceView(*viewModel_));
        window.setTabScreen(BackupStudioTab::dashboard, new DashboardOverviewView(*viewModel_));
        window.setTabScreen(BackupStudioTab::timeTravel,
                            new TimeTravelRestoreView(*viewModel_, makeTimeTravelActions(*viewModel_)));
        window.setTabScreen(BackupStudioTab::drives, new ExternalDrivesView(*viewModel_));
        window.setTabScreen(BackupStudioTab::verifyAndPrune, new VerifyAndPruneView(*viewModel_));
    };
    // The version-history sheet opens over the window whenever the view model holds a file's revisions.
    versionHistory_ = std::make_unique<VersionHistorySheetPresenter>(
        *viewModel_, [this]() -> QWidget* { return windowController_->window(); });
    // The file-preview sheet opens over the window whenever the view model holds a previewed file.
    filePreview_ = std::make_unique<SnapshotFilePreviewPresenter>(
        *viewModel_, [this]() -> QWidget* { return windowController_->window(); });
    if (MainStudioWindow* built = windowController_->window()) windowController_->onWindowBuilt(*built);
    suite_ = std::make_unique<StudioSuiteBridge>(*viewModel_, [this] { openStudio(); });
    quit_ = std::make_unique<StudioQuitController>(
        *viewModel_,
        [this] {
            if (MainStudioWindow* window = windowController_->window()) window->hide();
        },
        [this] { tearDown(); });
    if (statusItem_)
        statusItem_->setMenuActions([this] { openStudio(); },
                                    [this] { quit_->requestQuit(BackupStudioViewModel::TerminationRequest::user); });
    viewModel_->initialLoad();
    // The command-line program and an editor share the plans, the history and the vaults' locks.
    viewModel_->followOtherPrograms();

    scheduler_ = new QTimer(this);
    scheduler_->setInterval(schedulerIntervalMs);
    scheduler_->setTimerType(Qt::VeryCoarseTimer);
    connect(scheduler_, &QTimer::timeout, this, [this] { viewModel_->checkScheduledDuePlans(); });
    scheduler_->start();

    // Plans that fell due while the machine slept run on waking.
    sleepWatcher_ = new SleepWakeWatcher(QDBusConnection::systemBus(), [this] { viewModel_->checkScheduledDuePlans(); }, this);
    watchMounts();
    watchSources();
    registerHotkey();

    // A damaged plans file is said at once, over the window when there is one.
    if (viewModel_->damagedPlansFile()) {
        openStudio();
        QTimer::singleShot(0, this, [this] { viewModel_->askAboutDamagedPlansFile(); });
    } else if (!viewModel_->settings().startInMenuBarOnly || !statusItem_) {
        openStudio();
    }
}

MainStudioWindow& BackupStudioApplication::window() { return windowController_->ensureWindow(); }

void BackupStudioApplication::openStudio() { windowController_->show(); }

void BackupStudioApplication::openArguments(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (const auto command = BackupURLCommand::parse(argument.toStdString())) {
            openStudio();
            viewModel_->handleURLCommand(*command, argument.toStdString());
            continue;
        }
        const QUrl url(argument);
        QString path;
        if (url.isLocalFile())
            path = url.toLocalFile();
        else if (url.scheme().isEmpty())
            path = QFileInfo(argument).absoluteFilePath();
        if (path.isEmpty() || !QFileInfo::exists(path)) continue;
        openStudio();
        viewModel_->setActiveTab(BackupStudioTab::plans);
        viewModel_->beginCreatingNewPlan(path.toStdString(), std::nullopt);
    }
}

void BackupStudioApplication::tearDown() {
    // The watcher's triggers post to the view model, so it stops first.
    sourceWatcher_.reset();
    if (scheduler_) scheduler_->stop();
    if (hotkeys_) hotkeys_->unregisterAll();
    if (suite_) suite_->tearDown();
    if (mounts_) mounts_->setEnabled(false);
    delete sleepWatcher_;
    sleepWatcher_ = nullptr;
    // Off the tray, not destroyed: the quit may come from inside the item's own menu.
    if (statusItem_) statusItem_->tearDown();
}

void BackupStudioApplication::watchMounts() {
    // The kernel marks the mount table readable with an exceptional condition whenever a file
    // system is mounted or unmounted, udisks2's mounts among them.
    mountsFile_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountsFile_ < 0) return;
    mounts_ = new QSocketNotifier(mountsFile_, QSocketNotifier::Exception, this);
    connect(mounts_, &QSocketNotifier::activated, this, [this] {
        // Reading to the end re-arms the notification.
        char buffer[4096];
        ::lseek(mountsFile_, 0, SEEK_SET);
        while (::read(mountsFile_, buffer, sizeof buffer) > 0) {
        }
        viewModel_->handleExternalDriveMounted();
    });
}

}  // namespace vael

namespace vael {

void BackupStudioApplication::watchSources() {
    sourceWatcher_ = std::make_unique<ContinuousFSEventsWatcher>(
        continuousCooldownSeconds, [executor = executor_, this](const Uuid& planID) {
            // On the watcher's thread; the watcher stops before the view model goes.
            executor->post([this, planID] { viewModel_->runContinuousBackupIfAllowed(planID); });
        });
    viewModel_->onPlansUpdated = [this](const std::vector<BackupPlan>& plans) {
        if (sourceWatcher_) sourceWatcher_->configure(plans);
    };
    sourceWatcher_->configure(viewModel_->plans());
}

void BackupStudioApplication::registerHotkey() {
    hotkeys_ = std::make_unique<VaelGlobalHotkeyManager>();
    // Control-Option-Shift-B: B of the ANSI layout with Control, Option (Alt here) and Shift.
    hotkeys_->registerHotkey(VaelHotkeyDescriptor{11, 0x1A00}, [this] { openStudio(); });
    if (hotkeys_->fileDescriptor() < 0) return;
    auto* presses = new QSocketNotifier(hotkeys_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(presses, &QSocketNotifier::activated, this, [this] { hotkeys_->processEvents(); });
}

}  // namespace vael

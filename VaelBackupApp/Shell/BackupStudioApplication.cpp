#include "VaelBackupApp/Shell/BackupStudioApplication.hpp"

#include "VaelBackupApp/Screens/MainStudioWindow.hpp"
#include "VaelBackupApp/Shell/DesktopServices.hpp"
#include "VaelBackupApp/Shell/QtStudioDialogs.hpp"
#include "VaelBackupApp/Shell/StatusItemController.hpp"
#include "VaelBackupApp/Shell/StudioMainMenu.hpp"
#include "VaelBackupApp/Shell/StudioQuitController.hpp"
#include "VaelBackupApp/Shell/StudioSuiteBridge.hpp"
#include "VaelBackupApp/Screens/SettingsAndLogsView.hpp"
#include "VaelKitUI/Menu/VaelAppMenuController.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Operations/ContinuousFSEventsWatcher.hpp"
#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"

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
    services.dialogs = std::make_shared<QtStudioDialogs>([this]() -> QWidget* { return window_.get(); });
    services.postNotification = postDesktopNotification;
    services.computerName = desktopComputerName;
    services.publishLiveTile = [this](const VaelLiveActivityTile& tile) {
        if (suite_) suite_->publish(tile);
    };
    viewModel_ = std::make_unique<BackupStudioViewModel>(std::move(services));
    window_ = std::make_unique<MainStudioWindow>(*viewModel_);
    viewModel_->onOpenStudioRequested = [this] { openStudio(); };
}

BackupStudioApplication::~BackupStudioApplication() {
    quit_.reset();
    tearDown();
    menu_.reset();
    if (mountsFile_ >= 0) ::close(mountsFile_);
    // The watcher's triggers post to the view model, so the watcher stops first.
    sourceWatcher_.reset();
    hotkeys_.reset();
    statusItem_.reset();
    window_.reset();
    viewModel_.reset();
    VaelMainExecutor::install(nullptr);
}

void BackupStudioApplication::start() {
    if (StatusItemController::isAvailable()) {
        statusItem_ = std::make_unique<StatusItemController>(*viewModel_);
    }
    window_->setHidesOnClose(statusItem_ != nullptr);
    menu_ = makeStudioMainMenu(*viewModel_, [this] { openStudio(); });
    window_->setMainMenu(menu_->mainMenu());
    window_->setTabScreen(BackupStudioTab::settings, new SettingsAndLogsView(*viewModel_));
    suite_ = std::make_unique<StudioSuiteBridge>(*viewModel_, [this] { openStudio(); });
    quit_ = std::make_unique<StudioQuitController>(
        *viewModel_, [this] { window_->hide(); }, [this] { tearDown(); });
    if (statusItem_)
        statusItem_->setMenuActions([this] { openStudio(); },
                                    [this] { quit_->requestQuit(BackupStudioViewModel::TerminationRequest::user); });
    viewModel_->initialLoad();

    scheduler_ = new QTimer(this);
    scheduler_->setInterval(schedulerIntervalMs);
    scheduler_->setTimerType(Qt::VeryCoarseTimer);
    connect(scheduler_, &QTimer::timeout, this, [this] { viewModel_->checkScheduledDuePlans(); });
    scheduler_->start();

    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(prepareForSleep(bool)));
    watchMounts();
    watchSources();
    registerHotkey();

    if (!viewModel_->settings().startInMenuBarOnly || !statusItem_) openStudio();
}

void BackupStudioApplication::openStudio() {
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void BackupStudioApplication::openArguments(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (const auto command = BackupURLCommand::parse(argument.toStdString())) {
            openStudio();
            viewModel_->handleURLCommand(*command);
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
    QDBusConnection::systemBus().disconnect("org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                            SLOT(prepareForSleep(bool)));
    statusItem_.reset();
}

void BackupStudioApplication::prepareForSleep(bool sleeping) {
    // Plans that fell due while the machine slept run on waking.
    if (!sleeping) viewModel_->checkScheduledDuePlans();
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

/*
 * Connects the view model to the suite's shared buses. The constructor sets up the presence and
 * forwards commands and data-changed notices to the view model, publish() sends tiles the other
 * way, and tearDown() undoes it all. The listeners keep a plain pointer to the view model, so it
 * must live at least until the teardown.
 */
#include "VaelBackupApp/Shell/StudioSuiteBridge.hpp"

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Suite/Telemetry/VaelSuiteTelemetryBus.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKit/Suite/VaelSuitePresence.hpp"

namespace vael {

StudioSuiteBridge::StudioSuiteBridge(BackupStudioViewModel& viewModel, std::function<void()> openStudio) {
    presence_ = std::make_unique<VaelSuitePresence>(VaelSuiteApp::vaelBackup, openStudio);
    BackupStudioViewModel* vm = &viewModel;
    suiteCommandObserver_ = VaelSuiteCommandBus::shared().startListening(
        VaelSuiteApp::vaelBackup, [vm](const VaelSuiteCommandEnvelope& envelope) { vm->handleSuiteCommand(envelope); });
    dataChangedObserver_ = VaelSuiteCommandBus::shared().observeDataChanged(
        VaelSuiteApp::vaelBackup, [vm] { vm->refreshDrivesAndSnapshots(); });
}

StudioSuiteBridge::~StudioSuiteBridge() { tearDown(); }

void StudioSuiteBridge::publish(const VaelLiveActivityTile& tile) {
    if (presence_) VaelSuiteTelemetryBus::shared().publishLiveTile(tile, true);
}

void StudioSuiteBridge::tearDown() {
    suiteCommandObserver_.reset();
    dataChangedObserver_.reset();
    // An empty presence_ marks the bridge as torn down, so the destructor's call after an explicit
    // tearDown() does not clear the tile again.
    if (!presence_) return;
    presence_.reset();
    VaelSuiteTelemetryBus::shared().clearLiveTile(VaelSuiteApp::vaelBackup);
}

bool StudioSuiteBridge::ownsBusName() const { return presence_ && presence_->ownsName(); }

}  // namespace vael

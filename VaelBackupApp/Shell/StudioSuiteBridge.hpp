#pragma once
// This program in the suite: it owns "com.zantheron.vaelbackup" on the session bus (Activate
// shows the studio), takes the suite's commands for it and its data-changed notices, and
// publishes its live tile. `tearDown` removes all of it, the tile file included.

#include "VaelKit/Suite/VaelDistributedNotificationCenter.hpp"

#include <functional>
#include <memory>

namespace vael {

class BackupStudioViewModel;
class VaelSuitePresence;
struct VaelLiveActivityTile;

class StudioSuiteBridge {
public:
    StudioSuiteBridge(BackupStudioViewModel& viewModel, std::function<void()> openStudio);
    ~StudioSuiteBridge();

    // What the view model's tile callback calls; nothing once torn down, so a run ending after
    // the teardown leaves no tile behind.
    void publish(const VaelLiveActivityTile& tile);
    void tearDown();
    bool ownsBusName() const;

private:
    std::unique_ptr<VaelSuitePresence> presence_;
    VaelDistributedObserverToken suiteCommandObserver_;
    VaelDistributedObserverToken dataChangedObserver_;
};

}  // namespace vael

#pragma once
// The drives tab: the external volumes that can take a backup (capacity, file system, bus, and
// the Bind, Locks and Eject buttons), the processes holding files open on the volume last
// inspected, the SMART health of every NVMe drive, and the startup disk's local snapshots. It
// keeps no state: every change of the view model rebuilds what changed from DrivesTabState, and
// every button calls a view-model operation.

#include "VaelBackupApp/Studio/DrivesTabState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QScrollArea>

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class VaelButton;
class VaelSuiteCapsuleLabel;
class VaelSuiteProgressBar;
class VaelSuiteTextView;

class ExternalDrivesView : public QScrollArea {
    Q_OBJECT
public:
    explicit ExternalDrivesView(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~ExternalDrivesView() override;

    void refresh();

    // The parts as built for the state shown now; a rebuild replaces them.
    struct VolumeCard {
        QWidget* card = nullptr;
        QLabel* icon = nullptr;
        QLabel* name = nullptr;
        VaelSuiteCapsuleLabel* fileSystemBadge = nullptr;
        QLabel* busLabel = nullptr;
        QLabel* readOnlyNTFSBadge = nullptr;  // null unless shown
        QLabel* capacity = nullptr;
        VaelSuiteProgressBar* usage = nullptr;
        VaelButton* bind = nullptr;  // each button null unless shown
        VaelButton* locks = nullptr;
        VaelButton* eject = nullptr;
    };
    struct LockRow {
        QWidget* row = nullptr;
        QLabel* processName = nullptr;
        QLabel* pid = nullptr;
        VaelSuiteTextView* lockedPath = nullptr;
        VaelButton* release = nullptr;  // null for a protected process
    };
    struct SmartCard {
        QWidget* card = nullptr;
        QLabel* modelName = nullptr;
        QLabel* detail = nullptr;
        QLabel* score = nullptr;
    };

    const DrivesTabState& shownState() const { return shown_; }
    QLabel* headerTitle() const { return headerTitle_; }
    VaelButton* rescanButton() const { return rescan_; }
    QLabel* volumesTitle() const { return volumesTitle_; }
    const std::vector<VolumeCard>& volumeCards() const { return volumeCards_; }
    QLabel* emptyVolumesText() const { return emptyVolumes_; }
    QWidget* locksCard() const { return locksCard_; }
    QLabel* locksTitle() const { return locksTitle_; }
    VaelButton* dismissButton() const { return dismiss_; }
    const std::vector<LockRow>& lockRows() const { return lockRows_; }
    QLabel* smartTitle() const { return smartTitle_; }
    const std::vector<SmartCard>& smartCards() const { return smartCards_; }
    QLabel* emptySmartText() const { return emptySmart_; }
    QLabel* snapshotsTitle() const { return snapshotsTitle_; }
    VaelButton* createSnapshotButton() const { return createSnapshot_; }
    VaelButton* openInSiblingButton() const { return openInSibling_; }
    const std::vector<QLabel*>& snapshotLines() const { return snapshotLines_; }
    QLabel* emptySnapshotsText() const { return emptySnapshots_; }
    QLabel* snapshotsUnavailableText() const { return snapshotsUnavailable_; }

private:
    void rebuild();
    QWidget* buildHeader();
    QWidget* buildVolumes();
    QWidget* buildVolumeCard(const DrivesVolumeCardState& state);
    QWidget* buildLocks(const DrivesLocksCardState& state);
    QWidget* buildSmart();
    QWidget* buildSnapshots();

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    std::optional<DrivesTabState> built_;
    DrivesTabState shown_;
    QWidget* page_;
    QVBoxLayout* stack_;

    QLabel* headerTitle_ = nullptr;
    VaelButton* rescan_ = nullptr;
    QLabel* volumesTitle_ = nullptr;
    std::vector<VolumeCard> volumeCards_;
    QLabel* emptyVolumes_ = nullptr;
    QWidget* locksCard_ = nullptr;
    QLabel* locksTitle_ = nullptr;
    VaelButton* dismiss_ = nullptr;
    std::vector<LockRow> lockRows_;
    QLabel* smartTitle_ = nullptr;
    std::vector<SmartCard> smartCards_;
    QLabel* emptySmart_ = nullptr;
    QLabel* snapshotsTitle_ = nullptr;
    VaelButton* createSnapshot_ = nullptr;
    VaelButton* openInSibling_ = nullptr;
    std::vector<QLabel*> snapshotLines_;
    QLabel* emptySnapshots_ = nullptr;
    QLabel* snapshotsUnavailable_ = nullptr;
};

}  // namespace vael

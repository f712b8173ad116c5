#pragma once
// The Time-Travel tab: the top bar (plan, mode and conflict-policy pickers, the restore buttons),
// the snapshot timeline and the explorer of the selected snapshot (its files folder by folder or
// searched, its differences to a base snapshot, a search across every snapshot of the plan). The
// tab keeps only its browsing state; every operation is the view model's. The timeline's cards and
// the breadcrumbs are kept by snapshot id and by folder and change in place, so the card or crumb
// that was clicked lives through the refresh its click brings.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Studio/TimeTravelState.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

namespace vael {

class BackupStudioViewModel;
class MirrorSafetyNetView;
class TimeTravelRowList;
class VaelButton;

// Operations the tab offers that the program hands in; a button whose operation is missing is
// not shown.
struct TimeTravelActions {
    std::function<void(const std::string& snapshotID, const BackupPlan& plan,
                       const std::vector<std::string>& selectedRelativePaths, RestoreConflictPolicy policy)>
        restoreToOriginalLocation;
    std::function<void(const std::string& snapshotID, const BackupPlan& plan)> togglePinSnapshot;
    std::function<void(const std::string& snapshotID, const BackupPlan& plan)> deleteSingleSnapshot;
    std::function<void(const std::string& relativePath, const BackupPlan& plan)> openFileVersionHistory;
    std::function<void(const BackupFileRecord& record, const BackupPlan& plan)> previewFile;
};

class TimeTravelRestoreView : public QWidget {
    Q_OBJECT
public:
    // The pause between the last keystroke or toggle and the search across snapshots.
    static constexpr int searchDelayMs = 200;

    explicit TimeTravelRestoreView(BackupStudioViewModel& viewModel, TimeTravelActions actions = {},
                                   QWidget* parent = nullptr);
    ~TimeTravelRestoreView() override;

    const TimeTravelUIState& uiState() const { return ui_; }
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:

    // For tests and the program's probes.
    QComboBox* planPicker() const { return planPicker_; }
    const std::vector<VaelButton*>& modeButtons() const { return modeButtons_; }
    QComboBox* conflictPolicyPicker() const { return policyPicker_; }
    VaelButton* originalPathButton() const { return originalPathButton_; }
    VaelButton* restoreButton() const { return restoreButton_; }
    QLabel* timelineTitle() const { return timelineTitle_; }
    VaelButton* reloadButton() const { return reloadButton_; }
    QStackedWidget* timelineStates() const { return timelineStates_; }
    QLabel* timelineError() const { return timelineError_; }
    QLabel* timelineEmpty() const { return timelineEmpty_; }
    // The timeline's row cards, in list order; clicking one chooses its snapshot.
    std::vector<QWidget*> timelineRows() const;
    void chooseTimelineRow(std::size_t index);
    // The selected snapshot's card's buttons; null where not offered.
    VaelButton* pinButton() const;
    VaelButton* deleteButton() const;
    QStackedWidget* explorerStates() const { return explorerStates_; }
    QLabel* explorerEmpty() const { return explorerEmpty_; }
    QLineEdit* searchField() const { return searchField_; }
    QLabel* sizeLine() const { return sizeLine_; }
    QStackedWidget* modeContent() const { return modeContent_; }
    // Files.
    std::vector<VaelButton*> breadcrumbButtons() const;
    TimeTravelRowList* fileList() const { return fileList_; }
    const SnapshotListing& shownListing() const { return listing_; }
    // A click on a listed row: its checkbox, opening a folder, History or Preview.
    enum class FileRowPart { checkbox, open, history, preview };
    void clickFileRow(int row, FileRowPart part);
    // Diff.
    QComboBox* diffBasePicker() const { return diffBasePicker_; }
    const std::vector<QLabel*>& diffPills() const { return diffPills_; }
    QLabel* diffNoDifferences() const { return diffNoDifferences_; }
    TimeTravelRowList* diffList() const { return diffList_; }
    // A click on a listed change opens that file's version history, to compare its versions.
    void clickDiffRow(int row);
    // Search.
    QCheckBox* deletedOnlyToggle() const { return deletedOnly_; }
    QLabel* searchCount() const { return searchCount_; }
    QLabel* searchNoMatch() const { return searchNoMatch_; }
    TimeTravelRowList* searchList() const { return searchList_; }
    enum class SearchRowPart { history, restore };
    void clickSearchRow(int row, SearchRowPart part);
    const std::vector<GlobalVaultSearchHit>& shownHits() const { return hits_; }
    QTimer* searchTimer() const { return searchTimer_; }
    // Shown in place of the timeline and the explorer for a mirror plan.
    MirrorSafetyNetView* safetyNet() const { return safetyNet_; }

private:
    void buildTopBar(QVBoxLayout* root);
    QWidget* buildTimeline();
    QWidget* buildExplorer();
    void refreshTopBar();
    void refreshTimeline();
    void refreshExplorer();
    void refreshFiles();
    void refreshDiff();
    void refreshSearch();
    struct TimelineCard {
        QFrame* card;
        QLabel* time;
        QLabel* pin;
        QLabel* lock;
        QLabel* id;
        QLabel* note;
        QLabel* fileCount;
        QLabel* addedSize;
        QWidget* actions;          // shown on the selected snapshot's card only
        VaelButton* pinButton;     // null without the operation
        VaelButton* deleteButton;  // likewise
        bool isSelected;
    };
    struct Crumb {
        QWidget* crumb;
        VaelButton* button;
    };
    void showTimelineRows();
    TimelineCard makeTimelineCard(const std::string& snapshotID);
    void showBreadcrumbs();
    void chooseSnapshot(const std::string& snapshotID);
    void choosePlan(int index);
    void setMode(TimeTravelExplorerMode mode);
    void scheduleSearch();
    void paintFileRow(int row, QPainter& painter, const QRect& rect) const;
    void clickFileRowAt(int row, const QPoint& inRow, const QSize& size);
    QString fileRowToolTip(int row, const QPoint& inRow, const QSize& size) const;
    const BackupFileRecord* fileRecordAt(int row) const;

    BackupStudioViewModel& viewModel_;
    TimeTravelActions actions_;
    TimeTravelUIState ui_;
    StudioObservation observation_;
    bool refreshing_ = false;

    QComboBox* planPicker_;
    std::vector<VaelButton*> modeButtons_;
    QComboBox* policyPicker_;
    VaelButton* originalPathButton_;
    VaelButton* restoreButton_;
    // The language the restore button was last made as wide as its widest title in.
    std::optional<VaelLanguage> restoreWidthLanguage_;
    QStackedWidget* bodyStates_;
    MirrorSafetyNetView* safetyNet_;

    QLabel* timelineTitle_;
    VaelButton* reloadButton_;
    QStackedWidget* timelineStates_;
    QProgressBar* timelineProgress_;
    QLabel* timelineError_;
    QScrollArea* timelineScroll_;
    QLabel* timelineEmpty_;
    std::optional<VaelKeyedRows<std::string, TimelineCard>> timelineRows_;
    std::string timelineKey_;

    QStackedWidget* explorerStates_;
    QLabel* explorerEmpty_;
    QLineEdit* searchField_;
    QLabel* sizeLine_;
    QStackedWidget* modeContent_;

    std::optional<VaelKeyedRows<std::string, Crumb>> crumbs_;
    std::string crumbKey_;
    QStackedWidget* fileStates_;
    QLabel* manifestStatus_;
    TimeTravelRowList* fileList_;
    SnapshotListingCache listingCache_;
    SnapshotListing listing_;
    std::shared_ptr<const BackupSnapshotManifest> listedManifest_;
    std::string listedPrefix_;
    std::string listedQuery_;

    VaelElidingComboBox* diffBasePicker_;
    std::vector<QLabel*> diffPills_;
    QLabel* diffNoDifferences_;
    TimeTravelRowList* diffList_;
    std::optional<SnapshotDiffSummary> shownDiff_;

    QCheckBox* deletedOnly_;
    QLabel* searchCount_;
    QLabel* searchNoMatch_;
    TimeTravelRowList* searchList_;
    QTimer* searchTimer_;
    std::vector<GlobalVaultSearchHit> hits_;
    std::optional<std::pair<std::string, bool>> searchedFor_;
    ListedSnapshots searchedSnapshots_;
};

}  // namespace vael

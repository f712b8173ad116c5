#pragma once
// The dashboard tab: the health card with its score ring and tips, the full-disk-access banner,
// four metric tiles, the collapsible throughput card, the onboarding card or the quick plan rows,
// and the recent-history card, in one scrolling column. It keeps no state of its own: it shows
// the view model and forwards every action to it. Plan rows say how long ago each plan ran; one
// ticker, every 30 seconds while the tab is shown, keeps those texts current.
//
// Its lists (the tips, the plan rows, the history rows) keep their rows by id and change what
// they show in place: a refresh arrives while a row's button is still handling its click (a run
// finishing, a plan changed from the click itself), and that button must neither go nor lose the
// focus under it.

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class DashboardScoreRing;
class ThroughputSparklineLeafView;
class VaelButton;
namespace dashboard {
class DashboardDisclosureHeader;
class DashboardFittingLabel;
}  // namespace dashboard

class DashboardOverviewView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int relativeDateTickMs = 30'000;

    explicit DashboardOverviewView(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~DashboardOverviewView() override;

    // The clock the plan rows' relative dates are measured against; the system's by default.
    void setNow(std::function<Date()> now);
    // Reads the view model afresh.
    void refresh();

    DashboardScoreRing* scoreRing() const { return ring_; }
    QLabel* heroTitle() const { return heroTitle_; }
    QLabel* snapshotBadge() const { return badge_; }
    std::vector<QLabel*> tipLabels() const;
    VaelButton* addPlanButton() const { return addPlan_; }
    VaelButton* demoVaultButton() const { return demoVault_; }
    QWidget* accessBanner() const { return banner_; }
    struct Tile {
        QLabel* title;
        dashboard::DashboardFittingLabel* value;
        QLabel* subtitle;
    };
    const std::vector<Tile>& tiles() const { return tiles_; }
    dashboard::DashboardDisclosureHeader* throughputHeader() const { return disclosure_; }
    // Only while the throughput card is open.
    ThroughputSparklineLeafView* sparkline() const { return sparkline_; }
    QWidget* onboardingCard() const { return onboarding_; }
    VaelButton* createFirstPlanButton() const { return createFirstPlan_; }
    QWidget* plansSection() const { return plansSection_; }
    struct PlanRow {
        Uuid planID;
        QWidget* card;
        QLabel* destinationSymbol;
        QLabel* name;
        QWidget* encryptionBadge;  // hidden for a plan without encryption
        QLabel* encryptionText;
        QLabel* schedule;
        dashboard::DashboardFittingLabel* detail;
        QWidget* lastRunColumn;  // hidden for a plan that never ran
        QLabel* lastRun;
        QLabel* storedBytes;
        VaelButton* restore;
        VaelButton* run;
    };
    const std::vector<PlanRow>& planRows() const { return planRows_->rows(); }
    VaelButton* csvButton() const { return csv_; }
    VaelButton* jsonButton() const { return json_; }
    VaelButton* clearButton() const { return clear_; }
    QLabel* historyEmptyText() const { return historyEmpty_; }
    struct HistoryRow {
        Uuid recordID;
        QWidget* row;
        QLabel* status;
        QLabel* planName;
        dashboard::DashboardFittingLabel* summary;
        QLabel* duration;
        QLabel* finishedTime;
    };
    const std::vector<HistoryRow>& historyRows() const { return historyRows_->rows(); }
    QTimer* relativeDateTicker() const { return ticker_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHero();
    QWidget* buildBanner();
    QWidget* buildTiles();
    QWidget* buildThroughputCard();
    QWidget* buildOnboarding();
    QWidget* buildHistoryCard();
    void showHero(const DashboardHeroState& state);
    void showThroughput(const DashboardThroughputCardState& state);
    void showPlans(const DashboardPlansState& state);
    void showHistory(const DashboardHistoryState& state);
    PlanRow makePlanRow(const Uuid& planID);
    void fillPlanRow(PlanRow& row, const DashboardPlanRow& state);
    HistoryRow makeHistoryRow(const Uuid& recordID);
    void runPlan(const Uuid& planID);
    void restorePlan(const Uuid& planID);

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    std::function<Date()> now_;
    QTimer* ticker_;
    QVBoxLayout* column_;

    DashboardScoreRing* ring_;
    QLabel* heroTitle_;
    QLabel* badge_;
    struct TipRow {
        QWidget* line;
        QLabel* icon;
        QLabel* text;
    };
    std::optional<VaelKeyedRows<std::size_t, TipRow>> tipRows_;
    VaelButton* addPlan_;
    VaelButton* demoVault_;
    QWidget* banner_;
    QLabel* bannerIcon_;
    QLabel* bannerTitle_;
    QLabel* bannerText_;
    VaelButton* openSettings_;
    std::vector<Tile> tiles_;
    std::vector<QLabel*> tileIcons_;
    dashboard::DashboardDisclosureHeader* disclosure_;
    QVBoxLayout* throughputColumn_;
    ThroughputSparklineLeafView* sparkline_ = nullptr;
    QWidget* onboarding_;
    QLabel* onboardingTitle_;
    QLabel* onboardingText_;
    VaelButton* createFirstPlan_;
    VaelButton* tryDemo_;
    QWidget* plansSection_;
    QLabel* plansHeading_;
    std::optional<VaelKeyedRows<Uuid, PlanRow>> planRows_;
    QLabel* historyHeading_;
    VaelButton* csv_;
    VaelButton* json_;
    VaelButton* clear_;
    QLabel* historyEmpty_;
    std::optional<VaelKeyedRows<Uuid, HistoryRow>> historyRows_;

    std::optional<DashboardHeroState> shownHero_;
    std::optional<DashboardPlansState> shownPlans_;
    std::optional<DashboardHistoryState> shownHistory_;
    std::optional<VaelLanguage> sparklineLanguage_;
};

}  // namespace vael

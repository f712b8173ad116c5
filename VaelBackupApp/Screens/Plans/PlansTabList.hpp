#pragma once
// The plan list column of the Backup Plans tab: the title row with import, export and new-plan
// buttons, then one card per plan in the view model's order (or the empty text). A card shows the
// destination's symbol, the name, the lock of an encrypted plan, the destination summary, the
// schedule and the bytes the last run stored, and the last run as the dashboard's row says it;
// clicking it selects the plan. The cards are kept by
// plan id and show a changed plan in place, so the card that was clicked lives through the refresh
// its click brings.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class VaelButton;

class PlansTabRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlansTabRow(const Uuid& planID, QWidget* parent = nullptr);
    // What the card shows: the plan (of the card's id) in the language, and its last run.
    // `shownName` is the plan's name as the view model shows it; `note` says whose name it looks
    // like, in the tooltip.
    void showPlan(const BackupPlan& plan, const std::string& shownName, const std::optional<std::string>& note,
                  VaelLanguage language, const PlanLastRunLine& lastRun);

    const Uuid& planID() const { return planID_; }
    const QString& symbolName() const { return symbolName_; }
    const QString& name() const { return name_; }
    bool showsLock() const { return showsLock_; }
    const QString& summary() const { return summary_; }
    const QString& schedule() const { return schedule_; }
    const QString& storedBytes() const { return storedBytes_; }
    const QString& lastRun() const { return lastRun_; }
    const VaelColor& lastRunColor() const { return lastRunColor_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont nameFont() const;
    QFont captionFont() const;

    Uuid planID_;
    QString symbolName_;
    QString name_;
    bool showsLock_ = false;
    QString summary_;
    QString schedule_;
    QString storedBytes_;
    QString lastRun_;
    VaelColor lastRunColor_ = VaelGlassTokens::textMuted;
    bool selected_ = false;
};

class PlansTabList : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 300;

    explicit PlansTabList(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);

    // Reads the view model afresh; the cards show again only when what they say changed. The time
    // since each last run is read again every lastRunTickMs.
    void refresh();
    static constexpr int lastRunTickMs = 30'000;
    // The clock the time since each last run is counted from; the system's by default.
    void setNow(std::function<Date()> now);

    QLabel* title() const { return title_; }
    VaelButton* importButton() const { return import_; }
    VaelButton* exportButton() const { return export_; }
    VaelButton* newPlanButton() const { return newPlan_; }
    QLabel* emptyText() const { return empty_; }
    QScrollArea* rowsArea() const { return scroll_; }
    const std::vector<PlansTabRow*>& rows() const { return rows_->rows(); }

private:
    void showRows();

    BackupStudioViewModel& viewModel_;
    QLabel* title_;
    VaelButton* import_;
    VaelButton* export_;
    VaelButton* newPlan_;
    QLabel* empty_;
    QScrollArea* scroll_;
    std::optional<VaelKeyedRows<Uuid, PlansTabRow*>> rows_;
    std::optional<std::vector<BackupPlan>> shownPlans_;
    std::vector<PlanLastRunLine> shownLastRuns_;
    std::function<Date()> now_ = [] { return std::chrono::system_clock::now(); };
    std::optional<VaelLanguage> shownLanguage_;
};

}  // namespace vael

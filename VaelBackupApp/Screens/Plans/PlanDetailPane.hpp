#pragma once
// The detail column of the Backup Plans tab: the selected plan's name and destination with its
// five actions, when it runs next and how its last run went (with its first warnings by name,
// and all of them in the tooltip), its feature badges, the last dry run made for it, its source folders (each with a
// button opening it in the file manager), its retention counts and exclusion rules, and the key,
// recovery-kit and removal actions, with a word when its new vault's recovery key waits to be seen.
// Without plans it shows only its empty state.
//
// It keeps no state of its own: whenever what it shows of the view model changes, its parts show
// it in place (the source folder rows are kept by path), so a button lives through the refresh its
// own click brings. Every button is one call into the view model for the plan shown (or one folder
// opened).

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelBackupCore/Engine/BackupEngine.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"
#include "VaelKitUI/Text/VaelElidedLabel.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;

namespace vael {

class BackupStudioViewModel;
class PlanFeatureBadgeView;
class PlanRetentionPillView;
class VaelButton;

class PlanDetailPane : public QWidget {
    Q_OBJECT
public:
    using FolderOpener = std::function<void(const std::string& folder)>;

    // `openFolder` shows a source folder; the file manager by default.
    explicit PlanDetailPane(BackupStudioViewModel& viewModel, FolderOpener openFolder = {}, QWidget* parent = nullptr);

    // Reads the view model afresh and shows what changed. While one of its buttons is being handled
    // the pane waits and shows the changes once the handler returned.
    void refresh();
    // The clock the next-run line counts from; the system's by default.
    void setNow(std::function<Date()> now);
    // How often the next-run line is read again while nothing else changes.
    static constexpr int nextRunTickMs = 30'000;

    // What is shown now, for tests and the program's probes; null where the block or the button
    // is not shown.
    struct Shown {
        VaelElidedLabel* title = nullptr;
        VaelElidedLabel* destinationLine = nullptr;
        QLabel* nextRun = nullptr;  // "Next: in 42 min", as the dashboard's rows say it
        VaelElidedLabel* lastRun = nullptr;  // "Last run: 5 minutes ago · 20 files · +1.2 MB new…"
        QLabel* lastRunWarnings = nullptr;   // "2 warnings:" and a line each, while the last run named any
        VaelButton* test = nullptr;
        VaelButton* sync = nullptr;
        VaelButton* dryRun = nullptr;
        VaelButton* edit = nullptr;
        VaelButton* backUpNow = nullptr;
        std::vector<PlanFeatureBadgeView*> badges;
        QWidget* estimateCard = nullptr;
        QLabel* estimateLine = nullptr;
        QLabel* sourcesHeading = nullptr;
        QLabel* noSources = nullptr;
        std::vector<QLabel*> sourcePaths;
        std::vector<QToolButton*> revealButtons;
        QLabel* retentionHeading = nullptr;
        std::vector<PlanRetentionPillView*> pills;
        QLabel* rulesLine = nullptr;
        // Set while the plan's new vault has a recovery key the user has not seen.
        QLabel* unseenKey = nullptr;
        VaelButton* recoveryKey = nullptr;
        VaelButton* rotate = nullptr;
        VaelButton* recoveryKit = nullptr;
        VaelButton* remove = nullptr;
    };
    const Shown& shown() const { return shown_; }
    QWidget* emptyState() const { return emptyState_; }
    QLabel* emptyText() const { return emptyText_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QTimer* nextRunTicker() const { return ticker_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Inputs {
        std::optional<BackupPlan> plan;
        std::string shownName;
        std::optional<std::string> lookAlikeNote;
        VaelLanguage language = VaelLanguage::en;
        std::optional<BackupDryRunEstimate> estimate;
        std::string nextRun;
        PlanLastRunLine lastRun;
        std::optional<PlanLastRunWarnings> lastRunWarnings;
        bool unseenKey = false;
        bool operator==(const Inputs&) const = default;
    };
    Inputs readInputs() const;
    void showInputs(const Inputs& inputs);
    QWidget* buildHeaderCard();
    QWidget* buildEstimateCard();
    QWidget* buildSourcesCard();
    QWidget* buildRetentionCard();
    void showHeader(const BackupPlan& plan, const Inputs& inputs);
    void showSources(const BackupPlan& plan, VaelLanguage language);
    void showRetention(const BackupPlan& plan, VaelLanguage language);
    // A button calling `action` with the plan shown when it is clicked.
    VaelButton* actionButton(std::string_view symbolName, bool primary,
                             std::function<void(BackupStudioViewModel&, const BackupPlan&)> action);
    // Runs a button's action; a change the view model reports meanwhile is shown afterwards.
    void act(const std::function<void()>& action);

    struct SourceRow {
        QWidget* row;
        VaelElidedLabel* path;
        QToolButton* reveal;
    };

    BackupStudioViewModel& viewModel_;
    FolderOpener openFolder_;
    QWidget* emptyState_;
    QLabel* emptyText_;
    QScrollArea* scroll_;
    std::optional<Inputs> shownInputs_;
    Shown shown_;
    int acting_ = 0;
    std::function<Date()> now_;
    QTimer* ticker_;

    // Every part, made once; `shown_` names those shown now.
    Shown parts_;
    QLabel* estimateTitle_ = nullptr;
    QWidget* keyButtons_ = nullptr;
    std::optional<VaelKeyedRows<PlanFeatureBadge, PlanFeatureBadgeView*>> badges_;
    std::optional<VaelKeyedRows<std::string, SourceRow>> sourceRows_;
    std::optional<VaelKeyedRows<RetentionPill, PlanRetentionPillView*>> pills_;
};

}  // namespace vael

#pragma once
// The Verify & Prune tab: one scrolling column of five cards (the plan picker, the integrity audit
// with its repair from the secondary vault, the restore fire drill, the retention prune and the
// storage analytics). It keeps no state: each button calls the view model, which refuses what
// cannot run now, and each card shows the last report the view model holds.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QScrollArea>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace vael {

class BackupStudioViewModel;
class VaelButton;

class VerifyAndPruneView : public QScrollArea {
    Q_OBJECT
public:
    explicit VerifyAndPruneView(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~VerifyAndPruneView() override;

    // Reads the view model afresh.
    void refresh();

    // For tests and the program's probes.
    QComboBox* planPicker() const { return planPicker_; }
    QLabel* headerTitle() const { return headerTitle_; }
    // Integrity audit.
    VaelButton* fastCheckButton() const { return fastCheck_; }
    VaelButton* deepAuditButton() const { return deepAudit_; }
    VaelButton* autoHealButton() const { return autoHeal_; }
    QLabel* integrityHint() const { return integrityHint_; }
    QWidget* verifyPanel() const { return verifyPanel_; }
    QLabel* verdictSymbol() const { return verdictSymbol_; }
    QLabel* verdictLabel() const { return verdict_; }
    QLabel* verifyDetail() const { return verifyDetail_; }
    QWidget* countsRow() const { return countsRow_; }
    const std::array<QLabel*, 3>& countLabels() const { return counts_; }
    QWidget* repairRow() const { return repairRow_; }
    QLabel* repairSymbol() const { return repairSymbol_; }
    QLabel* repairLine() const { return repairLine_; }
    QLabel* damageNextStep() const { return nextStep_; }
    // Shown in place of the vault's cards for a mirror plan.
    QLabel* mirrorNote() const { return mirrorNote_; }
    // Fire drill. Each file row holds the labels "symbol", "size" and, shown when checked, "badge",
    // and the path view "path".
    VaelButton* fireDrillButton() const { return fireDrill_; }
    QLabel* drillHint() const { return drillHint_; }
    QWidget* drillPanel() const { return drillPanel_; }
    QLabel* drillSymbol() const { return drillSymbol_; }
    QLabel* drillVerdict() const { return drillVerdict_; }
    QLabel* drillDetail() const { return drillDetail_; }
    const std::vector<QWidget*>& drillRows() const { return drillRows_->rows(); }
    // Prune. Each tile holds the labels "title" and "value".
    VaelButton* previewPruneButton() const { return previewPrune_; }
    VaelButton* runPruneButton() const { return runPrune_; }
    QLabel* policyLine() const { return policyLine_; }
    QWidget* pruneTilesRow() const { return pruneTilesRow_; }
    const std::array<QWidget*, 4>& pruneTiles() const { return pruneTiles_; }
    QLabel* pruneCompletionLine() const { return pruneCompletion_; }
    // Analytics. Each bucket row holds the label "sizes" and, for file types, "count"; the name is
    // the label or view "name".
    VaelButton* analyzeButton() const { return analyze_; }
    QLabel* analyticsHint() const { return analyticsHint_; }
    QWidget* analyticsBody() const { return analyticsBody_; }
    QLabel* analyticsScope() const { return analyticsScope_; }
    const std::array<QWidget*, 4>& analyticsTiles() const { return analyticsTiles_; }
    QLabel* folderHeading() const { return folderHeading_; }
    QLabel* fileTypeHeading() const { return fileTypeHeading_; }
    const std::vector<QWidget*>& folderRows() const { return folderRows_->rows(); }
    const std::vector<QWidget*>& fileTypeRows() const { return fileTypeRows_->rows(); }
    // The cards in their order, header first.
    const std::vector<QWidget*>& cards() const { return cards_; }

private:
    QWidget* buildHeader();
    QWidget* buildIntegrityCard();
    QWidget* buildFireDrillCard();
    QWidget* buildPruneCard();
    QWidget* buildAnalyticsCard();
    void refreshTexts();
    void refreshHeader();
    void refreshIntegrity();
    void refreshFireDrill();
    void refreshPrune();
    void refreshAnalytics();
    void choosePlan(int index);
    QWidget* makeDrillRow();
    void showBucketRows(VaelKeyedRows<std::string, QWidget*>& rows, QLabel* heading,
                        const std::vector<StorageBucketRow>& buckets, bool areFileTypes);

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    std::optional<VaelLanguage> shownLanguage_;
    std::vector<QWidget*> cards_;

    QLabel* headerTitle_;
    QLabel* headerSubtitle_;
    QLabel* mirrorNote_ = nullptr;
    QComboBox* planPicker_;
    std::vector<std::pair<std::string, std::string>> shownPlans_;  // id, name

    QLabel* integrityTitle_;
    VaelButton* fastCheck_;
    VaelButton* deepAudit_;
    VaelButton* autoHeal_;
    QLabel* integrityHint_;
    QWidget* verifyPanel_;
    QLabel* verdictSymbol_;
    QLabel* verdict_;
    QLabel* verifyDetail_;
    QWidget* countsRow_;
    std::array<QLabel*, 3> counts_{};
    QWidget* repairRow_;
    QLabel* repairSymbol_;
    QLabel* repairLine_;
    QLabel* nextStep_ = nullptr;

    QLabel* drillTitle_;
    VaelButton* fireDrill_;
    QLabel* drillHint_;
    QWidget* drillPanel_;
    QLabel* drillSymbol_;
    QLabel* drillVerdict_;
    QLabel* drillDetail_;
    // The report's file rows, by path; each holds the labels "symbol" and "size", the path view
    // "path" and, once a row showed one, the label "badge".
    std::optional<VaelKeyedRows<std::string, QWidget*>> drillRows_;
    std::optional<FireDrillPanel> shownDrill_;

    QLabel* pruneTitle_;
    VaelButton* previewPrune_;
    VaelButton* runPrune_;
    QLabel* policyLine_;
    QWidget* pruneTilesRow_;
    std::array<QWidget*, 4> pruneTiles_{};
    QLabel* pruneCompletion_;

    QLabel* analyticsTitle_;
    VaelButton* analyze_;
    QLabel* analyticsHint_;
    QWidget* analyticsBody_;
    // What the folder and file-type rows are of.
    QLabel* analyticsScope_;
    std::array<QWidget*, 4> analyticsTiles_{};
    QLabel* folderHeading_;
    QLabel* fileTypeHeading_;
    QVBoxLayout* folderColumn_;
    QVBoxLayout* fileTypeColumn_;
    std::optional<VaelKeyedRows<std::string, QWidget*>> folderRows_;
    std::optional<VaelKeyedRows<std::string, QWidget*>> fileTypeRows_;
    std::optional<std::pair<std::vector<StorageBucketRow>, std::vector<StorageBucketRow>>> shownBuckets_;
};

}  // namespace vael

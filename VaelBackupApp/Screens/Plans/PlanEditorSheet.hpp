#pragma once
// The plan editor: a window-modal sheet over a private draft of one plan and its three secrets.
// Every control writes into the draft at once and the whole sheet is then shown again from it;
// nothing leaves the draft until Save Plan hands the assembled plan to `onSave`. Save Plan refuses
// a draft a run could not use: it marks the fields concerned, says why in a line above the
// buttons ("saveProblem"), and keeps both up to date while the user edits. A draft it takes has
// its destination tested first, when the desktop can: a destination that cannot be reached or
// written is named in the same line and the button becomes "Save Anyway", which saves it as it
// is. The sheet never closes itself: its host closes it after a save or a cancel.

#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vael {

class PlanEditorStepper;
class StudioDialogs;

// What the sheet asks of the desktop.
struct PlanEditorDesktop {
    // The file panels; without them every panel counts as cancelled.
    std::shared_ptr<StudioDialogs> dialogs;
    // The name of the Wi-Fi network joined now; nothing without one.
    std::function<std::optional<std::string>()> currentWiFiSSID;
    // Tests a plan's destination with the remote secret typed (empty: the stored one) and calls
    // back on the GUI thread with what stands in the way, or nothing; without it nothing is tested.
    using DestinationCheck = std::function<void(const BackupPlan& plan, const std::string& remoteSecret,
                                                std::function<void(std::optional<std::string> problem)> done)>;
    DestinationCheck checkDestination;
};

class PlanEditorSheet final : public QDialog {
public:
    // The plan, the passphrase, the remote secret and the secondary secret, as Save Plan hands them.
    using SaveHandler = std::function<void(const BackupPlan& plan, const std::string& passphrase,
                                           const std::string& remoteSecret, const std::string& secondarySecret)>;

    static constexpr QSize minimumSheetSize{760, 650};
    static constexpr QSize idealSheetSize{800, 720};

    PlanEditorSheet(const BackupPlan& initialPlan, const std::string& initialPassphrase,
                    const std::string& initialRemoteSecret, const std::string& initialSecondarySecret,
                    std::vector<DiskVolumeInfo> externalVolumes, VaelLanguage language, bool hasExistingPassphrase,
                    SaveHandler onSave, std::function<void()> onCancel, PlanEditorDesktop desktop,
                    QWidget* parent = nullptr);
    ~PlanEditorSheet() override;

    const PlanEditorDraftState& draft() const { return draft_; }
    // Whether the draft differs from what the sheet opened with.
    bool hasUnsavedChanges() const { return draft_ != opened_; }

    // "Add Folder…": files and folders, several at once, appended in order without duplicates.
    void pickSourceFolder();
    // "Browse…" of a local-folder destination.
    void pickDestinationFolder();
    // "Add Current Wi-Fi".
    void addCurrentWiFi();
    // "Choose…" beside an SFTP key file field, for the primary destination or the offsite one.
    void pickKeyFile(bool offsite);

private:
    using TextField = std::string& (*)(PlanEditorDraftState&);
    using Toggle = bool& (*)(PlanEditorDraftState&);
    using Count = std::int64_t& (*)(PlanEditorDraftState&);
    using Shown = bool (*)(const PlanEditorDraftState&);
    using Destination = BackupDestinationConfig& (*)(PlanEditorDraftState&);
    enum class FieldLook { plain, secure, monospaced };

    QWidget* header();
    QWidget* bottomRow();
    QWidget* nameAndSourcesCard();
    QWidget* modeAndDestinationCard();
    QWidget* destinationFields();
    QWidget* offsiteCard();
    QWidget* encryptionCard();
    QWidget* scheduleCard();
    QWidget* guardsGroup();
    QWidget* retentionSteppers();
    // Port, key file and "Choose…" of an SFTP destination.
    QWidget* sftpAccessRow(bool offsite, Destination destination);
    // Save Plan: the plan to the host, or the problems shown, or the destination tested first.
    void save();
    void showProblems();
    // The save button and the line above it, from the draft's problems and the destination test.
    void showSaveState();
    // Brings the control into view (opening the group that holds it) and gives it the focus.
    void reveal(QWidget* control);
    // The control Save Plan marks for `field`.
    template <class W>
    W* checked(PlanDraftField field, W* control) {
        checkedFields_[field] = control;
        return control;
    }
    void showSourceRows();
    QWidget* makeSourceRow(const std::string& path);
    // Tab moves through the controls in the order they are laid out, top to bottom.
    void orderFocusChain();

    // Controls bound to a field of the draft.
    QLineEdit* textField(const char* name, const QString& placeholder, TextField field,
                         FieldLook look = FieldLook::plain);
    QCheckBox* toggle(const char* name, const QString& title, Toggle field);
    PlanEditorStepper* stepper(const char* name, Count field, StepperRange range,
                               std::string (*label)(std::int64_t, VaelLanguage));
    QComboBox* kindPicker(const char* name, BackupDestinationKind& (*field)(PlanEditorDraftState&));
    void showWhile(QWidget* widget, Shown condition);

    // Applies a change to the draft and shows the sheet again from it.
    void edit(const std::function<void(PlanEditorDraftState&)>& change);
    void refresh();
    QString text(const char* en, const char* tr) const;

    PlanEditorDraftState draft_;
    PlanEditorDraftState opened_;
    std::vector<DiskVolumeInfo> externalVolumes_;
    VaelLanguage language_;
    bool hasExistingPassphrase_;
    SaveHandler onSave_;
    std::function<void()> onCancel_;
    PlanEditorDesktop desktop_;

    std::vector<std::function<void()>> refreshers_;
    bool refreshing_ = false;
    // One row per source folder, by path: a row's remove button outlives the refresh it asks for.
    std::optional<VaelKeyedRows<std::string, QWidget*>> sourceRows_;
    std::vector<std::string> shownSources_;
    QScrollArea* scroll_ = nullptr;
    std::map<PlanDraftField, QWidget*> checkedFields_;
    std::map<PlanDraftField, QWidget*> marks_;
    QLabel* saveProblem_ = nullptr;
    QAbstractButton* saveButton_ = nullptr;
    // From the first refused save on, the marks follow every edit.
    bool showsProblems_ = false;
    // The destination and remote secret last tested, and what stood in the way then.
    struct TestedDestination {
        BackupDestinationConfig destination;
        std::string remoteSecret;
        std::optional<std::string> problem;
    };
    std::optional<TestedDestination> tested_;
    bool testing_ = false;
};

}  // namespace vael

namespace vael {

class BackupStudioViewModel;

// The editor as the studio presents it: the plan being edited and the editing secrets, the
// external drives, the language, whether the plan's passphrase is already stored; Save Plan goes
// to saveEditedPlan, Cancel closes the editor.
PlanEditorSheet* makeStudioPlanEditor(BackupStudioViewModel& viewModel, QWidget* parent);

}  // namespace vael

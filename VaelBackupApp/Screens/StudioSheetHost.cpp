/*
 * Keeps at most one modal sheet open and matched to what the view model asks for. refresh() is the
 * centre: it leaves a sheet that is still requested alone, closes one that is not, and builds and
 * opens the next. When the user closes a sheet, its finished signal clears the request through
 * dismissed() and calls refresh() again, which brings up a waiting sheet. The sheets get callbacks
 * that hold the view model rather than this host.
 */
#include "VaelBackupApp/Screens/StudioSheetHost.hpp"

#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"
#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"
#include "VaelBackupApp/Screens/Vault/AdoptVaultSheetView.hpp"
#include "VaelBackupApp/Screens/Vault/RekeyPassphraseSheetView.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include <QDialog>
#include <QPointer>

namespace vael {

StudioSheetHost::~StudioSheetHost() {
    // The finished handler captures this host, so it must be cut off before the host goes; the
    // dialog may outlive it until its parent window deletes it. sheet_ is null when the dialog is
    // already gone.
    if (sheet_) QObject::disconnect(sheet_, &QDialog::finished, nullptr, nullptr);
}

RecoveryKeyDialog* StudioSheetHost::recoveryKeyDialog() const {
    // shown_ keeps its last value after a sheet closes, but sheet_ is null by then and the cast of
    // null gives null.
    return shown_ == StudioSheet::recoveryKey ? qobject_cast<RecoveryKeyDialog*>(sheet_.data()) : nullptr;
}

void StudioSheetHost::refresh() {
    if (sheet_) {
        if (isSheetRequested(viewModel_, *shown_)) return;
        // Closed by the view model: nothing to dismiss any more.
        QDialog* closing = sheet_;
        // sheet_ is emptied and the signal cut before close(), because closing emits finished, and
        // its handler would dismiss the sheet and enter refresh() in the middle of this call.
        sheet_ = nullptr;
        QObject::disconnect(closing, &QDialog::finished, nullptr, nullptr);
        closing->close();
    }
    shown_ = studioRequestedSheet(viewModel_);
    if (!shown_) return;
    QDialog* sheet = build(*shown_);
    // The dialog deletes itself once closed; sheet_ is a QPointer, so it does not dangle
    // afterwards.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    // However the sheet closes, its property is cleared; the next sheet asked for then follows.
    const StudioSheet kind = *shown_;
    QObject::connect(sheet, &QDialog::finished, sheet, [this, kind] {
        // Emptied first, so that a refresh() set off by clearing the property can already open the
        // next sheet. The refresh() below then finds that sheet still requested and returns.
        sheet_ = nullptr;
        dismissed(kind);
        refresh();
    });
    sheet->open();
}

// Call it for a sheet that is requested at this moment: the new recovery key and the plan to rekey
// are dereferenced straight away. The dialog gets window_ as its parent, and refresh() sets its
// modality and deletion.
QDialog* StudioSheetHost::build(StudioSheet sheet) {
    switch (sheet) {
        case StudioSheet::recoveryKey:
            return new RecoveryKeyDialog(*viewModel_.newlyCreatedRecoveryKey(), viewModel_.language(), window_,
                                         viewModel_.newlyCreatedRecoveryKeyPlanName());
        case StudioSheet::planEditor: {
            PlanEditorSheet* editor = makeStudioPlanEditor(viewModel_, window_);
            // The view model keeps this function after the editor has closed. The QPointer is null
            // by then, and the answer becomes false instead of a call into a deleted widget.
            viewModel_.planEditorHasUnsavedChanges = [editor = QPointer<PlanEditorSheet>(editor)] {
                return editor && editor->hasUnsavedChanges();
            };
            return editor;
        }
        case StudioSheet::adoptVault: return adoptVaultSheet();
        case StudioSheet::rekeyPassphrase: return rekeySheet();
    }
    // Not reached: every sheet has its screen above.
    return new QDialog(window_);
}

QDialog* StudioSheetHost::adoptVaultSheet() {
    BackupStudioViewModel* vm = &viewModel_;
    auto adopt = [vm](const std::string& planName, const BackupDestinationConfig& destination,
                      const std::string& passphrase, const std::string& recoveryKey, const std::string& newPassphrase,
                      const std::string& remoteSecret, AdoptExistingVaultSheetView::Completion done) {
        vm->adoptExistingVault(planName, destination, passphrase, recoveryKey, newPassphrase, remoteSecret,
                               std::move(done));
    };
    auto close = [vm] {
        // The test keeps a close that came from the view model from setting the property a second
        // time.
        if (vm->isPresentingAdoptVault()) vm->setPresentingAdoptVault(false);
    };
    auto* sheet = new AdoptExistingVaultSheetView(viewModel_.externalVolumes(), viewModel_.language(), std::move(adopt),
                                                  std::move(close), window_);
    sheet->setMinimumSize(640, 520);
    sheet->resize(680, 560);
    return sheet;
}

QDialog* StudioSheetHost::rekeySheet() {
    BackupStudioViewModel* vm = &viewModel_;
    // A copy, shared by the sheet and the submit callback: the passphrase change still names the
    // same plan if the view model's target is cleared meanwhile.
    const BackupPlan plan = *viewModel_.rekeyTargetPlan();
    auto submit = [vm, plan](const std::optional<std::string>& currentPassphrase,
                             const std::optional<std::string>& recoveryKey, const std::string& newPassphrase,
                             RotateOrRecoverPassphraseSheetView::Completion done) {
        vm->rotateOrResetPassphrase(plan, currentPassphrase, recoveryKey, newPassphrase, std::move(done));
    };
    auto close = [vm] {
        if (vm->rekeyTargetPlan()) vm->setRekeyTargetPlan(std::nullopt);
    };
    auto* sheet = new RotateOrRecoverPassphraseSheetView(plan, viewModel_.language(), std::move(submit), std::move(close),
                                                         window_);
    sheet->setFixedSize(520, 380);
    return sheet;
}

void StudioSheetHost::dismissed(StudioSheet sheet) {
    // The sheet's own close callback may have cleared the property already; then there is nothing
    // left to dismiss.
    if (!isSheetRequested(viewModel_, sheet)) return;
    switch (sheet) {
        case StudioSheet::planEditor: viewModel_.dismissPlanEditor(); break;
        case StudioSheet::recoveryKey: viewModel_.clearNewlyCreatedRecoveryKey(); break;
        case StudioSheet::adoptVault: viewModel_.setPresentingAdoptVault(false); break;
        case StudioSheet::rekeyPassphrase: viewModel_.setRekeyTargetPlan(std::nullopt); break;
    }
}

}  // namespace vael

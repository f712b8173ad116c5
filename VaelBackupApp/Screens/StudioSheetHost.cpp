#include "VaelBackupApp/Screens/StudioSheetHost.hpp"

#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"
#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"

#include <QDialog>
#include <QVBoxLayout>

namespace vael {
namespace {

// The sheet of a screen still to come: the ground, at the sheet's size.
QDialog* emptySheet(QWidget* parent, QSize minimum, std::optional<QSize> ideal, bool fixed) {
    auto* sheet = new QDialog(parent);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VaelGroundBackground(VaelProductPalette::deepEmerald, sheet));
    if (fixed) {
        sheet->setFixedSize(minimum);
    } else {
        sheet->setMinimumSize(minimum);
        sheet->resize(ideal.value_or(minimum));
    }
    return sheet;
}

}  // namespace

RecoveryKeyDialog* StudioSheetHost::recoveryKeyDialog() const {
    return shown_ == StudioSheet::recoveryKey ? qobject_cast<RecoveryKeyDialog*>(sheet_.data()) : nullptr;
}

void StudioSheetHost::refresh() {
    if (sheet_) {
        if (isSheetRequested(viewModel_, *shown_)) return;
        // Closed by the view model: nothing to dismiss any more.
        QDialog* closing = sheet_;
        sheet_ = nullptr;
        QObject::disconnect(closing, &QDialog::finished, nullptr, nullptr);
        closing->close();
    }
    shown_ = studioRequestedSheet(viewModel_);
    if (!shown_) return;
    QDialog* sheet = build(*shown_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    // However the sheet closes, its property is cleared; the next sheet asked for then follows.
    const StudioSheet kind = *shown_;
    QObject::connect(sheet, &QDialog::finished, sheet, [this, kind] {
        sheet_ = nullptr;
        dismissed(kind);
        refresh();
    });
    sheet->open();
}

QDialog* StudioSheetHost::build(StudioSheet sheet) {
    switch (sheet) {
        case StudioSheet::recoveryKey:
            return new RecoveryKeyDialog(*viewModel_.newlyCreatedRecoveryKey(), viewModel_.language(), window_);
        case StudioSheet::planEditor: return makeStudioPlanEditor(viewModel_, window_);
        case StudioSheet::adoptVault: return emptySheet(window_, {640, 520}, QSize(680, 560), false);
        case StudioSheet::rekeyPassphrase: return emptySheet(window_, {520, 380}, std::nullopt, true);
    }
    return emptySheet(window_, {520, 380}, std::nullopt, true);
}

void StudioSheetHost::dismissed(StudioSheet sheet) {
    if (!isSheetRequested(viewModel_, sheet)) return;
    switch (sheet) {
        case StudioSheet::planEditor: viewModel_.dismissPlanEditor(); break;
        case StudioSheet::recoveryKey: viewModel_.clearNewlyCreatedRecoveryKey(); break;
        case StudioSheet::adoptVault: viewModel_.setPresentingAdoptVault(false); break;
        case StudioSheet::rekeyPassphrase: viewModel_.setRekeyTargetPlan(std::nullopt); break;
    }
}

}  // namespace vael

#pragma once
// Gives one plan's vault a new passphrase, proved by the current passphrase or by the recovery
// key. The sheet refuses an empty new passphrase and a confirmation that differs, hands the rest
// to `onSubmit` with exactly one proof, shows the error it reports and closes through `onClose`
// once it succeeded. It touches neither the vault, the secret store nor the plan.

#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QDialog>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace vael {

class VaelButton;

class RotateOrRecoverPassphraseSheetView : public QDialog {
    Q_OBJECT
public:
    // Called on the GUI thread with a null error once the re-key succeeded, else with its error.
    using Completion = std::function<void(std::exception_ptr error)>;
    using SubmitOperation =
        std::function<void(const std::optional<std::string>& currentPassphrase,
                           const std::optional<std::string>& recoveryKey, const std::string& newPassphrase, Completion done)>;

    RotateOrRecoverPassphraseSheetView(BackupPlan plan, VaelLanguage language, SubmitOperation onSubmit,
                                       std::function<void()> onClose, QWidget* parent = nullptr);

    const RekeyDraftState& draft() const { return *draft_; }
    const BackupPlan& plan() const { return plan_; }
    QLabel* subtitle() const { return subtitle_; }
    VaelButton* currentPassphraseSegment() const { return byPassphrase_; }
    VaelButton* recoveryKeySegment() const { return byRecoveryKey_; }
    QLineEdit* currentPassphraseField() const { return currentPassphrase_; }
    QLineEdit* recoveryKeyField() const { return recoveryKey_; }
    QLineEdit* newPassphraseField() const { return newPassphrase_; }
    QLineEdit* confirmPassphraseField() const { return confirmPassphrase_; }
    QLabel* errorText() const { return errorText_; }
    VaelButton* cancelButton() const { return cancel_; }
    VaelButton* updateButton() const { return update_; }

private:
    void submit();
    void chooseMethod(bool useRecoveryKey);
    void showDraft();

    BackupPlan plan_;
    VaelLanguage language_;
    SubmitOperation onSubmit_;
    std::function<void()> onClose_;
    std::shared_ptr<RekeyDraftState> draft_;
    QLabel* subtitle_;
    VaelButton* byPassphrase_;
    VaelButton* byRecoveryKey_;
    QLineEdit* currentPassphrase_;
    QLineEdit* recoveryKey_;
    QLineEdit* newPassphrase_;
    QLineEdit* confirmPassphrase_;
    QLabel* errorText_;
    VaelButton* cancel_;
    VaelButton* update_;
};

}  // namespace vael

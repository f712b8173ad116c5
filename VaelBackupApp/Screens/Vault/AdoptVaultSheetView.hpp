#pragma once
// The disaster-recovery sheet: points at a vault that already exists, unlocks it with its
// passphrase or its recovery key and hands everything to `onAdopt`, which adopts it as a new plan.
// The sheet opens nothing itself; it shows the error `onAdopt` reports and closes through
// `onClose` once the adoption succeeded. What is typed lives in the sheet's own draft only.

#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QDialog>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;

namespace vael {

class AdoptVaultLocationFields;
class VaelButton;

class AdoptExistingVaultSheetView : public QDialog {
    Q_OBJECT
public:
    // Called on the GUI thread with a null error once the adoption succeeded, else with its error.
    using Completion = std::function<void(std::exception_ptr error)>;
    using AdoptOperation = std::function<void(const std::string& planName, const BackupDestinationConfig& destination,
                                              const std::string& passphrase, const std::string& recoveryKey,
                                              const std::string& newPassphrase, const std::string& remoteSecret,
                                              Completion done)>;

    AdoptExistingVaultSheetView(std::vector<DiskVolumeInfo> externalVolumes, VaelLanguage language,
                                AdoptOperation onAdopt, std::function<void()> onClose, QWidget* parent = nullptr);

    const AdoptVaultDraftState& draft() const { return *draft_; }
    AdoptVaultLocationFields* locationFields() const { return location_; }
    QLineEdit* planNameField() const { return planName_; }
    VaelButton* passphraseSegment() const { return byPassphrase_; }
    VaelButton* recoveryKeySegment() const { return byRecoveryKey_; }
    QLineEdit* passphraseField() const { return passphrase_; }
    QLineEdit* recoveryKeyField() const { return recoveryKey_; }
    QLineEdit* newPassphraseField() const { return newPassphrase_; }
    QWidget* errorLine() const { return errorLine_; }
    QLabel* errorText() const { return errorText_; }
    QProgressBar* progress() const { return progress_; }
    VaelButton* cancelButton() const { return cancel_; }
    VaelButton* adoptButton() const { return adopt_; }

private:
    void adopt();
    void chooseMethod(bool useRecoveryKey);
    // Shows the draft's method, working flag and error.
    void showDraft();

    std::shared_ptr<AdoptVaultDraftState> draft_;
    VaelLanguage language_;
    AdoptOperation onAdopt_;
    std::function<void()> onClose_;
    QLineEdit* planName_;
    AdoptVaultLocationFields* location_;
    VaelButton* byPassphrase_;
    VaelButton* byRecoveryKey_;
    QLineEdit* passphrase_;
    QLineEdit* recoveryKey_;
    QLineEdit* newPassphrase_;
    QWidget* errorLine_;
    QLabel* errorText_;
    QProgressBar* progress_;
    VaelButton* cancel_;
    VaelButton* adopt_;
};

// The text an operation's error shows: its own localized description.
std::string vaultSheetErrorText(const std::exception_ptr& error, VaelLanguage language);

}  // namespace vael

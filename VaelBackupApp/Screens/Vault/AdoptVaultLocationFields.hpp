#pragma once
// Where an existing vault lives: the kind menu and the fields of the chosen kind. Every control
// writes straight into the adopt draft's destination and remote secret, unchecked and untrimmed;
// switching the kind keeps every value, so what was typed under one kind is still sent.

#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelDiskCore/Models/DiskModels.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace vael {

class VaelButton;

class AdoptVaultLocationFields : public QWidget {
    Q_OBJECT
public:
    // Asks for a folder; nothing when the user cancels.
    using FolderChooser = std::function<std::optional<std::string>(QWidget* parent)>;

    AdoptVaultLocationFields(std::shared_ptr<AdoptVaultDraftState> draft, std::vector<DiskVolumeInfo> externalVolumes,
                             VaelLanguage language, QWidget* parent = nullptr);

    // The standard folder dialog unless replaced.
    void setFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    QComboBox* kindMenu() const { return kindMenu_; }
    // The fields of the kind shown now, by their role; null for a field the kind does not show.
    QLineEdit* field(VaultLocationField role) const;
    QComboBox* drivePicker() const { return drivePicker_; }
    VaelButton* browseButton() const { return browse_; }

private:
    void rebuildFields();
    QLineEdit* addField(VaultLocationField role, const QString& placeholder, std::string& value, bool secret);
    void showPickedDrive();

    std::shared_ptr<AdoptVaultDraftState> draft_;
    std::vector<DiskVolumeInfo> volumes_;
    VaelLanguage language_;
    FolderChooser chooseFolder_;
    QComboBox* kindMenu_;
    QVBoxLayout* fieldsHolder_;
    QWidget* fields_ = nullptr;
    std::vector<std::pair<VaultLocationField, QLineEdit*>> shown_;
    QComboBox* drivePicker_ = nullptr;
    VaelButton* browse_ = nullptr;
};

}  // namespace vael

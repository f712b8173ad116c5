/*
 * Builds the form that says where a vault is kept and ties its controls to a shared draft. The
 * kind menu changes the draft's kind and calls rebuildFields, which discards the current field
 * widget and fills a new one from the draft; addField binds each line edit to one string of that
 * draft. Picking a drive goes through applyPickedVolume, after which showPickedDrive sets the menu
 * from the draft again. The edits' handlers hold bare pointers into the draft, so it has to stay
 * alive as long as they do.
 */
#include "VaelBackupApp/Screens/Vault/AdoptVaultLocationFields.hpp"
#include "VaelBackupApp/Screens/Vault/VaultSheetText.hpp"

#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/PlanDraft.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::q;

using vaultsheets::pair;

// Blocks in the folder dialog, starting at the home folder. An empty path means the user cancelled
// and becomes nullopt, which lets the caller leave its field as it was.
std::optional<std::string> standardFolderChooser(QWidget* parent, VaelLanguage language) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, pair("Choose the folder holding the vault", "Kasayı barındıran klasörü seçin", language),
        QDir::homePath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

QLabel* rowLabel(const QString& text) {
    auto* label = timetravel::plainLabel("color: white;");
    label->setText(text);
    return label;
}

}  // namespace

AdoptVaultLocationFields::AdoptVaultLocationFields(std::shared_ptr<AdoptVaultDraftState> draft,
                                                   std::vector<DiskVolumeInfo> externalVolumes, VaelLanguage language,
                                                   QWidget* parent)
    : QWidget(parent),
      draft_(std::move(draft)),
      volumes_(std::move(externalVolumes)),
      language_(language),
      chooseFolder_([language](QWidget* parent) { return standardFolderChooser(parent, language); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(rowLabel(pair("Repository Location", "Depo Konumu", language_)));
    kindMenu_ = new QComboBox;
    kindMenu_->setObjectName("repositoryKindMenu");
    // Each entry carries the kind's raw value as its data, so finding or reading a kind depends
    // neither on the language nor on the order of the entries.
    for (const BackupDestinationKind kind : allBackupDestinationKinds)
        kindMenu_->addItem(q(label(kind, language_)), q(std::string(rawValue(kind))));
    kindMenu_->setCurrentIndex(kindMenu_->findData(q(std::string(rawValue(draft_->destination.kind)))));
    kindRow->addWidget(kindMenu_, 1);
    column->addLayout(kindRow);
    // The activated signal comes only from a choice by the user, so setting the index from code
    // does not rebuild the fields.
    connect(kindMenu_, &QComboBox::activated, this, [this](int index) {
        const auto kind = backupDestinationKindFromRawValue(kindMenu_->itemData(index).toString().toStdString());
        // Picking the kind already shown would only replace live edits with equal ones, and a
        // value that names no kind leaves the draft untouched.
        if (!kind || *kind == draft_->destination.kind) return;
        draft_->destination.kind = *kind;
        rebuildFields();
    });

    // Must exist before rebuildFields runs, which puts the new field widget into it.
    fieldsHolder_ = new QVBoxLayout;
    fieldsHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(fieldsHolder_);
    rebuildFields();
}

// Searches only the edits of the current kind, since rebuildFields empties shown_ first. A
// returned pointer is good only until the next change of kind.
QLineEdit* AdoptVaultLocationFields::field(VaultLocationField role) const {
    for (const auto& [shownRole, edit] : shown_)
        if (shownRole == role) return edit;
    return nullptr;
}

QLineEdit* AdoptVaultLocationFields::addField(VaultLocationField role, const QString& placeholder, std::string& value,
                                              bool secret) {
    auto* edit = new QLineEdit;
    vaelGlassInputField(edit, 6, 8, 5);
    edit->setPlaceholderText(placeholder);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    // Set before the connection below, so filling the field from the draft does not write back
    // into the draft.
    edit->setText(q(value));
    // The draft outlives the fields, which are rebuilt with every change of kind.
    std::string* target = &value;
    connect(edit, &QLineEdit::textChanged, edit, [target](const QString& text) { *target = text.toStdString(); });
    shown_.emplace_back(role, edit);
    return edit;
}

// The fields of the current kind, built afresh: a field shows what the draft holds now.
void AdoptVaultLocationFields::rebuildFields() {
    // Null on the first call, which comes from the constructor.
    if (fields_) {
        fieldsHolder_->removeWidget(fields_);
        // The old fields live on until control returns to the event loop, so for a moment both
        // sets exist. Clearing shown_, drivePicker_ and browse_ keeps the accessors away from the
        // old set.
        fields_->deleteLater();
    }
    shown_.clear();
    drivePicker_ = nullptr;
    browse_ = nullptr;
    fields_ = new QWidget;
    fields_->setObjectName("destinationPickerFields");
    auto* column = new QVBoxLayout(fields_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto row = [&](QWidget* first, QWidget* second) {
        auto* line = new QHBoxLayout;
        line->addWidget(first, 1);
        line->addWidget(second, 1);
        column->addLayout(line);
    };

    using F = VaultLocationField;
    // A reference, not a copy: addField keeps the address of each string it is given, so edits
    // land in the draft itself.
    BackupDestinationConfig& d = draft_->destination;
    // One string serves both the S3 secret key and the SSH password, so text typed under one kind
    // reappears, masked, under the other. The S3 prefix and the SFTP path share d.remotePath in
    // the same way.
    std::string& secret = draft_->remoteSecret;
    switch (d.kind) {
        case BackupDestinationKind::localFolder: {
            auto* line = new QHBoxLayout;
            QLineEdit* path =
                addField(F::localPath, pair("Path containing config.json…", "config.json içeren kasa klasörü…", language_),
                         d.localPath, false);
            line->addWidget(path, 1);
            browse_ = new VaelButton(pair("Browse…", "Seç…", language_), VaelGlassButtonStyle{false});
            browse_->setObjectName("browseButton");
            // Goes through setText, so the chosen folder reaches the draft by the edit's own
            // textChanged handler, as if typed. A cancelled dialog or an empty chooser changes
            // nothing.
            connect(browse_, &QAbstractButton::clicked, this, [this, path] {
                if (const auto folder = chooseFolder_ ? chooseFolder_(window()) : std::nullopt) path->setText(q(*folder));
            });
            line->addWidget(browse_);
            column->addLayout(line);
            break;
        }
        case BackupDestinationKind::externalDrive: {
            // With no volumes the menu is left out and drivePicker_ stays null; the subfolder can
            // still be typed.
            if (!volumes_.empty()) {
                auto* line = new QHBoxLayout;
                line->addWidget(rowLabel(pair("External Drive", "Harici Disk", language_)));
                drivePicker_ = new QComboBox;
                drivePicker_->setObjectName("drivePicker");
                drivePicker_->addItem(pair("Choose connected drive…", "Bağlı disk seçin…", language_), QString());
                for (const DiskVolumeInfo& volume : volumes_)
                    drivePicker_->addItem(q(volume.name), q(volumePickerKey(volume)));
                line->addWidget(drivePicker_, 1);
                column->addLayout(line);
                showPickedDrive();
                connect(drivePicker_, &QComboBox::activated, this, [this](int index) {
                    applyPickedVolume(draft_->destination, volumes_,
                                      drivePicker_->itemData(index).toString().toStdString());
                    // Reads the draft back, so the menu shows what the draft now names and not
                    // merely what was clicked.
                    showPickedDrive();
                });
            }
            column->addWidget(addField(F::volumeSubpath,
                                       pair("Vault subfolder (e.g. VaelBackup/Linux)", "Kasa alt klasörü (ör. VaelBackup/Linux)",
                                            language_),
                                       d.volumeSubpath, false));
            break;
        }
        // The three S3 kinds share one form of five edits; R2 adds a row for the account ID and
        // the S3-compatible kind one for the endpoint, which makes six for each of them.
        case BackupDestinationKind::awsS3:
        case BackupDestinationKind::cloudflareR2:
        case BackupDestinationKind::s3Compatible:
            row(addField(F::bucket, "Bucket", d.bucket, false),
                addField(F::region, pair("Region", "Bölge", language_), d.region, false));
            if (d.kind == BackupDestinationKind::cloudflareR2)
                column->addWidget(addField(F::cloudflareAccountID, "Cloudflare Account ID", d.cloudflareAccountID, false));
            if (d.kind == BackupDestinationKind::s3Compatible)
                column->addWidget(addField(F::endpointURL, QString::fromUtf8("Endpoint URL (https://…)"), d.endpointURL, false));
            row(addField(F::accessKeyID, "Access Key ID", d.accessKeyID, false),
                addField(F::remoteSecret, "Secret Access Key", secret, true));
            column->addWidget(addField(F::remotePath, pair("Remote prefix (/vaelbackup)", "Uzak yol öneki (/vaelbackup)", language_),
                                       d.remotePath, false));
            break;
        case BackupDestinationKind::sftp:
            row(addField(F::remoteHost, "Host", d.remoteHost, false),
                addField(F::remoteUsername, "Username", d.remoteUsername, false));
            row(addField(F::remotePath, "Remote Path", d.remotePath, false),
                addField(F::remoteSecret, "SSH Password", secret, true));
            break;
    }
    fieldsHolder_->addWidget(fields_);
}

// The drive the destination names: by its UUID, else its name, else the first entry.
void AdoptVaultLocationFields::showPickedDrive() {
    // The menu exists only for an external drive with at least one volume to offer.
    if (!drivePicker_) return;
    // When no entry carries the key, findData gives -1 and the menu shows no selection.
    drivePicker_->setCurrentIndex(drivePicker_->findData(q(selectedVolumeKey(draft_->destination))));
}

}  // namespace vael

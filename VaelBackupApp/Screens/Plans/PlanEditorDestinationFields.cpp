// The fields of the primary destination, the offsite target, and encryption with compression.

#include "VaelBackupApp/Screens/Plans/PlanEditorControls.hpp"
#include "VaelBackupApp/Screens/Plans/PlanEditorSheet.hpp"
#include "VaelBackupApp/Studio/StudioDialogs.hpp"
#include "Platform/Folders.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace vael {

namespace {

// An illustrative host under a domain kept for documentation.
constexpr const char* kExampleHost = "nas.example.com";

// Both widgets get stretch 1 and share the width equally; with a null right one, the left takes
// the whole row. The row has no parent until the caller adds it to a layout.
QHBoxLayout* pairRow(QWidget* left, QWidget* right) {
    auto* row = new QHBoxLayout;
    row->addWidget(left, 1);
    if (right) row->addWidget(right, 1);
    return row;
}

// The block owns the returned column. Zero margins keep nested blocks flush with the fields around
// them.
QVBoxLayout* stack(QWidget* block, int spacing) {
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// These kinds share one block of bucket and key fields in both the primary and the offsite
// section.
bool isObjectStore(BackupDestinationKind kind) {
    return kind == BackupDestinationKind::awsS3 || kind == BackupDestinationKind::cloudflareR2 ||
           kind == BackupDestinationKind::s3Compatible;
}

}  // namespace

// Builds the fields of every destination kind at once and lets showWhile pick the block that fits
// the draft's kind, so a change of kind creates no widgets. Each field is bound by an accessor
// that returns a reference into the draft it is given. The explicit reference return types matter:
// left to deduction, the lambdas would return copies. The block has no parent, so the caller must
// place it in a layout or own it.
QWidget* PlanEditorSheet::destinationFields() {
    auto* block = new QWidget;
    auto* blocks = stack(block, 8);

    // Local folder: the path and Browse….
    auto* local = new QWidget;
    auto* localRow = new QHBoxLayout(local);
    localRow->setContentsMargins(0, 0, 0, 0);
    localRow->addWidget(
        checked(PlanDraftField::localPath,
                textField("localPath",
                          text("/mnt/nas/VaelBackup or local folder…", "/mnt/nas/VaelBackup veya yerel klasör…"),
                          [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.localPath; })),
        1);
    auto* browse = new VaelButton(text("Browse…", "Seç…"), VaelGlassButtonStyle{false});
    browse->setObjectName("browseButton");
    // Browse writes the same localPath that the text field beside it edits.
    connect(browse, &QAbstractButton::clicked, this, [this] { pickDestinationFolder(); });
    localRow->addWidget(browse);
    showWhile(local, [](const PlanEditorDraftState& d) { return d.plan.destination.kind == BackupDestinationKind::localFolder; });
    blocks->addWidget(local);

    // External drive: the drive, the subfolder and the two drive options.
    auto* drive = new QWidget;
    auto* driveRows = stack(drive, 8);
    // The picker exists only if a drive is known when the fields are built, and its rows are
    // filled once here. Without it, the subfolder and the drive options are still offered.
    if (!externalVolumes_.empty()) {
        auto* pickerRow = new QHBoxLayout;
        pickerRow->addWidget(new QLabel(text("External Volume", "Harici Disk")));
        auto* picker = new QComboBox;
        picker->setObjectName("volumePicker");
        picker->addItem(text("Select connected external drive…", "Bağlı harici disk seçin…"), QString());
        for (const DiskVolumeInfo& volume : externalVolumes_)
            picker->addItem(QString::fromStdString(volumePickerRowText(volume)),
                            QString::fromStdString(volumePickerKey(volume)));
        // The activated signal comes only from a choice by the user, not from setCurrentIndex, so
        // the refresher below cannot trigger an edit.
        connect(picker, &QComboBox::activated, this, [this, picker](int index) {
            const std::string key = picker->itemData(index).toString().toStdString();
            // The lambda holds the local key by reference, so edit has to run it before returning.
            edit([&](PlanEditorDraftState& d) { applyPickedVolume(d.plan.destination, externalVolumes_, key); });
        });
        // A drive that is not connected matches no row: none is shown chosen.
        refreshers_.push_back([this, picker] {
            // The key made from the draft must have the same form as the keys stored in the rows.
            // With no match findData returns -1, and that index clears the selection.
            picker->setCurrentIndex(picker->findData(QString::fromStdString(selectedVolumeKey(draft_.plan.destination))));
        });
        pickerRow->addWidget(checked(PlanDraftField::externalVolume, picker), 1);
        driveRows->addLayout(pickerRow);
    }
    driveRows->addWidget(textField("volumeSubpath",
                                   text("Subfolder on drive (e.g. VaelBackup/Computer)", "Disk alt klasörü (ör. VaelBackup/Computer)"),
                                   [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.volumeSubpath; }));
    // This option and the eject one below belong to the plan itself, not to its destination
    // settings.
    driveRows->addWidget(toggle("autoBackupOnDriveMount",
                                text("Auto-backup automatically when this drive is plugged in",
                                     "Bu disk takıldığında otomatik yedek başlat"),
                                [](PlanEditorDraftState& d) -> bool& { return d.plan.autoBackupOnDriveMount; }));
    driveRows->addWidget(toggle("autoEjectAfterBackup",
                                text("Safely auto-eject drive after backup finishes",
                                     "Yedek bitince diski güvenle otomatik çıkar"),
                                [](PlanEditorDraftState& d) -> bool& { return d.plan.autoEjectAfterBackup; }));
    showWhile(drive, [](const PlanEditorDraftState& d) { return d.plan.destination.kind == BackupDestinationKind::externalDrive; });
    blocks->addWidget(drive);

    // SFTP. The password and the object stores' secret are one value, as are the path and the prefix.
    auto* sftp = new QWidget;
    auto* sftpRows = stack(sftp, 8);
    const QString host = QString::fromUtf8(kExampleHost);
    // Host and username are wrapped in checked with a draft field of their own; the path and the
    // password below are not.
    sftpRows->addLayout(pairRow(
        checked(PlanDraftField::sftpHost,
                textField("sftpHost", text("Host (", "Sunucu (") + host + ")",
                          [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.remoteHost; })),
        checked(PlanDraftField::sftpUser,
                textField("sftpUser", text("Username", "Kullanıcı adı"),
                          [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.remoteUsername; }))));
    // The password goes into the draft's remoteSecret, outside the plan, while the path is part of
    // the plan's destination.
    sftpRows->addLayout(pairRow(
        textField("sftpPath", text("Remote path (/backups/computer)", "Uzak yol (/backups/computer)"),
                  [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.remotePath; }),
        textField("sftpPassword", text("SSH Password (optional if SSH key)", "SSH Parolası (anahtar varsa boş)"),
                  [](PlanEditorDraftState& d) -> std::string& { return d.remoteSecret; }, FieldLook::secure)));
    // False gives the row its primary object names and makes its file button write the primary
    // destination's key path.
    sftpRows->addWidget(
        sftpAccessRow(false, [](PlanEditorDraftState& d) -> BackupDestinationConfig& { return d.plan.destination; }));
    showWhile(sftp, [](const PlanEditorDraftState& d) { return d.plan.destination.kind == BackupDestinationKind::sftp; });
    blocks->addWidget(sftp);

    // The three object stores.
    auto* store = new QWidget;
    auto* storeRows = stack(store, 8);
    // The region has no checked field, unlike the bucket beside it.
    storeRows->addLayout(
        pairRow(checked(PlanDraftField::bucket,
                        textField("bucket", text("Bucket name", "Bucket adı"),
                                  [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.bucket; })),
                textField("region", text("Region (us-east-1 / auto)", "Bölge (us-east-1 / auto)"),
                          [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.region; })));
    auto* account = textField("cloudflareAccountID", text("Cloudflare Account ID", "Cloudflare Hesap Kimliği"),
                              [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.cloudflareAccountID; });
    // This condition works inside the one on the whole store block. For R2 the account ID shows
    // and the endpoint stays hidden; for an S3-compatible store it is the other way round; for AWS
    // S3 neither shows.
    showWhile(account, [](const PlanEditorDraftState& d) { return d.plan.destination.kind == BackupDestinationKind::cloudflareR2; });
    storeRows->addWidget(checked(PlanDraftField::cloudflareAccountID, account));
    auto* endpoint = textField("endpointURL", QString::fromUtf8("Endpoint URL (https://…)"),
                               [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.endpointURL; });
    showWhile(endpoint, [](const PlanEditorDraftState& d) { return d.plan.destination.kind == BackupDestinationKind::s3Compatible; });
    storeRows->addWidget(checked(PlanDraftField::endpointURL, endpoint));
    // The access key ID is stored in the plan's destination, but the secret key goes to
    // remoteSecret, the same string the SFTP password field edits.
    storeRows->addLayout(pairRow(
        checked(PlanDraftField::accessKeyID,
                textField("accessKeyID", "Access Key ID",
                          [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.accessKeyID; })),
        textField(
            "secretAccessKey", "Secret Access Key (secret store)",
            [](PlanEditorDraftState& d) -> std::string& { return d.remoteSecret; }, FieldLook::secure)));
    storeRows->addWidget(textField("remotePrefix",
                                   text("Remote prefix (e.g. /vaelbackup/computer)", "Uzak klasör öneki (ör. /vaelbackup/computer)"),
                                   [](PlanEditorDraftState& d) -> std::string& { return d.plan.destination.remotePath; }));
    // The kinds tested in isObjectStore must include the ones the account and endpoint fields wait
    // for, or those fields could not appear.
    showWhile(store, [](const PlanEditorDraftState& d) { return isObjectStore(d.plan.destination.kind); });
    blocks->addWidget(store);
    return block;
}

// Builds the port and key file row for either SFTP target. The destination accessor chooses the
// config to read and write, and the handlers keep copies of it because they outlive this call. The
// offsite flag sets the object names and tells pickKeyFile which target to fill.
QWidget* PlanEditorSheet::sftpAccessRow(bool offsite, Destination destination) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(text("Port", "Port")));
    auto* port = new QSpinBox;
    port->setObjectName(offsite ? "offsitePort" : "sftpPort");
    // The range is set before the signal is connected: a new spin box holds 0, so raising the
    // minimum to 1 changes its value, and a connected handler would take that for an edit.
    port->setRange(1, 65535);
    connect(port, &QSpinBox::valueChanged, this, [this, destination](int value) {
        edit([&](PlanEditorDraftState& d) { destination(d).remotePort = value; });
    });
    refreshers_.push_back([this, port, destination] {
        // The clamp runs in 64 bits before the cast to int, so a large stored port cannot wrap;
        // 70000 is shown as 65535. When setValue changes the number, the handler above runs too;
        // an equal number emits nothing.
        port->setValue(int(std::clamp<std::int64_t>(destination(draft_).remotePort, 1, 65535)));
    });
    layout->addWidget(port);
    // A key file set means the key signs in; none, the password.
    auto* key = new QLineEdit;
    key->setObjectName(offsite ? "offsiteKeyFile" : "sftpKeyFile");
    key->setPlaceholderText(text("SSH key file (optional)", "SSH anahtar dosyası (isteğe bağlı)"));
    vaelGlassInputField(key, 6, 8, 5);
    // The textEdited signal follows typing but not setText, so refreshing the field does not write
    // back to the draft.
    connect(key, &QLineEdit::textEdited, this, [this, destination](const QString& typed) {
        edit([&](PlanEditorDraftState& d) {
            // An emptied field is stored as no value rather than as an empty path, because having
            // a path is what selects sign-in by key.
            destination(d).remotePrivateKeyPath = typed.isEmpty() ? std::nullopt : std::optional(typed.toStdString());
        });
    });
    refreshers_.push_back([this, key, destination] {
        const QString value = QString::fromStdString(destination(draft_).remotePrivateKeyPath.value_or(""));
        // Setting the text moves the cursor to the end, so it is left alone when equal; otherwise
        // typing in the middle of a path could throw the cursor off after each letter.
        if (key->text() != value) key->setText(value);
    });
    layout->addWidget(key, 1);
    auto* choose = new VaelButton(text("Choose…", "Seç…"), VaelGlassButtonStyle{false});
    choose->setObjectName(offsite ? "offsiteKeyFileButton" : "sftpKeyFileButton");
    connect(choose, &QAbstractButton::clicked, this, [this, offsite] { pickKeyFile(offsite); });
    layout->addWidget(choose);
    return row;
}

// Asks for a key file and stores its path in the primary or the offsite destination. Without a
// dialog provider, or when the panel returns nothing or an empty path, the draft stays as it was.
void PlanEditorSheet::pickKeyFile(bool offsite) {
    if (!desktop_.dialogs) return;
    StudioFilePanel panel;
    panel.kind = StudioFilePanel::Kind::openFile;
    panel.message = text("Choose the SSH private key", "SSH özel anahtarını seçin").toStdString();
    // Keys live in ~/.ssh, a hidden folder: the panel opens there and shows what is hidden.
    const std::filesystem::path sshFolder = platform::homeFolder() / ".ssh";
    // With the error code, a missing or unreadable folder makes the test false instead of
    // throwing, and the panel opens in the home folder.
    std::error_code ec;
    panel.directory = (std::filesystem::is_directory(sshFolder, ec) ? sshFolder : platform::homeFolder()).string();
    panel.showsHidden = true;
    const std::optional<std::string> file = desktop_.dialogs->choosePath(panel);
    if (!file || file->empty()) return;
    // Only the draft is written here; the key field picks the path up through its refresher.
    edit([&](PlanEditorDraftState& d) {
        (offsite ? d.secondaryDestination : d.plan.destination).remotePrivateKeyPath = *file;
    });
}

// Asks for the local backup folder. As with the key file, no dialog provider or no choice leaves
// the draft untouched.
void PlanEditorSheet::pickDestinationFolder() {
    if (!desktop_.dialogs) return;
    StudioFilePanel panel;
    panel.kind = StudioFilePanel::Kind::openFolder;
    panel.message = text("Choose the folder to back up into", "Yedeklerin yazılacağı klasörü seçin").toStdString();
    // The panel starts at the current path if there is one. A leading "~" is expanded first, since
    // a typed path may contain it and the panel needs a real folder.
    if (const std::string& current = draft_.plan.destination.localPath; !current.empty())
        panel.directory = platform::expandTilde(current).string();
    const std::optional<std::string> folder = desktop_.dialogs->choosePath(panel);
    if (!folder || folder->empty()) return;
    edit([&](PlanEditorDraftState& d) { d.plan.destination.localPath = *folder; });
}

// Builds the offsite section as nested layers: the card shows for a vault, the group opens by
// hand, the target block needs the enable switch, and inside it the offsite kind picks the fields.
// Those fields mirror the primary ones but edit secondaryDestination and secondarySecret, so the
// two targets keep separate values.
QWidget* PlanEditorSheet::offsiteCard() {
    auto* group = new PlanEditorDisclosure(
        text("3-2-1 Zero-Knowledge Offsite Vault Sync", "3-2-1 Sıfır-Bilgi Uzak Kasa Eşitleme"),
        "cloud.bolt.fill", 13);
    group->setObjectName("offsiteGroup");
    QVBoxLayout* rows = group->contentLayout();
    // This switch stays outside the target block it controls; inside, it would vanish when turned
    // off and could not be turned on again.
    rows->addWidget(toggle("enableOffsite", text("Enable Secondary 3-2-1 Offsite Target", "İkincil 3-2-1 Uzak Hedefi Etkinleştir"),
                           [](PlanEditorDraftState& d) -> bool& { return d.enableSecondaryOffsite; }));

    auto* target = new QWidget;
    auto* targetRows = stack(target, 8);
    // Unlike the enable switch, which is kept on the draft, this setting is part of the plan.
    targetRows->addWidget(toggle("autoReplicate",
                                 text("Auto-replicate encrypted blocks after every backup",
                                      "Her yedekten sonra şifreli blokları otomatik eşitle"),
                                 [](PlanEditorDraftState& d) -> bool& { return d.plan.autoReplicateToSecondary; }));
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(new QLabel(text("Offsite Type", "Uzak Hedef Türü")));
    // The picker edits the offsite kind in place, and the conditions below read that same value to
    // choose the visible fields.
    kindRow->addWidget(kindPicker("offsiteKind",
                                  [](PlanEditorDraftState& d) -> BackupDestinationKind& { return d.secondaryDestination.kind; }),
                       1);
    targetRows->addLayout(kindRow);

    auto* path =
        checked(PlanDraftField::offsitePath,
                textField("offsitePath", text("Secondary folder / NAS path…", "İkincil klasör / NAS yolu…"),
                          [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.localPath; }));
    // A local folder and an external drive share this one path field. Offsite there is no drive
    // picker, so a drive is given by its path in localPath.
    showWhile(path, [](const PlanEditorDraftState& d) {
        return d.secondaryDestination.kind == BackupDestinationKind::localFolder ||
               d.secondaryDestination.kind == BackupDestinationKind::externalDrive;
    });
    targetRows->addWidget(path);

    auto* sftp = new QWidget;
    auto* sftpRows = stack(sftp, 8);
    sftpRows->addLayout(pairRow(
        checked(PlanDraftField::offsiteHost,
                textField("offsiteHost", "SFTP Host",
                          [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.remoteHost; })),
        checked(PlanDraftField::offsiteUser,
                textField("offsiteUser", "User", [](PlanEditorDraftState& d) -> std::string& {
                    return d.secondaryDestination.remoteUsername;
                }))));
    // The offsite password and the object stores' secret key below are one string,
    // secondarySecret, just as the primary target shares remoteSecret.
    sftpRows->addLayout(pairRow(textField("offsiteRemotePath", "Path",
                                          [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.remotePath; }),
                                textField("offsitePassword", "Password (secret store)",
                                          [](PlanEditorDraftState& d) -> std::string& { return d.secondarySecret; },
                                          FieldLook::secure)));
    // True gives the row its offsite names and must agree with the accessor: the file button goes
    // by the flag, while typing goes by the accessor.
    sftpRows->addWidget(sftpAccessRow(
        true, [](PlanEditorDraftState& d) -> BackupDestinationConfig& { return d.secondaryDestination; }));
    showWhile(sftp, [](const PlanEditorDraftState& d) { return d.secondaryDestination.kind == BackupDestinationKind::sftp; });
    targetRows->addWidget(sftp);

    auto* store = new QWidget;
    auto* storeRows = stack(store, 8);
    storeRows->addLayout(pairRow(
        checked(PlanDraftField::offsiteBucket,
                textField("offsiteBucket", "Bucket",
                          [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.bucket; })),
        textField("offsiteRegion", "Region / auto",
                  [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.region; })));
    auto* account = textField("offsiteAccountID", "Cloudflare Account ID",
                              [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.cloudflareAccountID; });
    // As in the primary block, the account ID is for R2 alone and the endpoint below for
    // S3-compatible stores alone.
    showWhile(account, [](const PlanEditorDraftState& d) { return d.secondaryDestination.kind == BackupDestinationKind::cloudflareR2; });
    storeRows->addWidget(checked(PlanDraftField::offsiteAccountID, account));
    auto* endpoint = textField("offsiteEndpoint", QString::fromUtf8("Endpoint URL (https://…)"),
                               [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.endpointURL; });
    showWhile(endpoint, [](const PlanEditorDraftState& d) { return d.secondaryDestination.kind == BackupDestinationKind::s3Compatible; });
    storeRows->addWidget(checked(PlanDraftField::offsiteEndpoint, endpoint));
    storeRows->addLayout(pairRow(
        checked(PlanDraftField::offsiteAccessKey,
                textField("offsiteAccessKey", "Access Key ID",
                          [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.accessKeyID; })),
        textField(
            "offsiteSecretKey", "Secret Key (secret store)",
            [](PlanEditorDraftState& d) -> std::string& { return d.secondarySecret; }, FieldLook::secure)));
    // The prefix edits the same remotePath as the SFTP path field above, so the two show one
    // value.
    storeRows->addWidget(textField("offsitePrefix", "Prefix (/vaelbackup-offsite)",
                                   [](PlanEditorDraftState& d) -> std::string& { return d.secondaryDestination.remotePath; }));
    showWhile(store, [](const PlanEditorDraftState& d) { return isObjectStore(d.secondaryDestination.kind); });
    targetRows->addWidget(store);
    // Turning the switch off only hides these fields; this condition does not clear what they
    // hold.
    showWhile(target, [](const PlanEditorDraftState& d) { return d.enableSecondaryOffsite; });
    rows->addWidget(target);

    auto* section = new VaelGlassCard(14, 14, group);
    section->setObjectName("offsiteCard");
    // Only a vault has an offsite copy; the group starts closed each time the card shows anew.
    refreshers_.push_back([this, section, group, shownBefore = std::make_shared<bool>(false)] {
        const bool shown = draft_.plan.backupMode == BackupPlanMode::encryptedVault;
        if (shown && !*shownBefore) group->setExpanded(false);
        section->setVisible(shown);
        *shownBefore = shown;
    });
    return section;
}

// Builds the encryption switch, the passphrase fields and the compression choice. The passphrase
// parts depend on the switch, while compression can be chosen without encryption.
QWidget* PlanEditorSheet::encryptionCard() {
    auto* content = new QWidget;
    auto* rows = stack(content, 10);
    rows->setAlignment(Qt::AlignTop);
    auto* heading = new QLabel(text("Encryption & Compression", "Şifreleme & Sıkıştırma"));
    heading->setStyleSheet("font-size: 13px; font-weight: bold;");
    rows->addWidget(heading);
    rows->addWidget(toggle("encryption", text("Zero-Knowledge AES-256-GCM Encryption", "Sıfır-Bilgi AES-256-GCM Şifreleme"),
                           [](PlanEditorDraftState& d) -> bool& { return d.plan.encryptionEnabled; }));
    // The hint is chosen once, when the card is built, so hasExistingPassphrase_ must be set
    // before then.
    const QString placeholder =
        hasExistingPassphrase_
            ? text("Passphrase stored in the secret store (leave blank to keep)",
                   "Parola gizli bilgi deposunda kayıtlı (değiştirmek için yazın)")
            : text("Enter strong vault passphrase…", "Güçlü kasa parolası girin…");
    auto* passphrase = textField("passphrase", placeholder, [](PlanEditorDraftState& d) -> std::string& { return d.passphrase; },
                                 FieldLook::secure);
    showWhile(passphrase, [](const PlanEditorDraftState& d) { return d.plan.encryptionEnabled; });
    rows->addWidget(checked(PlanDraftField::passphrase, passphrase));
    // A new vault's passphrase is typed twice: a typo would lock the user out of it.
    auto* confirmation = textField(
        "passphraseConfirmation", text("Type the passphrase again", "Parolayı tekrar yazın"),
        [](PlanEditorDraftState& d) -> std::string& { return d.passphraseConfirmation; }, FieldLook::secure);
    // Whether to ask twice depends on hasExistingPassphrase_ as well as the draft, so this is a
    // refresher of its own that reads both from the sheet.
    refreshers_.push_back(
        [this, confirmation] { confirmation->setVisible(asksPassphraseTwice(draft_, hasExistingPassphrase_)); });
    rows->addWidget(checked(PlanDraftField::passphraseConfirmation, confirmation));
    auto* showPassphrase = new QCheckBox(text("Show passphrase", "Parolayı göster"));
    showPassphrase->setObjectName("showPassphrase");
    showPassphrase->setStyleSheet("font-size: 11px;");
    // Both fields switch together so that the two entries can be compared by eye. Only the echo
    // mode changes, not the text, and the choice is not stored in the draft.
    connect(showPassphrase, &QCheckBox::toggled, this, [passphrase, confirmation](bool shown) {
        for (QLineEdit* field : {passphrase, confirmation})
            field->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    showWhile(showPassphrase, [](const PlanEditorDraftState& d) { return d.plan.encryptionEnabled; });
    rows->addWidget(showPassphrase);

    auto* compressionRow = new QHBoxLayout;
    compressionRow->addWidget(new QLabel(text("Compression", "Sıkıştırma")));
    std::vector<std::pair<std::string, QString>> kinds;
    // The raw value serves as the button's tag and the translated label as its text, so the stored
    // choice does not depend on the language.
    for (const BackupCompressionKind kind : allBackupCompressionKinds)
        kinds.emplace_back(rawValue(kind), QString::fromStdString(label(kind, language_)));
    auto* compression = new PlanEditorSegments(kinds);
    compression->setObjectName("compressionPicker");
    compression->onChoose = [this](const std::string& tag) {
        // The result is dereferenced unchecked, which relies on each tag being a raw value from
        // the loop above that converts back to its kind. A tag from anywhere else would need a
        // check first.
        edit([&](PlanEditorDraftState& d) { d.plan.compression = *backupCompressionKindFromRawValue(tag); });
    };
    // A click does not highlight its button by itself; the highlight follows the draft when this
    // refresher runs.
    refreshers_.push_back([this, compression] { compression->showChosen(std::string(rawValue(draft_.plan.compression))); });
    compressionRow->addWidget(compression, 1);
    rows->addLayout(compressionRow);
    auto* section = new VaelGlassCard(14, 14, content);
    section->setObjectName("encryptionCard");
    // A mirror copies files as they are: nothing of it is encrypted or compressed. The draft keeps
    // the card's values for a switch back to a vault.
    showWhile(section, [](const PlanEditorDraftState& d) { return d.plan.backupMode == BackupPlanMode::encryptedVault; });
    return section;
}

}  // namespace vael

/*
 * Runs the dialog that attaches an existing vault. Text fields and method buttons write into a
 * shared draft, and showDraft carries the draft's method, working flag and error back to the
 * widgets. Pressing the adopt button turns the draft into a request through beginAdopt and hands
 * it to onAdopt_, which answers through a completion. That completion may run after the dialog is
 * gone, so it owns a share of the draft but holds the dialog only through a QPointer.
 */
#include "VaelBackupApp/Screens/Vault/AdoptVaultSheetView.hpp"
#include "VaelBackupApp/Screens/Vault/VaultSheetText.hpp"

#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Screens/Vault/AdoptVaultLocationFields.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vael {

namespace {

using namespace timetravel;

using vaultsheets::pair;

QLineEdit* inputField(const QString& placeholder, bool secret) {
    auto* edit = new QLineEdit;
    vaelGlassInputField(edit, 6, 8, 5);
    edit->setPlaceholderText(placeholder);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* symbolLabel(std::string_view name, int side, const QColor& color) {
    auto* label = new QLabel;
    // Rendered once for the pixel ratio the label reports now; it is not drawn again if that ratio
    // changes later.
    label->setPixmap(studioSymbolPixmap(name, side, color, label->devicePixelRatioF()));
    return label;
}

}  // namespace

// Rethrows the stored exception to get at its type: anything derived from std::exception gives its
// localized description, and everything else the fixed text. The pointer must not be null, as
// rethrowing a null one is undefined; adopt calls this only after checking.
std::string vaultSheetErrorText(const std::exception_ptr& error, VaelLanguage language) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return localizedDescription(failure, language);
    } catch (...) {
        return vaelText("Unknown error.", "Bilinmeyen hata.", language);
    }
}

AdoptExistingVaultSheetView::AdoptExistingVaultSheetView(std::vector<DiskVolumeInfo> externalVolumes,
                                                         VaelLanguage language, AdoptOperation onAdopt,
                                                         std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      draft_(std::make_shared<AdoptVaultDraftState>()),
      language_(language),
      onAdopt_(std::move(onAdopt)),
      onClose_(std::move(onClose)) {
    setObjectName("adoptVaultSheet");
    setWindowTitle(pair("Open Existing Vault (Disaster Recovery)", "Mevcut Kasayı Aç (Felaket Kurtarma)", language_));
    auto* root = layStudioGround(*this);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(18, 18, 18, 18);
    header->setSpacing(10);
    header->addWidget(symbolLabel("externaldrive.badge.timemachine", 24, accent()), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel("color: white; font-weight: bold; font-size: 16px;");
    title->setText(pair("Open Existing Vault (Disaster Recovery)", "Mevcut Kasayı Aç (Felaket Kurtarma)", language_));
    titles->addWidget(title);
    auto* explanation = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    explanation->setWordWrap(true);
    explanation->setText(pair("Attach an existing VaelBackup vault from an external SSD, NAS, S3, R2, or SFTP on any Linux "
                              "computer to browse & restore snapshots.",
                              "Herhangi bir Linux bilgisayarda harici SSD, NAS, S3, R2 veya SFTP üzerindeki mevcut VaelBackup "
                              "kasasını bağlayıp anlık görüntüleri geri yükleyin.",
                              language_));
    titles->addWidget(explanation);
    header->addLayout(titles, 1);
    root->addLayout(header);
    root->addWidget(divider(false));

    // The two cards and the error line, scrolling.
    auto* scroll = new QScrollArea;
    // Lets the body follow the width of the scroll area, so long texts wrap; the horizontal scroll
    // bar is off and could not reveal what runs past the edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* locationCard = new QWidget;
    auto* locationColumn = new QVBoxLayout(locationCard);
    locationColumn->setContentsMargins(0, 0, 0, 0);
    locationColumn->setSpacing(10);
    planName_ = inputField(pair("Plan Name (optional — auto-detected from vault)",
                                "Plan Adı (isteğe bağlı — kasadan otomatik okunur)", language_),
                           false);
    planName_->setObjectName("planNameField");
    locationColumn->addWidget(planName_);
    // Gets the same draft as this sheet, so location and unlock values end up in the one object
    // that beginAdopt reads.
    location_ = new AdoptVaultLocationFields(draft_, std::move(externalVolumes), language_);
    locationColumn->addWidget(location_);
    column->addWidget(new VaelGlassCard(14, 14, locationCard));

    auto* unlockCard = new QWidget;
    auto* unlockColumn = new QVBoxLayout(unlockCard);
    unlockColumn->setContentsMargins(0, 0, 0, 0);
    unlockColumn->setSpacing(10);
    auto* heading = plainLabel("color: white; font-weight: 600; font-size: 13px;");
    heading->setText(pair("Vault Unlock Method", "Kasa Kilit Açma Yöntemi", language_));
    unlockColumn->addWidget(heading);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The styles given to the two segments are only a start; showDraft sets them again from the
    // draft at the end of the constructor.
    byPassphrase_ = new VaelButton(pair("Passphrase", "Kasa Parolası", language_), VaelGlassButtonStyle{true});
    byRecoveryKey_ = new VaelButton(pair("256-Bit Recovery Key (VAEL-…)", "256-Bit Kurtarma Anahtarı (VAEL-…)", language_),
                                    VaelGlassButtonStyle{false});
    byPassphrase_->setObjectName("passphraseSegment");
    byRecoveryKey_->setObjectName("recoveryKeySegment");
    segments->addWidget(byPassphrase_, 1);
    segments->addWidget(byRecoveryKey_, 1);
    unlockColumn->addLayout(segments);
    passphrase_ = inputField(pair("Vault Passphrase (leave empty if unencrypted)", "Kasa Parolası (şifresizse boş bırakın)",
                                  language_),
                             true);
    passphrase_->setObjectName("passphraseField");
    // Shown in clear, unlike the two passphrase fields.
    recoveryKey_ = inputField(QString::fromUtf8("VAEL-XXXX-XXXX-…"), false);
    recoveryKey_->setObjectName("recoveryKeyField");
    recoveryKey_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    newPassphrase_ = inputField(pair("New vault passphrase (required with the recovery key)",
                                     "Yeni kasa parolası (kurtarma anahtarıyla gerekli)", language_),
                                true);
    newPassphrase_->setObjectName("newPassphraseField");
    // All three fields sit in the layout at once, and showDraft shows either the first alone or
    // the other two. A hidden field keeps its text.
    unlockColumn->addWidget(passphrase_);
    unlockColumn->addWidget(recoveryKey_);
    unlockColumn->addWidget(newPassphrase_);
    column->addWidget(new VaelGlassCard(14, 14, unlockCard));

    errorLine_ = new QWidget;
    errorLine_->setObjectName("adoptErrorLine");
    errorLine_->setAttribute(Qt::WA_StyledBackground);
    QColor errorFill = vaelQColor(VaelGlassTokens::danger);
    errorFill.setAlphaF(0.14);
    // HexArgb carries the alpha of 0.14 into the style sheet; the default colour name would drop
    // it and give a solid fill. The id selector keeps the fill off the icon and the text inside
    // the line.
    errorLine_->setStyleSheet(QString("#adoptErrorLine { background: %1; border-radius: 8px; }").arg(errorFill.name(QColor::HexArgb)));
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(10, 10, 10, 10);
    errorRow->setSpacing(8);
    errorRow->addWidget(symbolLabel("exclamationmark.triangle.fill", 14, vaelQColor(VaelGlassTokens::danger)), 0,
                        Qt::AlignVCenter);
    errorText_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::danger)));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(errorLine_);
    column->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(divider(false));

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    cancel_ = new VaelButton(pair("Cancel", "Vazgeç", language_), VaelGlassButtonStyle{false});
    cancel_->setObjectName("cancelButton");
    footer->addWidget(cancel_);
    footer->addStretch(1);
    progress_ = new QProgressBar;
    // An empty range turns the bar into a busy indicator without a percentage, which fits an
    // operation that reports only its end.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 6);
    footer->addWidget(progress_, 0, Qt::AlignVCenter);
    adopt_ = new VaelButton(pair("Unlock & Adopt Vault", "Kilidi Aç & Kasayı Bağla", language_), VaelPrimaryButtonStyle{});
    adopt_->setObjectName("adoptButton");
    footer->addWidget(adopt_);
    root->addLayout(footer);

    // Every field writes into the draft as typed; nothing is trimmed or checked.
    const auto bind = [this](QLineEdit* edit, std::string AdoptVaultDraftState::*member) {
        // The pointer to member lets one handler serve all four fields; each change replaces the
        // whole string in the draft.
        connect(edit, &QLineEdit::textChanged, this,
                [this, member](const QString& text) { (*draft_).*member = text.toStdString(); });
    };
    bind(planName_, &AdoptVaultDraftState::planName);
    bind(passphrase_, &AdoptVaultDraftState::passphrase);
    bind(recoveryKey_, &AdoptVaultDraftState::recoveryKey);
    bind(newPassphrase_, &AdoptVaultDraftState::newPassphrase);
    connect(byPassphrase_, &QAbstractButton::clicked, this, [this] { chooseMethod(false); });
    connect(byRecoveryKey_, &QAbstractButton::clicked, this, [this] { chooseMethod(true); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        // Only calls back: the dialog does not hide itself here, so whoever supplied onClose_ has
        // to close it.
        if (onClose_) onClose_();
    });
    connect(adopt_, &QAbstractButton::clicked, this, [this] { adopt(); });
    // Must come last, because it touches widgets from several sections and their pointers have no
    // value until they are created above.
    showDraft();
}

// Changes only the flag: what was typed for the other method stays in its field and in the draft,
// and is there again when the user switches back.
void AdoptExistingVaultSheetView::chooseMethod(bool useRecoveryKey) {
    draft_->useRecoveryKey = useRecoveryKey;
    showDraft();
}

void AdoptExistingVaultSheetView::adopt() {
    // A second adoption must not start on a draft that is still in use. The disabled button
    // already blocks clicks, and this check also covers a call that does not come from the button.
    if (draft_->isWorking) return;
    const AdoptVaultRequest request = beginAdopt(*draft_);
    // Brings the busy bar and the button in line with the draft as beginAdopt left it, before the
    // operation starts.
    showDraft();
    // The adoption runs on after the sheet is closed (Cancel does not stop it); it then writes
    // only into the draft, which the completion keeps alive, and closes nothing it did not open.
    QPointer<AdoptExistingVaultSheetView> sheet(this);
    std::shared_ptr<AdoptVaultDraftState> draft = draft_;
    const VaelLanguage language = language_;
    // A copy, because closing may delete the dialog, and onClose_ with it, while the function is
    // still running.
    std::function<void()> onClose = onClose_;
    // The operation receives references into the local request, which is gone once adopt returns,
    // so work that continues later needs its own copies. The completion captures no bare pointer
    // to the dialog.
    onAdopt_(request.planName, request.destination, request.passphrase, request.recoveryKey, request.newPassphrase,
             request.remoteSecret, [sheet, draft, language, onClose](std::exception_ptr error) {
                 if (error) {
                     // A failure leaves the sheet open for another try. The text is made with the
                     // copied language, so this step works even when the dialog no longer exists.
                     adoptFailed(*draft, vaultSheetErrorText(error, language));
                 } else {
                     // The QPointer becomes null when the dialog is destroyed, not when it is
                     // merely hidden. If it was destroyed during the work, onClose is skipped and
                     // only the draft is updated.
                     if (sheet && onClose) onClose();
                     adoptSucceeded(*draft);
                 }
                 // Checked again, since onClose may have deleted the dialog a moment ago.
                 if (sheet) sheet->showDraft();
             });
}

// Has to be called after every change of the draft's method, working flag or error, as nothing
// here watches the draft. It never sets the text of an input field, so it cannot disturb what the
// user is typing.
void AdoptExistingVaultSheetView::showDraft() {
    const AdoptVaultDraftState& d = *draft_;
    byPassphrase_->setButtonStyle(VaelGlassButtonStyle{!d.useRecoveryKey});
    byRecoveryKey_->setButtonStyle(VaelGlassButtonStyle{d.useRecoveryKey});
    passphrase_->setVisible(!d.useRecoveryKey);
    recoveryKey_->setVisible(d.useRecoveryKey);
    newPassphrase_->setVisible(d.useRecoveryKey);
    // Without an error the whole line is hidden and its text emptied, so the message of an earlier
    // attempt does not linger.
    errorLine_->setVisible(d.errorMessage.has_value());
    errorText_->setText(q(d.errorMessage.value_or("")));
    progress_->setVisible(d.isWorking);
    // Only this button is locked during the work; the input fields and Cancel stay usable, and
    // edits still reach the draft.
    adopt_->setEnabled(!d.isWorking);
}

}  // namespace vael

/*
 * Builds a dialog whose state lives in one shared draft and whose widgets are repainted from it.
 * Typing writes each field's text straight into the draft, the two segments flip which proof is
 * used, and the update button turns the draft into a request for the caller's operation. Each of
 * these steps except typing ends in the same repaint, so visibility, error and button state follow
 * from the draft alone. The completion holds its own reference to the draft, which lets the result
 * arrive after the dialog is gone.
 */
#include "VaelBackupApp/Screens/Vault/RekeyPassphraseSheetView.hpp"
#include "VaelBackupApp/Screens/Vault/VaultSheetText.hpp"

#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Screens/Vault/AdoptVaultSheetView.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace vael {

namespace {

using namespace timetravel;

using vaultsheets::pair;

// The edit is created without a parent; adding it to the sheet's layout later is what gives it an
// owner. With `secret` the characters are masked on screen, while text() and textChanged still
// carry the real text.
QLineEdit* inputField(const QString& placeholder, bool secret, const char* name) {
    auto* edit = new QLineEdit;
    vaelGlassInputField(edit, 6, 8, 5);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    if (secret) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

// Creates the widgets first, then connects them, then calls showDraft(), which dereferences nearly
// all of them and so has to come last. The draft is shared rather than held by value because a
// running re-key may outlive this object.
RotateOrRecoverPassphraseSheetView::RotateOrRecoverPassphraseSheetView(BackupPlan plan, VaelLanguage language,
                                                                       SubmitOperation onSubmit,
                                                                       std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      plan_(std::move(plan)),
      language_(language),
      onSubmit_(std::move(onSubmit)),
      onClose_(std::move(onClose)),
      draft_(std::make_shared<RekeyDraftState>()) {
    setObjectName("rekeySheet");
    setWindowTitle(pair("Rotate / Recover Vault Passphrase", "Kasa Parolasını Değiştir / Kurtar", language_));
    auto* column = layStudioGround(*this, 20, 14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* symbol = new QLabel;
    symbol->setPixmap(studioSymbolPixmap("key.radiowaves.forward.fill", 24, accent(), symbol->devicePixelRatioF()));
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = plainLabel("color: white; font-weight: 600; font-size: 13px;");
    title->setText(pair("Rotate / Recover Vault Passphrase", "Kasa Parolasını Değiştir / Kurtar", language_));
    titles->addWidget(title);
    subtitle_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    subtitle_->setWordWrap(true);
    // Reads plan_, not the parameter `plan`, which was already moved from in the initialiser list.
    subtitle_->setText(q(rekeySubtitle(plan_.name, language_)));
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The styles given here match a draft that uses the current passphrase; showDraft() sets both
    // again from the draft before the constructor ends.
    byPassphrase_ = new VaelButton(pair("Use Current Passphrase", "Mevcut Parola ile", language_), VaelGlassButtonStyle{true});
    byRecoveryKey_ = new VaelButton(pair("Forgot? Use 256-Bit Recovery Key", "Unuttum (Kurtarma Anahtarı)", language_),
                                    VaelGlassButtonStyle{false});
    byPassphrase_->setObjectName("currentPassphraseSegment");
    byRecoveryKey_->setObjectName("recoveryKeySegment");
    segments->addWidget(byPassphrase_, 1);
    segments->addWidget(byRecoveryKey_, 1);
    column->addLayout(segments);

    currentPassphrase_ =
        inputField(pair("Current vault passphrase", "Mevcut kasa parolası", language_), true, "currentPassphraseField");
    // Unlike the three passphrase fields the recovery key is shown in clear, so a long key can be
    // compared with its copy while it is typed.
    recoveryKey_ = inputField(QString::fromUtf8("VAEL-XXXX-XXXX-…"), false, "recoveryKeyField");
    recoveryKey_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    newPassphrase_ = inputField(pair("New strong passphrase", "Yeni güçlü parola", language_), true, "newPassphraseField");
    confirmPassphrase_ =
        inputField(pair("Confirm new passphrase", "Yeni parolayı doğrula", language_), true, "confirmPassphraseField");
    // Both proof fields sit in the column for good. showDraft() hides one of them, and a hidden
    // widget takes no room in a layout, so the other seems to take its place.
    column->addWidget(currentPassphrase_);
    column->addWidget(recoveryKey_);
    column->addWidget(newPassphrase_);
    column->addWidget(confirmPassphrase_);

    errorText_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::danger)));
    errorText_->setObjectName("rekeyError");
    errorText_->setWordWrap(true);
    // Lets the user select the message with the mouse and copy it.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(errorText_);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    cancel_ = new VaelButton(pair("Cancel", "Vazgeç", language_), VaelGlassButtonStyle{false});
    cancel_->setObjectName("cancelButton");
    update_ = new VaelButton(pair("Update Vault Key", "Kasa Anahtarını Güncelle", language_), VaelPrimaryButtonStyle{});
    update_->setObjectName("updateButton");
    footer->addWidget(cancel_);
    footer->addStretch(1);
    footer->addWidget(update_);
    column->addLayout(footer);

    // Ties one field to one string of the draft through a pointer to member. The flow is one way:
    // showDraft() never writes the draft's strings back into the fields, so a change made to them
    // elsewhere does not appear on screen. Text set by code also raises textChanged and reaches
    // the draft, as UTF-8.
    const auto bind = [this](QLineEdit* edit, std::string RekeyDraftState::*member) {
        connect(edit, &QLineEdit::textChanged, this,
                [this, member](const QString& text) { (*draft_).*member = text.toStdString(); });
    };
    bind(currentPassphrase_, &RekeyDraftState::currentPassphrase);
    bind(recoveryKey_, &RekeyDraftState::recoveryKey);
    bind(newPassphrase_, &RekeyDraftState::newPassphrase);
    bind(confirmPassphrase_, &RekeyDraftState::confirmPassphrase);
    connect(byPassphrase_, &QAbstractButton::clicked, this, [this] { chooseMethod(false); });
    connect(byRecoveryKey_, &QAbstractButton::clicked, this, [this] { chooseMethod(true); });
    // Cancel only tells the owner. It neither stops a running re-key nor changes the draft, and
    // with no callback it does nothing.
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    connect(update_, &QAbstractButton::clicked, this, [this] { submit(); });
    showDraft();
}

// Only the flag changes. What was typed into the field now hidden stays in the field and in the
// draft, so switching back brings it up again.
void RotateOrRecoverPassphraseSheetView::chooseMethod(bool useRecoveryKey) {
    draft_->useRecoveryKey = useRecoveryKey;
    showDraft();
}

// Runs in two halves: the first checks the draft and hands out the request, the second is the
// completion, which may run much later or after the sheet was destroyed. It therefore captures
// copies and a guarded pointer, never `this`.
void RotateOrRecoverPassphraseSheetView::submit() {
    // A draft already at work starts no second re-key, even if this is reached while the button is
    // disabled.
    if (draft_->isWorking) return;
    const std::optional<RekeyRequest> request = beginRekey(*draft_, language_);
    // Comes before the early return so that whatever beginRekey() left in the draft is visible in
    // both cases, a refusal as well as a started re-key.
    showDraft();
    if (!request) return;
    // The re-key runs on after Cancel; it then writes only into the draft the completion keeps,
    // and closes no sheet opened since.
    QPointer<RotateOrRecoverPassphraseSheetView> sheet(this);
    std::shared_ptr<RekeyDraftState> draft = draft_;
    const VaelLanguage language = language_;
    std::function<void()> onClose = onClose_;
    // `onSubmit_` is called without a test, unlike `onClose_`, so the sheet must be constructed
    // with a callable operation.
    onSubmit_(request->currentPassphrase, request->recoveryKey, request->newPassphrase,
              [sheet, draft, language, onClose](std::exception_ptr error) {
                  if (error) {
                      rekeyFailed(*draft, vaultSheetErrorText(error, language));
                  } else {
                      // The callback may destroy the sheet. The lines after it therefore use the
                      // captured draft, and `sheet` is tested again before the repaint.
                      if (sheet && onClose) onClose();
                      rekeySucceeded(*draft);
                  }
                  if (sheet) sheet->showDraft();
              });
}

// Derives the whole variable part of the sheet from the draft and can be called at any time after
// construction. With useRecoveryKey true, for example, the second segment is highlighted, the
// recovery key field is shown and the current passphrase field is hidden.
void RotateOrRecoverPassphraseSheetView::showDraft() {
    const RekeyDraftState& d = *draft_;
    byPassphrase_->setButtonStyle(VaelGlassButtonStyle{!d.useRecoveryKey});
    byRecoveryKey_->setButtonStyle(VaelGlassButtonStyle{d.useRecoveryKey});
    currentPassphrase_->setVisible(!d.useRecoveryKey);
    recoveryKey_->setVisible(d.useRecoveryKey);
    errorText_->setVisible(d.errorMessage.has_value());
    // Without an error the label is hidden and also emptied, so no old message is left in it.
    errorText_->setText(q(d.errorMessage.value_or("")));
    // Only this button is blocked during the work; Cancel stays usable.
    update_->setEnabled(!d.isWorking);
}

}  // namespace vael

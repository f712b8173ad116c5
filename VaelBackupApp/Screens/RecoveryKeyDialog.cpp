/*
 * Builds a fixed-size dialog around one recovery key and puts the key on the clipboard when asked.
 * The constructor lays out the texts of studioRecoveryKeyState, and showState() asks for that
 * state again with the current copied_, so the copy button's title follows what the user has done.
 * copyKey() sets the flag once the clipboard is filled, and nothing here sets it back. The confirm
 * button accepts the dialog whether or not the key was copied.
 */
#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace vael {

RecoveryKeyDialog::RecoveryKeyDialog(std::string recoveryKey, VaelLanguage language, QWidget* parent,
                                     const std::string& planName)
    : QDialog(parent), recoveryKey_(std::move(recoveryKey)), language_(language) {
    setObjectName("recoveryKeyDialog");
    setFixedSize(560, 320);
    // Reads the member: the parameter of nearly the same name has been moved from by now.
    const StudioRecoveryKeyState state = studioRecoveryKeyState(recoveryKey_, false, language_);
    // Keys of several new vaults come one after another: each says whose it is.
    setWindowTitle(QString::fromStdString(planName.empty() ? state.title : state.title + " · " + planName));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto* heading = new QHBoxLayout;
    auto* symbol = new QLabel(this);
    symbol->setPixmap(studioSymbolPixmap(state.symbolName, 28, vaelQColor(accentColor(VaelProductPalette::deepEmerald)),
                                         devicePixelRatioF()));
    auto* title = new QLabel(QString::fromStdString(state.title), this);
    title->setStyleSheet("color: white; font-weight: bold; font-size: 15pt;");
    heading->addWidget(symbol);
    heading->addWidget(title, 1);
    column->addLayout(heading);
    if (!planName.empty()) {
        auto* plan = new QLabel(QString::fromStdString(vaelText("Plan: ", "Plan: ", language_)) +
                                    QString::fromStdString(planName),
                                this);
        plan->setObjectName("recoveryKeyPlan");
        // The name is shown letter for letter. In the label's default format a name that looks
        // like HTML would be rendered as markup.
        plan->setTextFormat(Qt::PlainText);
        plan->setStyleSheet("color: white; font-weight: bold;");
        column->addWidget(plan);
    }

    auto* explanation = new QLabel(QString::fromStdString(state.explanation), this);
    explanation->setWordWrap(true);
    // HexArgb keeps the colour's alpha in the style sheet; the plain name() would drop it.
    explanation->setStyleSheet(QString("color: %1;").arg(vaelQColor(VaelGlassTokens::textSecondary).name(QColor::HexArgb)));
    column->addWidget(explanation);

    auto* key = new QLabel(QString::fromStdString(recoveryKey_), this);
    key->setObjectName("recoveryKey");
    key->setWordWrap(true);
    key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    key->setStyleSheet(QString("color: white; font-family: monospace; font-size: 13pt; padding: 10px;"
                               "background: %1; border: 1px solid %2; border-radius: 10px;")
                           .arg(vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb),
                                vaelQColor(VaelGlassTokens::borderSubtle).name(QColor::HexArgb)));
    column->addWidget(key);
    // Takes up the height left in the fixed 320 points, so the buttons stay at the bottom edge
    // with or without the plan line.
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // Starts without a title; showState() at the end of the constructor fills it in.
    copy_ = new VaelButton(QString(), VaelGlassButtonStyle{}, this);
    copy_->setObjectName("copyKeyButton");
    copy_->setSymbol(vaelSymbolNamed(state.copy.symbolName));
    confirm_ = new VaelButton(QString::fromStdString(state.confirmTitle), VaelPrimaryButtonStyle{}, this);
    confirm_->setObjectName("confirmButton");
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    connect(copy_, &QAbstractButton::clicked, this, [this] { copyKey(); });
    // Escape or closing the window rejects the dialog instead, so a caller can tell from the
    // result whether the user confirmed.
    connect(confirm_, &QAbstractButton::clicked, this, &QDialog::accept);
    showState();
}

// Returns a new object without an owner: the caller hands it on, as copyKey() does, or deletes it.
QMimeData* RecoveryKeyDialog::concealedKeyData(const std::string& recoveryKey) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(recoveryKey));
    data->setData(passwordManagerHintType, "secret");
    data->setData(concealedType, QByteArray());
    return data;
}

void RecoveryKeyDialog::copyKey() {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // The clipboard takes ownership of the data, so it is not deleted here.
    clipboard->setMimeData(concealedKeyData(recoveryKey_));
    // Set before showState(), which passes the flag on to get the button's new title.
    copied_ = true;
    showState();
}

void RecoveryKeyDialog::showState() {
    const StudioRecoveryKeyState state = studioRecoveryKeyState(recoveryKey_, copied_, language_);
    copy_->setText(QString::fromStdString(state.copy.title));
}

void RecoveryKeyDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0B, 0x1F, 0x1A));
}

}  // namespace vael

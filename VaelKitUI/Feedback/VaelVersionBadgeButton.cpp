/*
 * Shows the app version on a clickable capsule and opens a release history and logs dialog from
 * it. A click runs present(), which builds the dialog from the stored name, version, logger,
 * palette and language, keeps it in sheet_ and raises the flag in sheetState_; finishing or
 * destroying the dialog lowers the flag again. Since sheet_ is a QPointer, it empties by itself
 * once the dialog is deleted, and that lets the next click open a fresh one.
 */
#include "VaelKitUI/Feedback/VaelVersionBadgeButton.hpp"

#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"
#include "VaelKitUI/Feedback/VaelVersionAndLogsView.hpp"
#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vael {

using feedbackui::qs;

namespace {

// A plain button whose face is the version capsule.
class BadgeCapsuleButton : public QAbstractButton {
public:
    BadgeCapsuleButton(VaelVersionBadge badge, QWidget* parent) : QAbstractButton(parent) {
        auto* face = new VaelVersionBadgeView(std::move(badge), this);
        // The face sits on top of the button, so without this it would receive the mouse in the
        // button's place.
        face->setAttribute(Qt::WA_TransparentForMouseEvents);
        feedbackui::row(this, 0)->addWidget(face);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // The child face does the drawing; the override has to exist because QAbstractButton leaves
    // paintEvent pure virtual.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

void VaelVersionSheetState::setPresented(bool presented) {
    // A closing dialog reports both finished and destroyed, so the second false must not emit
    // again.
    if (isPresented_ == presented) return;
    isPresented_ = presented;
    emit presentedChanged(presented);
}

// The initialisers run in the order of the fields: appName_ and version_ are filled first, and the
// logger and capsule then read those fields, as the parameters are already moved from.
VaelVersionBadgeButton::VaelVersionBadgeButton(std::string appName, VaelAppVersion version,
                                               std::shared_ptr<VaelAppLogger> logger, VaelProductPalette palette,
                                               VaelLanguage language, bool showBuild, bool showFeedbackButton,
                                               QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      logger_(logger ? std::move(logger) : VaelAppLogger::shared(appName_)),
      palette_(palette),
      language_(language),
      sheetState_(new VaelVersionSheetState(this)),
      capsule_(new BadgeCapsuleButton(VaelVersionBadge{version_, showBuild}, this)) {
    connect(capsule_, &QAbstractButton::clicked, this, [this] { present(); });

    auto* layout = feedbackui::row(this, 5);
    layout->addWidget(capsule_, 0, Qt::AlignVCenter);
    if (showFeedbackButton) {
        feedback_ = new VaelFeedbackButton(appName_, version_, VaelFeedbackKind::feature, language,
                                           VaelFeedbackButtonStyle::compactIcon, std::nullopt);
        layout->addWidget(feedback_, 0, Qt::AlignVCenter);
    }
    setLanguage(language);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void VaelVersionBadgeButton::setLanguage(VaelLanguage language) {
    language_ = language;
    // The build is always named here, whether the capsule shows it or not.
    capsule_->setToolTip(qs(vaelText("Version ", "S\u00FCr\u00FCm ", language)) + qs(version_.detailedDisplay()) +
                         qs(vaelText(" \u2014 Click to view Release History & Logs",
                                     " \u2014 S\u00FCr\u00FCm Ge\u00E7mi\u015Fi ve Loglar\u0131 g\u00F6rmek i\u00E7in "
                                     "t\u0131klay\u0131n",
                                     std::nullopt, language)));
    // The capsule is given no text of its own, so a screen reader gets the tooltip just set.
    capsule_->setAccessibleName(capsule_->toolTip());
    if (feedback_) feedback_->setLanguage(language);
}

QDialog* VaelVersionBadgeButton::sheet() const { return sheet_; }

void VaelVersionBadgeButton::present() {
    if (sheet_) return;
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumSize(sheetMinimumWidth, sheetMinimumHeight);
    dialog->setWindowTitle(qs(appName_));
    auto* view = new VaelVersionAndLogsView(appName_, version_, logger_, palette_, language_, {},
                                            [dialog] { dialog->close(); }, dialog);
    feedbackui::column(dialog, 0)->addWidget(view);
    connect(dialog, &QDialog::finished, this, [this] { sheetState_->setPresented(false); });
    // Covers a dialog deleted without finishing, for instance together with its parent window.
    connect(dialog, &QObject::destroyed, this, [this] { sheetState_->setPresented(false); });
    // Set before the signal goes out, so that a slot on presentedChanged already finds the dialog
    // through sheet().
    sheet_ = dialog;
    sheetState_->setPresented(true);
    dialog->open();
}

}  // namespace vael

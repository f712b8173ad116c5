/*
 * Shows an operation as a strip with its title, speed, percentage, bar and current file, and hides
 * itself when there is no state to show. A notice from the progress object, or a tick of the
 * one-second timer, leads to refresh(), which asks studioProgressBannerState for the state of this
 * moment and touches the widgets only if it differs from shown_. The pause and stop buttons change
 * nothing here themselves; they call the functions handed to the constructor.
 */
#include "VaelBackupApp/Screens/StudioProgressBanner.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Text/VaelElidedLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vael {
namespace {

QString colored(const VaelColor& color) { return vaelQColor(color).name(QColor::HexArgb); }

}  // namespace

// `progress` is kept by reference and must outlive the banner. The language comes through a
// function that is asked at each refresh, so a new language shows at the next one. Both callbacks
// must be set, as calling an empty std::function throws.
StudioProgressBanner::StudioProgressBanner(LiveBackupProgressState& progress, std::function<VaelLanguage()> language,
                                           std::function<void()> onTogglePause, std::function<void()> onCancel,
                                           QWidget* parent)
    : QWidget(parent), progress_(progress), language_(std::move(language)) {
    setObjectName("progressBanner");
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(18, 10, 18, 10);
    rows->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    status_ = new QLabel(this);
    status_->setFixedSize(16, 16);
    title_ = new VaelElidedLabel(Qt::ElideRight, this);
    title_->setObjectName("bannerTitle");
    title_->setStyleSheet("color: white; font-weight: 600; font-size: 12.5pt;");
    // With its width hint ignored, a long title is cut with an ellipsis instead of widening the
    // banner; the stretch in the row gives it the room that is left.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    speed_ = new QLabel(this);
    speed_->setStyleSheet(QString("color: %1; font-weight: bold;").arg(colored(accentColor(VaelProductPalette::deepEmerald))));
    percent_ = new QLabel(this);
    percent_->setObjectName("bannerPercent");
    percent_->setStyleSheet("color: white; font-weight: bold;");
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for "100%" in the label's own font, so no figure is ever cut.
    percent_->ensurePolished();
    // ensurePolished() has applied the style sheet by now; without it the width would be measured
    // before the bold font is in place.
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance("100%") + 4);
    pause_ = new VaelButton(QString(), VaelGlassButtonStyle{}, this);
    pause_->setObjectName("pauseButton");
    stop_ = new VaelButton(QString(), VaelGlassButtonStyle{}, this);
    stop_->setObjectName("stopButton");
    // Hidden once the operation has completed, the buttons keep their room, so nothing beside
    // them moves under the pointer.
    for (VaelButton* button : {pause_, stop_}) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
    }
    connect(pause_, &QAbstractButton::clicked, this, [onTogglePause] { onTogglePause(); });
    connect(stop_, &QAbstractButton::clicked, this, [onCancel] { onCancel(); });
    top->addWidget(status_);
    top->addWidget(title_, 1);
    top->addWidget(speed_);
    top->addWidget(percent_);
    top->addWidget(pause_);
    top->addWidget(stop_);
    rows->addLayout(top);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(colored(VaelGlassTokens::surface2), colored(accentColor(VaelProductPalette::deepEmerald))));
    rows->addWidget(bar_);

    auto* bottom = new QHBoxLayout;
    file_ = new VaelElidedLabel(Qt::ElideMiddle, this);
    file_->setObjectName("bannerFile");
    file_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    file_->setStyleSheet(QString("color: %1; font-family: monospace; font-size: 11pt;").arg(colored(VaelGlassTokens::textSecondary)));
    file_->setMinimumWidth(40);
    count_ = new QLabel(this);
    count_->setStyleSheet(QString("color: %1;").arg(colored(VaelGlassTokens::textMuted)));
    bottom->addWidget(file_, 1);
    bottom->addWidget(count_);
    rows->addLayout(bottom);

    // Brings refresh() round while time is counted, even when the progress object sends no notice.
    // It is created stopped; refresh() starts and stops it, so it must exist before the first
    // call.
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, [this] { refresh(); });

    // Nothing is shown until an operation runs: refresh() changes only what differs from this.
    hide();
    observation_ = progress_.observe([this] { refresh(); });
    refresh();
}

void StudioProgressBanner::refresh() {
    // The steady clock does not jump when the system's time is set, so spans measured with it stay
    // right.
    std::optional<StudioProgressBannerState> state =
        studioProgressBannerState(progress_, language_(), std::chrono::steady_clock::now());
    const bool ticks = state && state->countsTime;
    // Acts only on a change: start() on a running timer begins its second again, so notices coming
    // faster than that would keep putting off the tick.
    if (ticks != ticker_->isActive()) ticks ? ticker_->start() : ticker_->stop();
    // Two empty states are equal too, so without an operation the first refresh ends here and the
    // banner stays hidden.
    if (state == shown_) return;
    shown_ = std::move(state);
    ++updates_;
    // Comes before the return below, so that an empty state hides the banner. The widgets then
    // keep their old texts, unseen, until the next state.
    setVisible(shown_.has_value());
    if (!shown_) return;
    const StudioProgressBannerState& s = *shown_;
    // A state without a symbol of its own gets the round arrow in the secondary colour.
    if (s.statusSymbolName.empty())
        status_->setPixmap(studioSymbolPixmap("arrow.clockwise", 16, vaelQColor(VaelGlassTokens::textSecondary),
                                              devicePixelRatioF()));
    else
        status_->setPixmap(studioSymbolPixmap(s.statusSymbolName, 16, vaelQColor(s.statusColor), devicePixelRatioF()));
    title_->setFullText(QString::fromStdString(s.title));
    speed_->setVisible(s.speed.has_value());
    speed_->setText(QString::fromStdString(s.speed.value_or("")));
    percent_->setText(QString::fromStdString(s.percent));
    pause_->setText(QString::fromStdString(s.pauseButtonTitle));
    stop_->setText(QString::fromStdString(s.stopButtonTitle));
    // Hiding the buttons does not shift the row, thanks to the size policy set in the constructor.
    pause_->setVisible(s.showsControls);
    stop_->setVisible(s.showsControls);
    // The bar counts in thousandths, finer than whole percents: a fraction of 0.4567 gives 457 of
    // 1000.
    bar_->setValue(qRound(s.fraction * 1000));
    file_->setFullText(QString::fromStdString(s.currentFile));
    count_->setVisible(s.fileCount.has_value());
    count_->setText(QString::fromStdString(s.fileCount.value_or("")));
    update();
}

void StudioProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Darkens what lies behind with black at an alpha of 71 (0.28 * 255 = 71.4, rounded). The line
    // below covers the bottom row of pixels as a border.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.28 * 255)));
    painter.fillRect(QRect(0, height() - 1, width(), 1), vaelQColor(VaelGlassTokens::borderSubtle));
}

}  // namespace vael

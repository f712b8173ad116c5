/*
 * Shows the progress of a memory offload as a banner, in two stages. A pure step first derives
 * texts, colours, step states and the one allowed action from the progress record; a rebuild then
 * replaces the child widgets with new ones made from that content. The constructor and each new
 * record both go through the rebuild, so no child is ever updated in place. The banner paints only
 * its own tinted ground and border, taking the accent from the same content. The spinner, step
 * pills and dismiss button are small private widgets used by the rebuild.
 */
#include "VaelKitUI/Suite/VaelOffloadProgressBanner.hpp"

#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKitUI/Layout/VaelAdaptiveGridLayout.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <fmt/format.h>

#include <cmath>

namespace vael {
namespace {

using StepState = VaelOffloadBannerContent::StepState;

// Steps count from 1. While step 2 runs, the four calls give done, active, pending, pending. If
// the record is neither running nor a completed summary, step 2 itself falls through to pending.
StepState stepState(const VaelRAMOffloadLiveProgress& p, std::int64_t step) {
    if (step < p.stepIndex) return StepState::done;
    // A completed summary marks the steps after stepIndex done as well. With stepIndex 4 and still
    // running, the result is done, done, done, doneAndActive.
    if (p.isCompletedSummary) return step == p.stepIndex && p.isRunning ? StepState::doneAndActive : StepState::done;
    if (step == p.stepIndex && p.isRunning) return StepState::active;
    return StepState::pending;
}

// Compact and regular sizes.
struct Metrics {
    // The two constants below fill these fields by position, so a field added or moved here needs
    // the same change in both. The fourth value, for example, is titleFont: 11 in compact, 12.5 in
    // regular.
    qreal spacing, iconSize, badgeFont, titleFont, bytesFont, percentFont, buttonFont, barHeight, detailFont;
    // The insets become whole-pixel layout margins through int(), which drops any fraction. The
    // radius is read at paint time, not in the rebuild.
    qreal horizontalInset, verticalInset, cornerRadius;
};
constexpr Metrics compactMetrics{6, 12, 9, 11, 9.5, 10.5, 9.5, 5, 9.5, 10, 8, 10};
constexpr Metrics regularMetrics{8, 14, 9.5, 12.5, 10.5, 11.5, 10.5, 7, 10.5, 14, 10, 11};

// The indeterminate activity indicator: a turning arc.
class Spinner : public QWidget {
public:
    Spinner(qreal size, QWidget* parent) : QWidget(parent), size_(size), turn_(new QVariantAnimation(this)) {
        setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
        // The values are doubles so that the animation interpolates reals. 360 degrees looks the
        // same as 0, so the loop restarts without a jump.
        turn_->setStartValue(0.0);
        turn_->setEndValue(360.0);
        turn_->setDuration(900);
        // A loop count of -1 repeats until stop() is called, which hideEvent does.
        turn_->setLoopCount(-1);
        // Each tick only asks for a repaint; paintEvent reads the angle from the animation itself,
        // so no copy of it is kept.
        connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

protected:
    // It turns only while it can be seen.
    void showEvent(QShowEvent*) override { turn_->start(); }
    void hideEvent(QHideEvent*) override { turn_->stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const qreal line = size_ / 7;
        // The pen is centred on the ellipse's edge, so insetting by a full line width keeps the
        // outer half of the stroke inside the widget.
        const QRectF box = QRectF(rect()).adjusted(line, line, -line, -line);
        painter.setPen(QPen(vaelQColor(VaelGlassTokens::surface3), line));
        painter.drawEllipse(box);
        painter.setPen(QPen(vaelQColor(VaelGlassTokens::textSecondary), line, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise when positive. The minus
        // sign makes the arc turn clockwise: at 90 degrees the start is -1440, and the arc always
        // spans 100 degrees.
        painter.drawArc(box, int(-turn_->currentValue().toReal() * 16), 100 * 16);
    }

private:
    qreal size_;
    QVariantAnimation* turn_;
};

// One step: its symbol and title centred on a capsule of the state's colour.
class StepPill : public QWidget {
public:
    // The content is read only during construction; the pill keeps the state and its colour for
    // painting, so it does not depend on the content object afterwards.
    StepPill(const std::string& title, StepState state, const VaelOffloadBannerContent& content, QWidget* parent)
        : QWidget(parent), state_(state), color_(content.stepColor(state)) {
        const QColor color = vaelQColor(color_);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 3, 7, 3);
        row->setSpacing(4);
        // This stretch and the equal one after the text share the spare width, which centres the
        // symbol and title.
        row->addStretch();
        row->addWidget(new VaelSuiteSymbolView(VaelOffloadBannerContent::stepSymbol(state), 9.5, color, this));
        const auto weight = state == StepState::pending ? QFont::Normal : QFont::DemiBold;
        auto* text = new VaelSuiteTextView(vaelQString(title), vaelFont(font(), 9.5, weight, this), color, this);
        row->addWidget(text);
        row->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        vaelFillContinuous(painter, QRectF(rect()), kVaelCapsuleRadius,
                           vaelQColor(color_, VaelOffloadBannerContent::stepFillOpacity(state_)));
    }

private:
    StepState state_;
    VaelColor color_;
};

// The borderless dismiss button: a bold cross in the muted colour.
class DismissButton : public QAbstractButton {
public:
    explicit DismissButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(12, 12);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("xmark"));
    }

protected:
    // The cross gets a 9 by 9 square inside the 12 by 12 button. Being pressed shows only as a
    // lower opacity of the colour.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        vaelPaintSuiteSymbol(painter, "xmark", QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5),
                             vaelQColor(VaelGlassTokens::textMuted, isDown() ? 0.6 : 1));
    }
};

}  // namespace

// ---- content ----

VaelOffloadBannerContent VaelOffloadBannerContent::make(const VaelRAMOffloadLiveProgress& p, VaelLanguage language,
                                                        bool hasCancel, bool hasDismiss) {
    const auto text = [&](std::string_view en, std::string_view tr) { return vaelText(en, tr, language); };
    VaelOffloadBannerContent c;
    // The order decides: a completed summary is shown as success even if its pressure word is
    // still "critical".
    c.accent = p.isCompletedSummary              ? VaelGlassTokens::success
               : p.livePressure == "critical" ? VaelGlassTokens::danger
               : p.livePressure == "warning"  ? VaelGlassTokens::warning
                                              : VaelGlassTokens::accentViolet;
    c.isRunning = p.isRunning;
    // The total comes from the record, while the step pills are always the four titles set below.
    c.badge = p.isCompletedSummary ? text("DONE", "TAMAMLANDI")
                                   : fmt::format("{}{}/{}", text("STEP ", "ADIM "), p.stepIndex, p.totalSteps);
    c.phaseTitle = text(p.phaseTitleEN, p.phaseTitleTR);
    // Without a positive target the text stays unset, and the rebuild then leaves the label out.
    if (p.isRunning && p.targetBytes > 0)
        c.bytes = VaelByteFormatter::format(p.allocatedBytes) + " / " + VaelByteFormatter::format(p.targetBytes);
    // A record read from a file may hold any fraction; it is shown within 0 to 1.
    c.fraction = clampedUnit(p.fractionCompleted);
    c.percent = vaelRoundedPercent(p.fractionCompleted);
    c.detail = text(p.detailEN, p.detailTR);
    // Running can offer only cancel and a stopped offload only dismiss, so the two never appear
    // together. An action is chosen only if its callback exists, which is why the rebuild may
    // connect to the callbacks without checking them.
    c.action = p.isRunning ? (hasCancel ? Action::cancel : Action::none) : (hasDismiss ? Action::dismiss : Action::none);
    c.cancelTitle = text("Cancel", "İptal");
    // Titles and states are matched by index, so the order here must follow the step numbers.
    c.stepTitles = {text("1. Measure RAM", "1. Bellek Ölçümü"), text("2. Freeze Idle Apps", "2. Pasifleri Dondur"),
                    text("3. Swap Wave", "3. Swap Dalgası"), text("4. Release & Verify", "4. İade & Sonuç")};
    // The array counts from 0 and the steps from 1, hence the added 1.
    for (std::size_t i = 0; i < c.steps.size(); ++i) c.steps[i] = stepState(p, std::int64_t(i) + 1);
    return c;
}

// Not static, unlike its two companions, because the active step takes the banner's own accent,
// which changes with the memory pressure.
VaelColor VaelOffloadBannerContent::stepColor(StepState state) const {
    switch (state) {
        case StepState::done:
        case StepState::doneAndActive: return VaelGlassTokens::success;
        case StepState::active: return accent;
        case StepState::pending: return VaelGlassTokens::textMuted;
    }
    return VaelGlassTokens::textMuted;
}

double VaelOffloadBannerContent::stepFillOpacity(StepState state) {
    switch (state) {
        case StepState::done: return 0.14;
        case StepState::doneAndActive:
        case StepState::active: return 0.22;
        case StepState::pending: return 0.06;
    }
    return 0.06;
}

const char* VaelOffloadBannerContent::stepSymbol(StepState state) {
    switch (state) {
        case StepState::done:
        case StepState::doneAndActive: return "checkmark.circle.fill";
        case StepState::active: return "bolt.circle.fill";
        case StepState::pending: return "circle";
    }
    return "circle";
}

// ---- the banner ----

VaelOffloadProgressBanner::VaelOffloadProgressBanner(VaelRAMOffloadLiveProgress progress, VaelLanguage language,
                                                     bool compact, std::function<void()> onCancel,
                                                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      progress_(std::move(progress)),
      language_(language),
      compact_(compact),
      onCancel_(std::move(onCancel)),
      onDismiss_(std::move(onDismiss)) {
    // Keeps the area outside the rounded corners see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    rebuild();
}

void VaelOffloadProgressBanner::setProgress(VaelRAMOffloadLiveProgress progress) {
    progress_ = std::move(progress);
    rebuild();
}

qreal VaelOffloadProgressBanner::progressFillWidth() const {
    return bar_ ? bar_->fillWidth() : 0;
}

// Also the first build, called from the constructor. Pointers to child widgets do not outlast a
// call, and a reference from content() shows the new values afterwards.
void VaelOffloadProgressBanner::rebuild() {
    content_ = VaelOffloadBannerContent::make(progress_, language_, bool(onCancel_), bool(onDismiss_));
    vaelRetireChildWidgets(this);
    // Qt does not accept a second layout while a widget still has one, so the old one must go
    // before the new column is made. Deleting a layout leaves its widgets alone, so they are
    // retired separately. On the first build this deletes null, which does nothing.
    delete layout();

    const Metrics& m = compact_ ? compactMetrics : regularMetrics;
    const QColor accent = vaelQColor(content_.accent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(m.horizontalInset), int(m.verticalInset), int(m.horizontalInset),
                               int(m.verticalInset));
    column->setSpacing(int(m.spacing));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The icon depends on running alone: a completed summary that is still running keeps the
    // spinner.
    if (content_.isRunning)
        header->addWidget(new Spinner(m.iconSize, this));
    else
        header->addWidget(
            new VaelSuiteSymbolView("checkmark.seal.fill", m.iconSize, vaelQColor(VaelGlassTokens::success), this));
    header->addWidget(new VaelSuiteCapsuleLabel(vaelQString(content_.badge),
                                                vaelMonospacedFont(m.badgeFont, QFont::Bold, this), accent,
                                                vaelQColor(content_.accent, 0.24), 6, 2, this));
    // The title is the only item with a stretch factor, so it takes the spare width of the header.
    header->addWidget(new VaelSuiteTextView(vaelQString(content_.phaseTitle),
                                            vaelFont(font(), m.titleFont, QFont::DemiBold, this),
                                            vaelQColor(VaelGlassTokens::textPrimary), this),
                      1);
    header->addSpacing(4);
    const auto fixedText = [&](const std::string& text, const QFont& font, const QColor& color) {
        auto* view = new VaelSuiteTextView(vaelQString(text), font, color, this);
        // Bytes and percentage must stay readable in full, so they are not shortened with an
        // ellipsis.
        view->setElideMode(Qt::ElideNone);
        return view;
    };
    if (content_.bytes)
        header->addWidget(fixedText(*content_.bytes, vaelMonospacedFont(m.bytesFont, QFont::DemiBold, this),
                                    vaelQColor(VaelGlassTokens::textSecondary)));
    header->addWidget(fixedText(std::to_string(content_.percent) + "%",
                                vaelMonospacedFont(m.percentFont, QFont::Bold, this), accent));
    if (content_.action == VaelOffloadBannerContent::Action::cancel) {
        auto* cancel = new VaelSuiteGlassButton(vaelQString(content_.cancelTitle), std::nullopt,
                                                vaelFont(font(), m.buttonFont, QFont::DemiBold, this), false, this);
        // The callback is known to be set, since the action would otherwise be none. Using the
        // banner as context ends the connection when it is destroyed.
        connect(cancel, &QAbstractButton::clicked, this, [this] { onCancel_(); });
        header->addWidget(cancel);
    } else if (content_.action == VaelOffloadBannerContent::Action::dismiss) {
        auto* dismiss = new DismissButton(this);
        connect(dismiss, &QAbstractButton::clicked, this, [this] { onDismiss_(); });
        header->addWidget(dismiss);
    }
    column->addLayout(header);

    // Until this assignment bar_ still points at the retired bar, so nothing earlier in the
    // rebuild may read it.
    bar_ = new VaelSuiteProgressBar(content_.fraction, content_.accent, {m.barHeight, 0.1, 0.75, 1, 6}, this);
    column->addWidget(bar_);

    if (!content_.detail.empty()) {
        auto* detail = new VaelSuiteTextView(vaelQString(content_.detail),
                                             vaelMonospacedFont(m.detailFont, QFont::Normal, this),
                                             vaelQColor(VaelGlassTokens::textSecondary), this);
        detail->setMaximumLines(compact_ ? 2 : 1);
        column->addWidget(detail);
    }

    // Only the regular size shows the pills, though the step states are worked out for both sizes.
    if (!compact_) {
        auto* pills = new VaelAdaptiveGridLayout(135, 6, 6);
        for (std::size_t i = 0; i < content_.steps.size(); ++i)
            pills->addWidget(new StepPill(content_.stepTitles[i], content_.steps[i], content_, this));
        column->addLayout(pills);
    }
    // Qt leaves children hidden when they are added to a parent that is already visible, so new
    // ones have to be shown explicitly.
    vaelShowChildWidgets(this);
    // The banner's own ground and border use the accent, which may have changed with the record.
    update();
}

void VaelOffloadProgressBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const qreal radius = compact_ ? compactMetrics.cornerRadius : regularMetrics.cornerRadius;
    vaelFillContinuous(painter, QRectF(rect()), radius, vaelQColor(content_.accent, 0.12));
    vaelStrokeBorderInside(painter, QRectF(rect()), radius, vaelQColor(content_.accent, 0.4));
}

}  // namespace vael

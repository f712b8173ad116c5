/*
 * Offers a row of buttons that send commands to the sibling applications of the suite. A fixed
 * table of rows is filtered and translated into a list of actions, depending on the current
 * program, the siblings present, the live counts and the size. The strip turns that list into
 * chips inside a scroll area, and rebuilds all of them whenever a new status is set. A click leads
 * to one of two routes, a background run or a send over the command bus, and both report back as
 * text through the host's feedback callback.
 */
#include "VaelKitUI/Suite/VaelSuiteQuickActionsStrip.hpp"

#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>

#include <fmt/format.h>

#include <cmath>

namespace vael {
namespace {

using K = VaelSuiteCommandKind;
using A = VaelSuiteApp;

// Shorthands for the table's tints: violet for the VaelRAM rows, rose for VaelKill and cyan for
// VaelPulse. Two rows use the warning and danger colours instead.
constexpr VaelColor violet = VaelGlassTokens::accentViolet;
constexpr VaelColor rose = VaelColor::hex(0xFF6B81, 1);
constexpr VaelColor cyan = VaelGlassTokens::accentCyan;

// One row of the chip table. A chip shows when its sibling is here, is not the program showing
// the strip, and the chip's own condition holds.
struct ChipRow {
    K kind;
    // Rows with the same target must stay next to each other: the filter asks about a sibling
    // again whenever the target changes from one row to the next.
    A target;
    // Usually the whole title. The ramThawAll titles end in an open bracket, which the filter
    // completes with the count, so a translation must keep that ending.
    const char* titleEN;
    const char* titleTR;
    const char* symbol;
    VaelColor tint;
    // Leaves the row out of the compact strip.
    bool regularOnly;
    const char* helpEN;
    const char* helpTR;
    // Reported when the command went out. On the background route it is only the fallback for a
    // result without a summary.
    const char* successEN;
    const char* successTR;
};

// clang-format off
const ChipRow chipRows[] = {
    {K::ramSmartOffload, A::vaelRAM, "Smart RAM Offload", "Akıllı RAM Aç", "bolt.fill", violet, false,
     "Trigger VaelRAM smart memory offload in the background", "Arka planda VaelRAM akıllı bellek rahatlatmayı çalıştır",
     "Sent Smart RAM Offload to VaelRAM", "VaelRAM Akıllı RAM Açma tetiklendi"},
    {K::ramThawAll, A::vaelRAM, "Thaw Apps (", "Donukları Uyandır (", "sun.max.fill", VaelGlassTokens::warning, false,
     "Resume all apps frozen by VaelRAM", "VaelRAM tarafından dondurulan tüm uygulamaları uyandır",
     "Sent Thaw All command to VaelRAM", "VaelRAM tüm donukları uyandırma komutu gönderildi"},
    {K::ramOpenDiskLab, A::vaelRAM, "Virtual Disk Lab", "Sanal Disk Lab", "externaldrive.badge.timemachine", violet, true,
     "Open VaelRAM Virtual Disk & mmap Pool Lab", "VaelRAM Sanal Disk ve Bellek Havuzu Laboratuvarını aç",
     "Opening VaelRAM Virtual Disk Lab", "VaelRAM Sanal Disk Laboratuvarı açılıyor"},
    {K::killAllFrozen, A::vaelKill, "Kill Frozen", "Donmuşları Öldür", "xmark.octagon.fill", VaelGlassTokens::danger, false,
     "Terminate unresponsive or frozen apps via VaelKill", "Yanıt vermeyen/donmuş uygulamaları VaelKill ile sonlandır",
     "Sent Kill All Frozen command to VaelKill", "VaelKill'e donmuş uygulamaları öldürme komutu gönderildi"},
    {K::killOpenCrosshair, A::vaelKill, "Target Window", "Pencere Hedefle", "scope", rose, false,
     "Activate VaelKill crosshair to click-kill any frozen window",
     "Herhangi bir donmuş pencereyi tıklayıp öldürmek için VaelKill nişangahını aç",
     "VaelKill window targeter activated", "VaelKill pencere hedefleme nişangahı açıldı"},
    {K::killToggleQuickHUD, A::vaelKill, "Quick Kill HUD", "Hızlı Öldür HUD", "bolt.circle.fill", rose, false,
     "Toggle VaelKill floating Quick Kill HUD", "VaelKill yüzen Hızlı Öldürme panelini aç/kapat",
     "Toggled VaelKill Quick HUD", "VaelKill Hızlı Öldür HUD açıldı/kapatıldı"},
    {K::killOpenAnalytics24h, A::vaelKill, "24h Usage", "24s Analiz", "chart.bar.xaxis", rose, true,
     "Open VaelKill 24h CPU / RAM / Disk analytics", "VaelKill 24 saatlik CPU / RAM / Disk analizini aç",
     "Opening VaelKill 24h Analytics", "VaelKill 24 Saatlik Analiz açılıyor"},
    {K::pulseToggleHUD, A::vaelPulse, "Pulse HUD", "Pulse HUD", "rectangle.inset.topright.filled", cyan, false,
     "Show or hide the VaelPulse floating desktop telemetry HUD", "VaelPulse masaüstü yüzen sensör HUD'unu aç/kapat",
     "Toggled VaelPulse Floating HUD", "VaelPulse Masaüstü HUD açıldı/kapatıldı"},
    {K::pulseOpenThermalsPower, A::vaelPulse, "Thermals & Fan", "Sıcaklık & Fan", "thermometer.medium", cyan, true,
     "Open VaelPulse live thermal sensors, fan RPM & power view",
     "VaelPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç",
     "Opening VaelPulse Thermals & Power", "VaelPulse Sıcaklık ve Fan ekranı açılıyor"},
};
// clang-format on

}  // namespace

// Keeps the table's order. For a strip shown by VaelRAM with both siblings available, its own
// three rows drop out, which leaves six chips at regular size and four in compact, where the 24h
// Usage and Thermals & Fan rows go too.
std::vector<VaelSuiteQuickAction> VaelSuiteQuickAction::actions(VaelSuiteApp currentApp,
                                                                const std::optional<VaelVirtualMemorySummary>& vmSummary,
                                                                const std::optional<VaelKillLiveStatus>& killStatus,
                                                                VaelLanguage language, bool compact,
                                                                const std::function<bool(VaelSuiteApp)>& isAvailable) {
    const auto text = [&](std::string_view en, std::string_view tr) { return vaelText(en, tr, language); };
    // A missing summary counts as 0 frozen apps, which hides the thaw chip; a missing kill status
    // likewise counts as 0 problems.
    const std::int64_t frozen = vmSummary ? vmSummary->frozenAppCount : 0;
    const std::int64_t problematic = killStatus ? killStatus->problematicCount : 0;
    std::vector<VaelSuiteQuickAction> actions;
    // Empty at first, so the first row always triggers a question. groupShown then holds the
    // answer for the following rows of the same target.
    std::optional<A> askedOf;
    bool groupShown = false;
    for (const ChipRow& row : chipRows) {
        // Each sibling is asked once per build.
        if (askedOf != row.target) {
            askedOf = row.target;
            // The comparison comes first, so isAvailable is never called for the program showing
            // the strip.
            groupShown = row.target != currentApp && isAvailable(row.target);
        }
        // Thawing is offered only when at least one app is frozen. The kill chip has no such
        // condition and shows at a count of 0 too.
        if (!groupShown || (row.regularOnly && compact) || (row.kind == K::ramThawAll && frozen < 1)) continue;
        // The fields are filled by position; the false is the emphasis, which only the kill row
        // below can turn on.
        VaelSuiteQuickAction action{row.kind,       row.target, text(row.titleEN, row.titleTR), row.symbol, row.tint,
                                    false,          text(row.helpEN, row.helpTR),
                                    text(row.successEN, row.successTR)};
        // With 3 frozen apps, "Thaw Apps (" becomes "Thaw Apps (3)".
        if (row.kind == K::ramThawAll) action.title += fmt::format("{})", frozen);
        // With 2 problem apps the title becomes "Kill Frozen (2)" and the chip is drawn in its
        // strong colours. At 0 it stays plain, without a number.
        if (row.kind == K::killAllFrozen && problematic >= 1) {
            action.title += fmt::format(" ({})", problematic);
            action.emphasized = true;
        }
        actions.push_back(std::move(action));
    }
    return actions;
}

// ---- a chip ----

namespace {
// Used by both the size hint and the painting, which have to agree or the content would no longer
// fit its padding.
constexpr qreal chipSpacing = 5;
}

VaelSuiteActionChip::VaelSuiteActionChip(VaelSuiteQuickAction action, bool compact, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), compact_(compact) {
    // The title is kept as the button's own text, which is what sizeHint measures and paintEvent
    // draws.
    setText(vaelQString(action_.title));
    setAccessibleName(text());
    setToolTip(vaelQString(action_.helpText));
    setCursor(Qt::PointingHandCursor);
    // The layout may neither stretch nor squeeze a chip, so it gets the size from sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Measuring and drawing both take the font from here, so a change of size or weight reaches both.
QFont VaelSuiteActionChip::titleFont() const { return vaelFont(font(), compact_ ? 10 : 11, QFont::DemiBold, this); }

// Padding on both sides plus symbol, gap and text. For a compact title 60 wide that is 16 + symbol
// + 5 + 60. Rounding up keeps a fractional text width from being cut off.
QSize VaelSuiteActionChip::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const qreal horizontal = compact_ ? 8 : 10, vertical = compact_ ? 4 : 5;
    return {int(std::ceil(2 * horizontal + symbolSize() + chipSpacing + metrics.horizontalAdvance(text()))),
            int(std::ceil(2 * vertical + std::max(metrics.height(), symbolSize())))};
}

void VaelSuiteActionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Set before anything is drawn, so that a pressed chip dims as a whole: ground, border, symbol
    // and text.
    if (isDown()) painter.setOpacity(0.78);
    const QRectF bounds(rect());
    const bool strong = action_.emphasized;
    vaelFillContinuous(painter, bounds, kVaelCapsuleRadius, vaelQColor(action_.tint, strong ? 0.30 : 0.14));
    vaelStrokeBorderInside(painter, bounds, kVaelCapsuleRadius, vaelQColor(action_.tint, strong ? 0.65 : 0.32));
    const QColor content = strong ? QColor(Qt::white) : vaelQColor(action_.tint);
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    const qreal contentWidth = symbolSize() + chipSpacing + metrics.horizontalAdvance(text());
    // Centres symbol and title as one block. At the hinted width this leaves the padding that
    // sizeHint allowed for.
    qreal x = (width() - contentWidth) / 2;
    vaelPaintSuiteSymbol(painter, action_.symbol,
                         QRectF(x, (height() - symbolSize()) / 2, symbolSize(), symbolSize()), content);
    x += symbolSize() + chipSpacing;
    painter.setFont(font);
    painter.setPen(content);
    // drawText at a point expects the baseline, so the ascent is added to the top of the centred
    // line.
    painter.drawText(QPointF(x, (height() - metrics.height()) / 2 + metrics.ascent()), text());
}

// ---- the strip ----

VaelSuiteQuickActionsStrip::VaelSuiteQuickActionsStrip(VaelSuiteApp currentApp,
                                                       std::optional<VaelVirtualMemorySummary> vmSummary,
                                                       std::optional<VaelKillLiveStatus> killStatus,
                                                       VaelLanguage language, bool compact, Feedback onFeedback,
                                                       std::shared_ptr<VaelSuiteCommandBus> bus, QWidget* parent)
    : QWidget(parent),
      currentApp_(currentApp),
      vmSummary_(std::move(vmSummary)),
      killStatus_(std::move(killStatus)),
      language_(language),
      compact_(compact),
      onFeedback_(std::move(onFeedback)),
      bus_(vaelCommandBusOrShared(std::move(bus))) {
    setAttribute(Qt::WA_TranslucentBackground);
    // The strip takes all the width it can get, while its height is held to the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Both scroll bars stay off, so a row wider than the strip does not lose height to a bar.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content widget grow to the viewport's width; the stretch at the end of the row then
    // takes up the slack and keeps the chips to the left.
    scroll_->setWidgetResizable(true);
    scroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    scroll_->viewport()->setAutoFillBackground(false);
    frame->addWidget(scroll_);
    rebuild();
}

// Rebuilds even if the value is the same, so chip pointers obtained earlier must not be used after
// this call.
void VaelSuiteQuickActionsStrip::setVMSummary(std::optional<VaelVirtualMemorySummary> vmSummary) {
    vmSummary_ = std::move(vmSummary);
    rebuild();
}

void VaelSuiteQuickActionsStrip::setKillStatus(std::optional<VaelKillLiveStatus> killStatus) {
    killStatus_ = std::move(killStatus);
    rebuild();
}

// With no actions the scroll area holds no widget, and the list is empty.
QList<VaelSuiteActionChip*> VaelSuiteQuickActionsStrip::chips() const {
    return scroll_->widget() ? scroll_->widget()->findChildren<VaelSuiteActionChip*>() : QList<VaelSuiteActionChip*>{};
}

void VaelSuiteQuickActionsStrip::rebuild() {
    // A sibling counts as available with either its CLI or its installed application. This is
    // asked only during a rebuild, so one installed later appears with the next status update.
    actions_ = VaelSuiteQuickAction::actions(currentApp_, vmSummary_, killStatus_, language_, compact_,
                                             [](VaelSuiteApp app) { return isCLIAvailable(app) || isInstalled(app); });
    // takeWidget hands ownership back to the caller, so the old content has to be retired here. On
    // the first build there is none to take.
    vaelRetireWidget(scroll_->takeWidget());
    // Governs the painted ground as well as the title, so an empty or compact strip stays
    // transparent.
    showsTitle_ = !actions_.empty() && !compact_;
    scroll_->setVisible(!actions_.empty());
    if (!actions_.empty()) {
        // Made without a parent because setWidget below passes ownership to the scroll area.
        auto* content = new QWidget;
        content->setAttribute(Qt::WA_TranslucentBackground);
        auto* row = new QHBoxLayout(content);
        row->setSpacing(compact_ ? 6 : 8);
        if (compact_) {
            row->setContentsMargins(2, 0, 2, 0);
        } else {
            row->setContentsMargins(14, 7, 14, 7);
            auto* title = new QWidget(content);
            auto* titleRow = new QHBoxLayout(title);
            titleRow->setContentsMargins(0, 0, 2, 0);
            titleRow->setSpacing(5);
            const QColor muted = vaelQColor(VaelGlassTokens::textMuted);
            titleRow->addWidget(new VaelSuiteSymbolView("square.grid.2x2.fill", 10, muted, title));
            auto* titleText = new VaelSuiteTextView(vaelQString(vaelText("Suite Actions", "Suite Hızlı İşlemler",
                                                                         std::nullopt, language_)),
                                                    vaelFont(font(), 10.5, QFont::Bold, this), muted, title);
            titleText->setElideMode(Qt::ElideNone);
            titleRow->addWidget(titleText);
            row->addWidget(title, 0, Qt::AlignVCenter);
        }
        for (const auto& action : actions_) {
            auto* chip = new VaelSuiteActionChip(action, compact_, content);
            // The action is captured by value: the next rebuild replaces actions_, and a reference
            // into it would dangle.
            connect(chip, &QAbstractButton::clicked, this, [this, action] { trigger(action); });
            row->addWidget(chip, 0, Qt::AlignVCenter);
        }
        row->addStretch();
        // Set only after the row is filled, so that the scroll area receives content whose layout
        // is complete and whose size hint is final.
        scroll_->setWidget(content);
        // With the vertical bar off, a lower scroll area would cut off the chips, so its height
        // follows the content.
        scroll_->setFixedHeight(content->sizeHint().height());
    }
    // The size hint depends on the content just replaced, so the surrounding layout has to ask for
    // it again.
    updateGeometry();
    update();
}

// Without actions the hint is 0 by 0, so the strip asks for no room in the host's layout.
QSize VaelSuiteQuickActionsStrip::sizeHint() const {
    if (!scroll_->widget()) return {0, 0};
    return scroll_->widget()->sizeHint();
}

// The width may shrink to nothing because the chips can scroll, but the height is kept so that
// they are not cut off.
QSize VaelSuiteQuickActionsStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

void VaelSuiteQuickActionsStrip::paintEvent(QPaintEvent*) {
    if (!showsTitle_) return;  // only the studio-bar layout has a ground of its own
    QPainter painter(this);
    painter.fillRect(rect(), vaelQColor(VaelGlassTokens::surface1));
}

// Chooses the route by the kind of command. The bus route reports before this returns, the
// background one through a callback handed to the helper. Without a feedback callback the command
// still goes out, silently.
void VaelSuiteQuickActionsStrip::trigger(const VaelSuiteQuickAction& action) {
    // The language and the host's action as they are at the press.
    const std::string target(rawValue(action.target));
    if (isHeadlessFeature(action.kind)) {
        // Put together now, in the current language, because the callback below does not reach
        // back into the strip.
        const std::string unavailable = target + vaelText(" CLI is unavailable", " CLI bulunamadı", language_);
        // The callback holds copies of the feedback and both texts instead of the strip itself, so
        // a result that arrives after the strip is gone does not touch its members.
        vaelExecuteInBackground(bus_, action.kind, currentApp_, action.target,
                                [feedback = onFeedback_, success = action.successText,
                                 unavailable](const VaelSuiteCommandResult& result) {
                                    if (!feedback) return;
                                    // The result's own summary wins, on success and failure alike;
                                    // the fixed texts are used only when it is empty.
                                    if (!result.summary.empty())
                                        feedback(vaelQString(result.summary));
                                    else
                                        feedback(vaelQString(result.succeeded ? success : unavailable));
                                });
        return;
    }
    // A false return is reported to the user as the sibling not being installed.
    const bool sent =
        bus_->send(action.kind, currentApp_, action.target, std::nullopt, std::nullopt, std::nullopt, true, true);
    if (onFeedback_)
        onFeedback_(vaelQString(sent ? action.successText
                                     : target + vaelText(" is not installed", " kurulu değil", language_)));
}

}  // namespace vael

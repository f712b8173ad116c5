/*
 * Turns a virtual-memory summary into two widgets: a clickable header capsule and a glass card
 * with gauges, statistics and command buttons. In both, a static make() first reduces the summary
 * to plain texts, colours and fractions, and the widget then draws or lays out that content alone.
 * A new summary replaces the stored one and runs the same path again: refresh() for the capsule,
 * which keeps its widget and repaints, and rebuild() for the card, which makes its child widgets
 * anew. Clicks on the card's buttons go through trigger() to the command bus, and the outcome of
 * background commands returns through the host's callback.
 */
#include "VaelKitUI/Suite/VaelVirtualMemoryBadgeView.hpp"

#include "VaelKit/Core/CheckedNumbers.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Layout/VaelAdaptiveGridLayout.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

constexpr VaelColor violet = VaelGlassTokens::accentViolet;
constexpr VaelColor cyan = VaelGlassTokens::accentCyan;
constexpr VaelColor green = VaelColor::hex(0x47E6C1, 1);

// Text sizes of the platform's named styles.
constexpr qreal caption2Size = 10;
constexpr qreal subheadlineSize = 11;

// The separator goes in only once some text is there, so {"A", "B"} gives "A, B" and an empty list
// gives an empty string. StatisticPill relies on the empty result to leave out its detail line.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string bytes(std::int64_t count) { return VaelByteFormatter::format(count); }

std::string usage(std::int64_t used, std::int64_t total) { return bytes(used) + " / " + bytes(total); }

// A percentage already within 0 to 100, rounded for display.
std::int64_t rounded(double percent) { return roundedToInt64(percent); }

}  // namespace

// ---- the pill ----

VaelVirtualMemoryPillContent VaelVirtualMemoryPillContent::make(const VaelVirtualMemorySummary& summary,
                                                                VaelLanguage language) {
    const auto text = [&](std::string_view en, std::string_view tr) { return vaelText(en, tr, language); };
    const bool expansion = summary.isVaelRAMVirtualExpansionActive();
    VaelVirtualMemoryPillContent c;
    // The order of the tests is the priority. The level is compared as exact lower-case text, so
    // any other spelling counts as no pressure and falls through to cyan.
    c.tint = summary.pressureLevel == "critical" ? VaelGlassTokens::danger
             : expansion                         ? violet
             : summary.pressureLevel == "warning" ? VaelGlassTokens::warning
                                                  : cyan;
    c.symbol = expansion ? "externaldrive.badge.timemachine" : "memorychip";
    const std::string badge = summary.compactBadgeText();
    c.title = text("VM", "Sanal Bellek") + (badge.empty() ? " ON" : ": " + badge);
    c.tooltip = text("Virtual Memory active — click to open VaelRAM",
                     "Sanal Bellek aktif — VaelRAM ile yönetmek için tıklayın");
    return c;
}

namespace {
// Shared by sizeHint() and paintEvent(), which must agree on them. Everything but the text takes 2
// * 9 + 6 + 5 + 10 + 5 = 44 pixels of width.
constexpr qreal pillDot = 6, pillSymbol = 10, pillSpacing = 5, pillHorizontalPadding = 9, pillVerticalPadding = 4;
}

// The members are set before refresh() runs, because it builds the content from them; the pill
// therefore has its text and size before a layout first asks.
VaelVirtualMemoryHeaderPill::VaelVirtualMemoryHeaderPill(VaelVirtualMemorySummary summary, VaelLanguage language,
                                                         std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), summary_(std::move(summary)), language_(language), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    // The pill stays at its size hint, so a longer title gets more room only through the
    // updateGeometry() in refresh().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The host's action is looked up at the click, not here. With the pill itself as context
    // object, the connection ends when the pill is destroyed.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onTap_)
            onTap_();
        else
            launch(VaelSuiteApp::vaelRAM);  // brings it forward or opens it; whether it can is not shown
    });
    refresh();
}

void VaelVirtualMemoryHeaderPill::setSummary(VaelVirtualMemorySummary summary) {
    summary_ = std::move(summary);
    refresh();
}

// Brings everything that derives from the summary up to date, in this order: content first, then
// the button's own text, which sizeHint() and paintEvent() read back through text(). The
// accessible name is needed because the pill is painted by hand and screen readers should hear the
// same title.
void VaelVirtualMemoryHeaderPill::refresh() {
    content_ = VaelVirtualMemoryPillContent::make(summary_, language_);
    setText(vaelQString(content_.title));
    setAccessibleName(text());
    setToolTip(vaelQString(content_.tooltip));
    // Both calls are needed: a new title can change the size hint, while a new tint or symbol can
    // change the picture at an unchanged size.
    updateGeometry();
    update();
}

// The one font for measuring and painting; if the two differed, the text would be cut short or
// leave a gap.
QFont VaelVirtualMemoryHeaderPill::titleFont() const { return vaelMonospacedFont(11, QFont::DemiBold, this); }

// Adds up the same parts that paintEvent() steps through, from left to right. Rounding up matters:
// a width cut down by a fraction of a pixel would make the painted title elide. A title 70.3 wide
// gives 114.3, hence 115.
QSize VaelVirtualMemoryHeaderPill::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    const qreal width = 2 * pillHorizontalPadding + pillDot + pillSpacing + pillSymbol + pillSpacing +
                        metrics.horizontalAdvance(text());
    return {int(std::ceil(width)), int(std::ceil(metrics.height() + 2 * pillVerticalPadding))};
}

// Draws the capsule, then moves x along the row: the dot at 9, the symbol at 9 + 6 + 5 = 20, the
// text at 20 + 10 + 5 = 35. The text may use the width less 35 and the right padding of 9, which
// is the 44 that sizeHint() adds to it.
void VaelVirtualMemoryHeaderPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Set before anything is drawn, so the whole pill dims while it is held down.
    if (isDown()) painter.setOpacity(0.78);
    const QRectF bounds(rect());
    vaelFillContinuous(painter, bounds, kVaelCapsuleRadius, vaelQColor(content_.tint, 0.2));
    vaelStrokeBorderInside(painter, bounds, kVaelCapsuleRadius, vaelQColor(content_.tint, 0.45));
    const QColor tint = vaelQColor(content_.tint);
    qreal x = pillHorizontalPadding;
    const qreal middle = bounds.center().y();
    // Without this the dot would get an outline as well; the pen comes back further down for the
    // text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(QRectF(x, middle - pillDot / 2, pillDot, pillDot));
    x += pillDot + pillSpacing;
    vaelPaintSuiteSymbol(painter, content_.symbol, QRectF(x, middle - pillSymbol / 2, pillSymbol, pillSymbol), tint);
    x += pillSymbol + pillSpacing;
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(tint);
    // Drawing at a point takes the baseline, not the top edge. Half the line height above the
    // middle is the top of the text, and the ascent leads from there down to the baseline.
    painter.drawText(QPointF(x, middle - metrics.height() / 2 + metrics.ascent()),
                     metrics.elidedText(text(), Qt::ElideRight, width() - x - pillHorizontalPadding));
}

// ---- the card's content ----

VaelVirtualMemoryCardContent VaelVirtualMemoryCardContent::make(const VaelVirtualMemorySummary& s,
                                                                VaelLanguage language, VaelColor accentColor,
                                                                bool vaelRAMToolAvailable, bool vaelRAMInstalled) {
    const auto text = [&](std::string_view en, std::string_view tr) { return vaelText(en, tr, language); };
    VaelVirtualMemoryCardContent c;
    c.vmActive = s.isAnyVirtualMemoryActive();
    // This colour is reused for the title's symbol, the state badge and the second gauge, so the
    // three change together. A single byte of used swap is enough for cyan.
    c.statusColor = s.pressureLevel == "critical"            ? VaelGlassTokens::danger
                    : s.isVaelRAMVirtualExpansionActive() ? violet
                    : s.swapUsedBytes >= 1                 ? cyan
                                                           : VaelGlassTokens::success;
    c.title = text("Virtual Memory & VaelRAM Pools", "Sanal Bellek & VaelRAM Havuzları");
    c.stateBadge = c.vmActive ? text("ACTIVE", "AÇIK") : text("STANDBY", "HAZIR");
    if (s.isVaelRAMRunning) c.liveBadge = "VaelRAM Live";
    // Decides two things: whether the effective capacity gets a badge, and whether the second
    // gauge shows figures or the standby text.
    const std::int64_t allocated = s.totalVirtualAllocatedBytes();
    if (allocated >= 1) c.effectiveBadge = text("Effective: ", "Efektif: ") + bytes(s.totalEffectiveMemoryCapacityBytes());

    // Either the tool or the application is enough for Smart Offload and Thaw, while Disk Lab
    // needs the application itself. With the tool alone and three frozen apps the buttons are
    // Smart Offload and "Thaw (3)"; with none frozen, only Smart Offload.
    if (vaelRAMToolAvailable || vaelRAMInstalled) {
        using K = VaelSuiteCommandKind;
        c.buttons.push_back({K::ramSmartOffload, text("Smart Offload", "Akıllı RAM Aç"), "bolt.fill", true});
        if (s.frozenAppCount >= 1)
            c.buttons.push_back({K::ramThawAll, fmt::format("{} ({})", text("Thaw", "Uyandır"), s.frozenAppCount),
                                 "sun.max.fill", false});
        if (vaelRAMInstalled)
            c.buttons.push_back({K::ramOpenDiskLab, "Disk Lab", "externaldrive.badge.timemachine", false});
    }

    // The text shows a rounded percentage but the bar keeps the exact one as a fraction: 62.4
    // percent reads "62%" and fills 0.624.
    c.gauges[0] = {text("Physical RAM", "Fiziksel RAM"),
                   fmt::format("{} ({}%)", usage(s.physicalUsedBytes, s.physicalTotalBytes),
                               rounded(s.physicalUsedPercent())),
                   s.physicalUsedPercent() / 100, accentColor};
    // With nothing allocated there is no total to measure against, so the standby text replaces
    // the "used / total (percent)" form.
    c.gauges[1] = {text("Virtual RAM Area (Swap + VaelRAM)", "Sanal RAM Alanı (Swap + VaelRAM)"),
                   allocated < 1 ? text("0 B (Standby)", "0 B (Boşta)")
                                 : fmt::format("{} ({}%)", usage(s.totalVirtualUsedBytes(), allocated),
                                               rounded(s.virtualUsedPercent())),
                   s.virtualUsedPercent() / 100, c.statusColor};

    // The other platform's name for swap would mislead here: it is simply swap.
    c.statistics[0] = {s.swapFileCount >= 1 ? fmt::format("Swap ({})", s.swapFileCount) : "Swap",
                       usage(s.swapUsedBytes, s.swapTotalBytes),
                       s.swapTotalBytes >= 1 ? fmt::format("{}% • {}", rounded(s.swapUsedPercent()),
                                                           s.swapEncrypted ? "AES-XTS" : "Plain")
                                             : "",
                       s.swapUsedBytes < 1 ? VaelGlassTokens::textSecondary : cyan};
    // The count decides the value and the tint; the detail comes from the list of names on its
    // own. The virtual disk below follows the same pattern.
    const bool pools = s.activeDiskPoolCount >= 1;
    c.statistics[1] = {text("mmap Disk Pools", "Disk Bellek Havuzu"),
                       pools ? usage(s.diskPoolActualDiskBytes, s.diskPoolVirtualBytes) : text("Off", "Kapalı"),
                       joined(s.diskPoolNames), pools ? violet : VaelGlassTokens::textMuted};
    const bool sparse = s.mountedSparseDiskCount >= 1;
    c.statistics[2] = {text("Virtual Disk", "Sanal Disk"),
                       sparse ? usage(s.sparseDiskActualBytes, s.sparseDiskVirtualBytes) : text("Off", "Kapalı"),
                       joined(s.sparseDiskNames), sparse ? green : VaelGlassTokens::textMuted};
    // One pill serves two subjects. The value prefers the size of the RAM disks and falls back to
    // the number of frozen apps; the detail prefers the memory reclaimed from those apps and falls
    // back to the disk names. With no RAM disk, two frozen apps and nothing reclaimed, the value
    // is "2 frozen". Either subject alone is enough for the warning tint.
    const bool ramDisks = s.mountedRAMDiskCount >= 1;
    c.statistics[3] = {text("RAM-Disk / Frozen", "RAM-Disk / Donuk"),
                       ramDisks ? bytes(s.ramDiskTotalBytes)
                                : fmt::format("{} {}", s.frozenAppCount, text("frozen", "donuk")),
                       s.reclaimedFromFrozenBytes >= 1 ? "↓ " + bytes(s.reclaimedFromFrozenBytes) : joined(s.ramDiskNames),
                       ramDisks || s.frozenAppCount >= 1 ? VaelGlassTokens::warning : VaelGlassTokens::textMuted};
    return c;
}

// ---- the card's parts ----

namespace {

// The header: the badges in one row with the buttons at its end when both fit the width, else
// the badges (wrapping) above the buttons.
class HeaderLayout : public QLayout {
public:
    static constexpr int gap = 8;

    // The order of adding is the contract of this class: item 0 is the badges and must exist, item
    // 1 is the buttons and may be missing. Passing the parent to QLayout installs this as the
    // parent's layout.
    HeaderLayout(QWidget* badges, QWidget* buttons, QWidget* parent) : QLayout(parent) {
        setContentsMargins(0, 0, 0, 0);
        addWidget(badges);
        if (buttons) addWidget(buttons);
    }
    // A QLayout subclass owns its items and has to delete them itself. The widgets inside belong
    // to their parent and are not touched by this.
    ~HeaderLayout() override { qDeleteAll(items_); }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // Qt walks a layout by counting up until it gets null, so an index out of range must give null
    // and not an error.
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
    // Ownership of the item passes to the caller, as the destructor no longer finds it in the
    // list.
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of arrange(), so the height reported and the positions given later come from the
    // same arithmetic.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // Prefers the width at which fitsOneRow() just holds: badges of 300 and buttons of 200 ask for
    // 508, with the height for that width.
    QSize sizeHint() const override {
        const int width = items_[0]->sizeHint().width() + (buttons() ? gap + buttons()->sizeHint().width() : 0);
        return {width, heightForWidth(width)};
    }
    // When stacked, the header needs only the wider of its two parts. The badges may shrink to
    // their minimum, but the buttons count in full because arrange() always gives them their
    // hinted width. The height is left at 0, since it depends on the width and comes from
    // heightForWidth().
    QSize minimumSize() const override {
        return {std::max(items_[0]->minimumSize().width(), buttons() ? buttons()->sizeHint().width() : 0), 0};
    }
    // The base call records the rectangle, which geometry() then returns; the placing itself is
    // done by arrange().
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // An exact fit still counts as one row, and so does a header without buttons. The second
    // branch of arrange() depends on this.
    bool fitsOneRow(int width) const {
        return !buttons() || items_[0]->sizeHint().width() + gap + buttons()->sizeHint().width() <= width;
    }

private:
    QLayoutItem* buttons() const { return items_.size() > 1 ? items_[1] : nullptr; }

    // Works out the height for the width of r and, when place is true, also sets the geometry of
    // the items. The incoming height is ignored, so measuring can pass 0.
    int arrange(const QRect& r, bool place) const {
        QLayoutItem* badges = items_[0];
        if (fitsOneRow(r.width())) {
            const int buttonsWidth = buttons() ? buttons()->sizeHint().width() : 0;
            // The badges get all the width that the buttons and the gap leave, and their height is
            // asked for just that width: 600 wide with buttons of 200 leaves 392.
            const int badgesWidth = r.width() - (buttons() ? gap + buttonsWidth : 0);
            const int badgesHeight = badges->heightForWidth(badgesWidth);
            const int buttonsHeight = buttons() ? buttons()->sizeHint().height() : 0;
            const int height = std::max(badgesHeight, buttonsHeight);
            if (place) {
                // The lower of the two is centred against the taller: badges 20 high beside
                // buttons 28 high start 4 pixels down.
                badges->setGeometry(QRect(r.left(), r.top() + (height - badgesHeight) / 2, badgesWidth, badgesHeight));
                // QRect::right() is left + width - 1, hence the + 1 to reach the true edge. For a
                // width of 600 from 0 and buttons of 200, they start at 400, 8 after the badges
                // end at 392.
                if (buttons())
                    buttons()->setGeometry(QRect(r.right() + 1 - buttonsWidth, r.top() + (height - buttonsHeight) / 2,
                                                 buttonsWidth, buttonsHeight));
            }
            return height;
        }
        const int badgesHeight = badges->heightForWidth(r.width());
        // No null check is needed here: without buttons fitsOneRow() is true and the branch above
        // has already returned.
        const QSize buttonsSize = buttons()->sizeHint();
        if (place) {
            badges->setGeometry(QRect(r.left(), r.top(), r.width(), badgesHeight));
            buttons()->setGeometry(QRect(QPoint(r.left(), r.top() + badgesHeight + gap), buttonsSize));
        }
        return badgesHeight + gap + buttonsSize.height();
    }

    // Item 0 is the badges, item 1 the buttons if there are any; both are owned here.
    QList<QLayoutItem*> items_;
};

// A title and a value in one row with a progress bar below. The stretch of 1 gives spare width to
// the title, which keeps the value at the right end. The gauge is read only in the constructor, so
// a new value means a new GaugeBar.
class GaugeBar : public QWidget {
public:
    GaugeBar(const VaelVirtualMemoryCardContent::Gauge& gauge, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(new VaelSuiteTextView(vaelQString(gauge.title), vaelFont(font(), caption2Size, QFont::Bold, this),
                                             vaelQColor(VaelGlassTokens::textSecondary), this),
                       1);
        auto* value = new VaelSuiteTextView(vaelQString(gauge.value), vaelMonospacedFont(10.5, QFont::DemiBold, this),
                                            vaelQColor(VaelGlassTokens::textPrimary), this);
        // The figures must not be cut short, as a shortened number would still look like a number.
        value->setElideMode(Qt::ElideNone);
        row->addWidget(value);
        column->addLayout(row);
        column->addWidget(new VaelSuiteProgressBar(gauge.fraction, gauge.tint, {6, 0.08, 1, 0.55, 4}, this));
    }
};

// A small rounded panel with label, value and optional detail stacked in a column. Like GaugeBar
// it copies what it needs while it is built and is replaced, not updated.
class StatisticPill : public QWidget {
public:
    StatisticPill(const VaelVirtualMemoryCardContent::Statistic& stat, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(9, 7, 9, 7);
        column->setSpacing(2);
        column->addWidget(new VaelSuiteTextView(vaelQString(stat.label), vaelFont(font(), 9.5, QFont::Normal, this),
                                                vaelQColor(VaelGlassTokens::textMuted), this));
        auto* value = new VaelSuiteTextView(vaelQString(stat.value), vaelMonospacedFont(10.5, QFont::Bold, this),
                                            vaelQColor(stat.tint), this);
        value->setMinimumScaleFactor(0.8);
        column->addWidget(value);
        // Without a detail no line is added at all, so no empty row takes up height.
        if (!stat.detail.empty()) {
            auto* detail = new VaelSuiteTextView(vaelQString(stat.detail), vaelMonospacedFont(9, QFont::Normal, this),
                                                 vaelQColor(VaelGlassTokens::textSecondary), this);
            // Names are cut in the middle, which keeps the start and the end of the list readable.
            detail->setElideMode(Qt::ElideMiddle);
            column->addWidget(detail);
        }
        // Takes up the extra height when the pill is made taller than its content, so that the
        // texts stay at the top.
        column->addStretch();
    }

protected:
    // Fills only the rounded shape; with the translucent background the corners outside it show
    // what lies beneath.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        vaelFillContinuous(painter, QRectF(rect()), 8, vaelQColor(VaelGlassTokens::surface1));
    }
};

}  // namespace

// ---- the card ----

VaelVirtualMemoryGaugeCard::VaelVirtualMemoryGaugeCard(VaelVirtualMemorySummary summary, VaelLanguage language,
                                                       VaelColor accentColor, VaelSuiteApp sourceApp,
                                                       Feedback onFeedback, std::shared_ptr<VaelSuiteCommandBus> bus, QWidget* parent)
    : QWidget(parent),
      summary_(std::move(summary)),
      language_(language),
      accentColor_(accentColor),
      sourceApp_(sourceApp),
      onFeedback_(std::move(onFeedback)),
      bus_(vaelCommandBusOrShared(std::move(bus))) {
    setAttribute(Qt::WA_TranslucentBackground);
    // This layout has to exist before rebuild(), which adds the card through layout(). It stays
    // for the life of the widget; only its content is exchanged.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void VaelVirtualMemoryGaugeCard::setSummary(VaelVirtualMemorySummary summary) {
    summary_ = std::move(summary);
    rebuild();
}

// Computes the content, retires the old children and builds a new tree: header, gauges,
// statistics, all in one body that goes into a glass card. Nothing from the previous tree is kept,
// so pointers to its child widgets must not be held across setSummary().
void VaelVirtualMemoryGaugeCard::rebuild() {
    content_ = VaelVirtualMemoryCardContent::make(summary_, language_, accentColor_,
                                                  isCLIAvailable(VaelSuiteApp::vaelRAM),
                                                  isInstalled(VaelSuiteApp::vaelRAM));
    // Has to come before the new card is added, as it works on the children of this widget and
    // would otherwise take the new one too.
    vaelRetireChildWidgets(this);

    // Starts without a parent and is handed to the glass card at the end, once it is filled.
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QColor status = vaelQColor(content_.statusColor);

    // Header: title and badges, then the buttons.
    auto* badges = new QWidget(body);
    auto* flow = new VaelFlowLayout(7, 5, badges);
    flow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QWidget(badges);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(6);
    // The fonts here are taken from this widget, not from the new parts, which are not yet in its
    // tree and would not have its font.
    const QFont titleFont = vaelFont(font(), subheadlineSize, QFont::Bold, this);
    titleRow->addWidget(new VaelSuiteSymbolView("externaldrive.badge.timemachine", subheadlineSize + 2, status, title));
    auto* titleText =
        new VaelSuiteTextView(vaelQString(content_.title), titleFont, vaelQColor(VaelGlassTokens::textPrimary), title);
    titleText->setElideMode(Qt::ElideNone);
    titleRow->addWidget(titleText);
    flow->addWidget(title);
    flow->addWidget(new VaelSuiteCapsuleLabel(vaelQString(content_.stateBadge), vaelMonospacedFont(9.5, QFont::Bold, this),
                                              status, vaelQColor(content_.statusColor, 0.22), 7, 2, badges));
    if (content_.liveBadge)
        flow->addWidget(new VaelSuiteCapsuleLabel(vaelQString(*content_.liveBadge), vaelFont(font(), 9.5, QFont::DemiBold, this),
                                                  vaelQColor(VaelGlassTokens::success),
                                                  vaelQColor(VaelGlassTokens::success, 0.18), 6, 2, badges));
    if (content_.effectiveBadge)
        flow->addWidget(new VaelSuiteCapsuleLabel(
            vaelQString(*content_.effectiveBadge), vaelMonospacedFont(9.5, QFont::DemiBold, this),
            vaelQColor(VaelGlassTokens::textSecondary), vaelQColor(VaelGlassTokens::surface2), 6, 2, badges));

    // Stays null when there are no buttons, which HeaderLayout accepts; an empty widget would
    // still cost the gap.
    QWidget* buttons = nullptr;
    if (!content_.buttons.empty()) {
        buttons = new QWidget(body);
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (const auto& b : content_.buttons) {
            auto* button = new VaelSuiteGlassButton(vaelQString(b.title), b.symbol,
                                                    vaelFont(font(), caption2Size, QFont::Bold, this), b.isActive, buttons);
            // The kind is captured by value: b refers into content_.buttons, which the next
            // rebuild() replaces.
            connect(button, &QAbstractButton::clicked, this, [this, kind = b.kind] { trigger(kind); });
            row->addWidget(button);
        }
    }
    auto* header = new QWidget(body);
    // The pointer is not kept because the layout installs itself on header, which then owns it.
    new HeaderLayout(badges, buttons, header);
    column->addWidget(header);

    auto* gauges = new VaelAdaptiveGridLayout(255, 14, 10);
    for (const auto& gauge : content_.gauges) gauges->addWidget(new GaugeBar(gauge, body));
    column->addLayout(gauges);

    auto* statistics = new VaelAdaptiveGridLayout(155, 8, 8);
    for (const auto& stat : content_.statistics) statistics->addWidget(new StatisticPill(stat, body));
    column->addLayout(statistics);

    layout()->addWidget(new VaelGlassCard(14, 13, body, this));
    // Qt does not show a child at once when it is added under a parent already on screen, which is
    // the case when setSummary() runs on a visible card.
    vaelShowChildWidgets(this);
}

// Has two paths: Disk Lab is sent off and forgotten, without a call to the host's callback, while
// the other commands run in the background and report back.
void VaelVirtualMemoryGaugeCard::trigger(VaelSuiteCommandKind kind) {
    if (kind == VaelSuiteCommandKind::ramOpenDiskLab) {
        // What becomes of it is not reported.
        bus_->send(kind, sourceApp_, VaelSuiteApp::vaelRAM, std::nullopt, std::nullopt, std::nullopt, true, true);
        return;
    }
    // Every kind that gets this far and is not Smart Offload is given the Thaw text, so a new
    // button needs a case of its own here.
    const bool offload = kind == VaelSuiteCommandKind::ramSmartOffload;
    // The language and the host's action as they are at the click.
    const std::string fallback =
        offload ? vaelText("Completed VaelRAM Smart RAM Offload", "VaelRAM Akıllı RAM Açma tamamlandı", std::nullopt,
                           language_)
                : vaelText("Thawed all frozen apps via VaelRAM CLI", "VaelRAM CLI ile donuk uygulamalar uyandırıldı",
                           std::nullopt, language_);
    // The callback holds copies of the feedback function and the text, not this widget, because a
    // rebuild or the end of the card may come before the result.
    vaelExecuteInBackground(bus_, kind, sourceApp_, VaelSuiteApp::vaelRAM,
                            [feedback = onFeedback_, fallback](const VaelSuiteCommandResult& result) {
                                // Without a host callback the command has still run; only its
                                // outcome is dropped.
                                if (!feedback) return;
                                // The prepared text stands in only for a success that brings no
                                // summary. A failure passes its own summary on unchanged, so it is
                                // never reported as completed.
                                const bool useFallback = result.succeeded && result.summary.empty();
                                feedback(vaelQString(useFallback ? fallback : result.summary));
                            });
}

}  // namespace vael

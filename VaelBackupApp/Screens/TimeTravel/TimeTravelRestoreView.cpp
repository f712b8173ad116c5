/*
 * Builds and drives the screen that browses a plan's snapshots, lists and compares their files,
 * searches across them and starts restores. The constructor creates each widget once, mostly
 * without text; refresh() then writes the state of viewModel_ and ui_ into them, at the start and
 * whenever the view model notifies. User input goes the other way: a handler changes ui_, or calls
 * the view model or a callback in actions_, and the affected part is refreshed. The three row
 * lists paint and take clicks through callbacks that index listing_, shownDiff_ and hits_, so each
 * of these must be replaced together with its list's row count. Painting and hit testing rely on
 * the same pixel figures and have to change together.
 */
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRestoreView.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/MirrorSafetyNetView.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRowList.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vael {

namespace {

using namespace timetravel;

// The opacity multiplies the alpha the token already has instead of replacing it, so a half
// transparent token at 0.8 ends at 0.4.
QColor qc(VaelColor color, double opacity = 1) {
    QColor c = vaelQColor(color);
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// Antialiasing is left to the painter's current hints. The pen changes only when a stroke is
// passed, and then it stays on the painter after the call.
void fillRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                 std::optional<QColor> stroke = std::nullopt) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, fill);
    if (stroke) {
        p.setPen(QPen(*stroke, 1));
        p.drawPath(path);
    }
}

// The few shapes of this tab the studio's icon set lacks, drawn plainly.
void drawFallbackSymbol(QPainter& p, std::string_view name, const QRectF& r, const QColor& color) {
    // Saved here and restored at the end, so the pen, brush and antialiasing set for one symbol
    // don't reach the row text and shapes drawn next with the same painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = r.width();
    // The line grows with the symbol but never gets thinner than 1.2: a side of 16 gives 1.6,
    // while a side of 10 would give 1.0 and is raised to 1.2.
    QPen pen(color, std::max<qreal>(1.2, w / 10));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A tenth of the width is kept free on each side, which leaves room for the thickness of
    // strokes drawn along the edge.
    const QRectF in = r.adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1);
    if (name == "square") {
        p.drawRoundedRect(in, w * 0.18, w * 0.18);
    } else if (name == "checkmark.square.fill") {
        QPainterPath box;
        box.addRoundedRect(in, w * 0.18, w * 0.18);
        p.fillPath(box, color);
        // The tick is black because it lies on a box already filled with the symbol's own colour,
        // where a stroke in that colour would vanish.
        p.setPen(QPen(Qt::black, pen.widthF()));
        p.drawPolyline(QPolygonF{QPointF(in.left() + in.width() * 0.22, in.center().y()),
                                 QPointF(in.left() + in.width() * 0.42, in.bottom() - in.height() * 0.25),
                                 QPointF(in.right() - in.width() * 0.2, in.top() + in.height() * 0.25)});
    } else if (name == "doc.fill") {
        QPainterPath doc;
        doc.addRoundedRect(QRectF(in.left() + w * 0.12, in.top(), in.width() - w * 0.24, in.height()), 2, 2);
        p.fillPath(doc, color);
    } else if (name == "link") {
        p.drawEllipse(QRectF(in.left(), in.center().y() - w * 0.18, w * 0.5, w * 0.36));
        p.drawEllipse(QRectF(in.right() - w * 0.5, in.center().y() - w * 0.18, w * 0.5, w * 0.36));
    } else if (name == "eye") {
        p.drawEllipse(QRectF(in.left(), in.center().y() - w * 0.25, in.width(), w * 0.5));
        p.setBrush(color);
        p.drawEllipse(in.center(), w * 0.12, w * 0.12);
    } else if (name == "chevron.right") {
        p.drawPolyline(QPolygonF{QPointF(in.left() + w * 0.3, in.top()), QPointF(in.right() - w * 0.3, in.center().y()),
                                 QPointF(in.left() + w * 0.3, in.bottom())});
    } else if (name == "pin.fill") {
        p.setBrush(color);
        p.drawEllipse(QPointF(in.center().x(), in.top() + w * 0.25), w * 0.22, w * 0.22);
        p.drawLine(QPointF(in.center().x(), in.top() + w * 0.4), QPointF(in.center().x(), in.bottom()));
    } else if (name == "lock.fill") {
        // Qt counts arc angles in sixteenths of a degree from three o'clock, counter-clockwise, so
        // 0 to 180 * 16 is the upper half of the ellipse: the shackle above the body filled next.
        p.drawArc(QRectF(in.center().x() - w * 0.22, in.top(), w * 0.44, w * 0.5), 0, 180 * 16);
        QPainterPath body;
        body.addRoundedRect(
            QRectF(in.left() + w * 0.08, in.top() + w * 0.38, in.width() - w * 0.16, in.height() - w * 0.38), 2, 2);
        p.fillPath(body, color);
    } else if (name == "doc.text.magnifyingglass") {
        const QRectF page(in.left() + w * 0.05, in.top(), in.width() * 0.62, in.height() * 0.85);
        p.drawRoundedRect(page, 2, 2);
        // Three text lines at one, two and three fifths of the page height; the lower part of the
        // page is left to the lens.
        for (int line = 1; line <= 3; ++line)
            p.drawLine(QPointF(page.left() + w * 0.1, page.top() + page.height() * line / 5),
                       QPointF(page.right() - w * 0.1, page.top() + page.height() * line / 5));
        const QPointF lens(in.right() - w * 0.2, in.bottom() - w * 0.28);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(lens, w * 0.16, w * 0.16);
        p.drawLine(lens + QPointF(w * 0.11, w * 0.11), QPointF(in.right(), in.bottom()));
    } else if (name == "folder.fill") {
        vaelPaintSymbol(p, VaelSymbol::folder, r, color);
    } else if (name == "clock.arrow.2.circlepath" || name == "clock.arrow.circlepath") {
        vaelPaintSymbol(p, VaelSymbol::clockArrowCirclepath, r, color);
    } else {
        // A name that matches no branch still gets a visible mark, a plain ellipse, so an unknown
        // symbol doesn't leave an empty spot.
        p.drawEllipse(in);
    }
    p.restore();
}

// Draws a symbol in the largest square that fits the box, centred in it. The checkbox column, for
// example, is 22 by 30 and is passed with 3 and 7 taken off its sides, which makes 16 by 16. The
// studio set is asked first, at the device's pixel ratio so the picture stays sharp on dense
// screens; a null pixmap leads to drawFallbackSymbol().
void drawSymbol(QPainter& p, std::string_view name, const QRect& box, const QColor& color) {
    const int side = std::min(box.width(), box.height());
    const QRect square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const QPixmap pixmap = studioSymbolPixmap(name, side, color, p.device() ? p.device()->devicePixelRatioF() : 1);
    if (!pixmap.isNull())
        p.drawPixmap(square, pixmap);
    else
        drawFallbackSymbol(p, name, square, color);
}

// The counterpart of drawSymbol() for labels, which need a finished pixmap instead of a painter.
// It takes the same two steps, the studio set first and the drawn fallback second.
QPixmap symbolPixmap(std::string_view name, int side, const QColor& color) {
    QPixmap pixmap = studioSymbolPixmap(name, side, color);
    if (!pixmap.isNull()) return pixmap;
    pixmap = QPixmap(side, side);
    // A new QPixmap has undefined content, so it must be cleared before the fallback shape is
    // painted on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawFallbackSymbol(p, name, QRectF(0, 0, side, side), color);
    return pixmap;
}

// Despite its name, pointSize is applied in pixels, rounded to the nearest whole one: 12.5 becomes
// 13 and 9.5 becomes 10. The font and pen stay set on the painter afterwards. Eliding in the
// middle is the default because most callers pass paths or file names, whose start and end both
// matter.
void drawText(QPainter& p, const QRect& box, const QString& text, const QColor& color, qreal pointSize,
              bool bold = false, bool mono = false, Qt::Alignment align = Qt::AlignVCenter | Qt::AlignLeft,
              Qt::TextElideMode elide = Qt::ElideMiddle) {
    QFont font = p.font();
    font.setPixelSize(int(pointSize + 0.5));
    font.setBold(bold);
    if (mono) font.setFamily("monospace");
    p.setFont(font);
    p.setPen(color);
    // The text is shortened with the metrics of the font just set, before drawing. Callers pass
    // ElideNone where the text must appear whole, as in the badges.
    const QString shown = elide == Qt::ElideNone ? text : QFontMetrics(font).elidedText(text, elide, box.width());
    p.drawText(box, int(align), shown);
}

// These heights go both to the row lists when they are built and to the code that paints rows and
// tests clicks, so a change here reaches both sides.
constexpr int fileRowHeight = 30;
constexpr int restoreDiffRowHeight = 30;
constexpr int searchRowHeight = 42;

// Regions of a file row, from its right edge.
struct FileRowRegions {
    // Without buttons, history and preview stay default rectangles, which are empty and contain no
    // point.
    QRect checkbox, symbol, name, history, preview, chunks, size;
};
// Lays a file row out from both edges inwards and gives the name what is left. At a width of 600
// with buttons, size starts at 514, chunks at 456, preview at 424 and history at 396, so the name
// runs from 58 for 328 pixels; without buttons it gets 388. Painting, clicks and tooltips each
// call this, and must pass the same width and the same withButtons for a row, or a click lands on
// something other than what is drawn there.
FileRowRegions fileRowRegions(const QSize& size, bool withButtons) {
    FileRowRegions r;
    const int h = size.height();
    r.checkbox = QRect(8, 0, 22, h);
    r.symbol = QRect(36, 0, 16, h);
    r.size = QRect(size.width() - 10 - 76, 0, 76, h);
    r.chunks = QRect(r.size.left() - 10 - 48, 0, 48, h);
    int right = r.chunks.left() - 10;
    if (withButtons) {
        r.preview = QRect(right - 22, 0, 22, h);
        r.history = QRect(r.preview.left() - 6 - 22, 0, 22, h);
        right = r.history.left() - 10;
    }
    // On a very narrow row the right-hand columns would push the name to a negative width; it
    // keeps at least 10 pixels instead.
    r.name = QRect(58, 0, std::max(right - 58, 10), h);
    return r;
}

}  // namespace

// Makes the local symbolPixmap(), with its drawn fallback, available outside this file's unnamed
// namespace.
QPixmap timetravel::timeTravelSymbol(std::string_view name, int side, const QColor& color) {
    return symbolPixmap(name, side, color);
}

// The order matters: the top bar, both body pages and the search timer have to exist before the
// first refresh(), which uses them without null checks. For the same reason the view model is
// observed only once everything is built.
TimeTravelRestoreView::TimeTravelRestoreView(BackupStudioViewModel& viewModel, TimeTravelActions actions,
                                             QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), actions_(std::move(actions)) {
    setObjectName("timeTravel");
    setStyleSheet(
        "QCheckBox { color: white; } QLineEdit { color: white; background: rgba(255,255,255,0.08); "
        "border: 1px solid rgba(255,255,255,0.16); border-radius: 6px; padding: 4px 6px; }");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    buildTopBar(root);
    root->addWidget(divider(false));
    auto* snapshotsPage = new QWidget;
    auto* body = new QHBoxLayout(snapshotsPage);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildTimeline());
    body->addWidget(divider(true));
    body->addWidget(buildExplorer(), 1);
    // A mirror plan keeps no snapshots: its page is the safety net.
    bodyStates_ = new QStackedWidget;
    // The snapshots page must be added first, since refresh() finds it again as widget(0).
    bodyStates_->addWidget(snapshotsPage);
    // The safety net gets a function instead of a value, so it reads the policy chosen at the
    // moment it asks and not the one in force when the page was built.
    safetyNet_ = new MirrorSafetyNetView(viewModel_, [this] { return ui_.conflictPolicy; });
    bodyStates_->addWidget(safetyNet_);
    root->addWidget(bodyStates_, 1);

    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(searchDelayMs);
    // Runs once the typing has paused. What is searched for, and in which snapshot list, is
    // recorded before the call, so a refresh that arrives while the search is running finds these
    // values up to date and doesn't schedule the same search again.
    connect(searchTimer_, &QTimer::timeout, this, [this] {
        searchedFor_ = std::make_pair(ui_.searchQuery, ui_.globalDeletedOnly);
        searchedSnapshots_ = viewModel_.listedSnapshots();
        viewModel_.searchAcrossSnapshots(ui_.searchQuery, ui_.globalDeletedOnly);
    });

    observation_ = viewModel_.observe([this] { refresh(); });
    refresh();
}

TimeTravelRestoreView::~TimeTravelRestoreView() = default;

// Controls made here with an empty title get it from refreshTopBar(), which runs again on each
// refresh and so follows a language change. Every click handler asks the view model for the plan
// and snapshot at the time of the click and captures neither.
void TimeTravelRestoreView::buildTopBar(QVBoxLayout* root) {
    auto* bar = new QWidget;
    bar->setObjectName("timeTravelTopBar");
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet("QWidget#timeTravelTopBar { background: rgba(0,0,0,0.12); }");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);
    auto* planLabel = plainLabel("color: white;");
    planLabel->setText(q(vaelText("Plan", "Plan")));
    row->addWidget(planLabel);
    planPicker_ = new VaelElidingComboBox(Qt::ElideRight);
    planPicker_->setMaximumWidth(220);
    // activated is emitted for a choice by the user and not for setCurrentIndex(), so
    // refreshTopBar() can move the selection without choosing a plan again.
    connect(planPicker_, &QComboBox::activated, this, [this](int index) { choosePlan(index); });
    row->addWidget(planPicker_);
    auto* modes = new QHBoxLayout;
    modes->setSpacing(2);
    auto* modeBox = new QWidget;
    modeBox->setFixedWidth(280);
    modeBox->setLayout(modes);
    modes->setContentsMargins(0, 0, 0, 0);
    // modeButtons_ keeps the order of allTimeTravelExplorerModes; refreshTopBar() pairs the two by
    // index to set titles and highlight.
    for (const TimeTravelExplorerMode mode : allTimeTravelExplorerModes) {
        auto* button = new VaelButton(QString(), VaelGlassButtonStyle{mode == ui_.explorerMode});
        connect(button, &QAbstractButton::clicked, this, [this, mode] { setMode(mode); });
        modes->addWidget(button, 1);
        modeButtons_.push_back(button);
    }
    row->addWidget(modeBox);
    row->addStretch(1);
    // Left of the policy picker: shown once a file is ticked, it takes room the stretch gives up
    // and moves neither the picker nor the restore button.
    originalPathButton_ = new VaelButton(QString(), VaelGlassButtonStyle{false});
    connect(originalPathButton_, &QAbstractButton::clicked, this, [this] {
        const BackupPlan* plan = viewModel_.selectedPlan();
        const SnapshotSummary* snapshot = viewModel_.selectedSnapshot();
        // Nothing happens without a plan, a snapshot or a handler. refreshTopBar() hides the
        // button under the same conditions, but the pointers are still checked before they are
        // dereferenced.
        if (!plan || !snapshot || !actions_.restoreToOriginalLocation) return;
        actions_.restoreToOriginalLocation(snapshot->id, *plan,
                                           std::vector<std::string>(ui_.selectedPaths.begin(), ui_.selectedPaths.end()),
                                           ui_.conflictPolicy);
    });
    row->addWidget(originalPathButton_);
    policyPicker_ = new VaelElidingComboBox(Qt::ElideRight);
    policyPicker_->setMinimumWidth(132);
    // Three blank entries are created up front because refreshTopBar() sets their texts with
    // setItemText(), which needs existing items. Their positions stand for the policies, so the
    // array below and the one in refreshTopBar() must keep the same order.
    for (int i = 0; i < 3; ++i) policyPicker_->addItem(QString());
    connect(policyPicker_, &QComboBox::activated, this, [this](int index) {
        static constexpr RestoreConflictPolicy policies[] = {
            RestoreConflictPolicy::keepBoth, RestoreConflictPolicy::overwrite, RestoreConflictPolicy::skipExisting};
        if (index >= 0 && index < 3) ui_.conflictPolicy = policies[index];
    });
    row->addWidget(policyPicker_);
    restoreButton_ = new VaelButton(QString(), VaelPrimaryButtonStyle{});
    connect(restoreButton_, &QAbstractButton::clicked, this, [this] {
        const BackupPlan* plan = viewModel_.selectedPlan();
        const SnapshotSummary* snapshot = viewModel_.selectedSnapshot();
        if (!plan || !snapshot) return;
        // selectedPlan() returns a pointer to a plan that isn't held here. The copy stays valid
        // through the call even if the view model changes its plans meanwhile.
        const BackupPlan planCopy = *plan;
        viewModel_.restoreSnapshot(snapshot->id, planCopy, restoreSelection(ui_), ui_.conflictPolicy);
    });
    row->addWidget(restoreButton_);
    root->addWidget(bar);
}

// Sets a minimum width that fits the longest of the titles, so that changing the title among them
// doesn't resize the button. With a size hint of 120, a current text 80 wide and a widest title of
// 100, the button needs 40 around its text and gets a minimum of 140. The current text has to be
// set before the call, because the surrounding room is measured from it.
void timetravel::keepWidestTitleWidth(VaelButton& button, const std::vector<std::string>& titles) {
    int widest = 0;
    for (const std::string& title : titles) widest = std::max(widest, button.fontMetrics().horizontalAdvance(q(title)));
    // The button's own room around its text, measured on the title it shows now.
    button.setMinimumWidth(button.sizeHint().width() - button.fontMetrics().horizontalAdvance(button.text()) + widest);
}

// Makes the frame of a timeline column: fixed width, a header with title and reload button, and
// the layout to which the caller adds its content. The title is blank and the reload button isn't
// connected; both are left to the caller. The pane has no parent yet, so the caller must place it
// in a layout.
timetravel::TimelinePane timetravel::timelinePane() {
    TimelinePane made{};
    made.pane = new QWidget;
    made.pane->setFixedWidth(292);
    made.column = new QVBoxLayout(made.pane);
    made.column->setContentsMargins(16, 16, 16, 16);
    made.column->setSpacing(10);
    auto* header = new QHBoxLayout;
    made.title = plainLabel("color: white; font-weight: bold; font-size: 14px;");
    header->addWidget(made.title);
    header->addStretch(1);
    made.reload = new VaelButton(QString(), VaelGlassButtonStyle{false});
    made.reload->setSymbol(VaelSymbol::arrowClockwise);
    header->addWidget(made.reload);
    made.column->addLayout(header);
    return made;
}

// Fills the pane with four stacked pages. refreshTimeline() selects one by the numeric value of
// TimelineContent, so the order in which they are added is the mapping: 0 loading, 1 error, 2 the
// cards, 3 the empty text. A new page has to fit both.
QWidget* TimeTravelRestoreView::buildTimeline() {
    const TimelinePane made = timelinePane();
    QWidget* pane = made.pane;
    QVBoxLayout* column = made.column;
    timelineTitle_ = made.title;
    reloadButton_ = made.reload;
    connect(reloadButton_, &QAbstractButton::clicked, this, [this] {
        // A copy is passed because loading may change the view model's own plan objects while the
        // call still reads its argument. Without a selected plan the button does nothing.
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.loadSnapshotsForPlan(BackupPlan(*plan));
    });

    timelineStates_ = new QStackedWidget;
    timelineProgress_ = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator, as no progress figure is available
    // here.
    timelineProgress_->setRange(0, 0);
    timelineProgress_->setTextVisible(false);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(timelineProgress_);
    loadingLayout->addStretch(1);
    timelineStates_->addWidget(loading);

    auto* error = new QWidget;
    auto* errorLayout = new QVBoxLayout(error);
    errorLayout->setContentsMargins(0, 12, 0, 0);
    errorLayout->setSpacing(8);
    auto* warning = new QLabel;
    warning->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 18, qc(VaelGlassTokens::warning)));
    errorLayout->addWidget(warning);
    timelineError_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    timelineError_->setWordWrap(true);
    errorLayout->addWidget(timelineError_);
    errorLayout->addStretch(1);
    timelineStates_->addWidget(error);

    timelineScroll_ = new QScrollArea;
    timelineScroll_->setWidgetResizable(true);
    timelineScroll_->setFrameShape(QFrame::NoFrame);
    // A permanent scroll bar keeps the width left for the cards the same whether or not the list
    // is longer than the pane.
    timelineScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    timelineScroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    rowsLayout->addStretch(1);
    // The function tells the row holder which widget of a card belongs in the layout.
    // showTimelineRows() and the accessors dereference timelineRows_ without a check, so it has to
    // be set here, before the first refresh.
    timelineRows_.emplace(VaelRowPlacement(rowsLayout), [](const TimelineCard& row) -> QWidget* { return row.card; });
    timelineScroll_->setWidget(rows);
    timelineStates_->addWidget(timelineScroll_);

    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(0, 12, 0, 0);
    timelineEmpty_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    timelineEmpty_->setWordWrap(true);
    emptyLayout->addWidget(timelineEmpty_);
    emptyLayout->addStretch(1);
    timelineStates_->addWidget(empty);
    column->addWidget(timelineStates_, 1);
    return pane;
}

// Builds two stacked levels that are selected by number. In explorerStates_, page 0 is the empty
// message and page 1 the content; in modeContent_, the pages follow the numeric values of
// TimeTravelExplorerMode: files, diff, search. Adding or moving a page changes what those numbers
// show.
QWidget* TimeTravelRestoreView::buildExplorer() {
    explorerStates_ = new QStackedWidget;
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch(1);
    auto* clock = new QLabel;
    clock->setAlignment(Qt::AlignCenter);
    clock->setPixmap(symbolPixmap("clock.arrow.circlepath", 38, qc(VaelGlassTokens::textMuted)));
    emptyLayout->addWidget(clock);
    explorerEmpty_ = plainLabel(QString("color: %1;").arg(css(VaelGlassTokens::textSecondary)));
    explorerEmpty_->setAlignment(Qt::AlignCenter);
    explorerEmpty_->setWordWrap(true);
    emptyLayout->addWidget(explorerEmpty_);
    emptyLayout->addStretch(1);
    explorerStates_->addWidget(empty);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(12);
    searchField_ = new QLineEdit;
    // textEdited is emitted for typing but not for setText(), so the text that refreshExplorer()
    // writes into the field doesn't come back here as a new query.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        ui_.searchQuery = text.toStdString();
        // In Files mode the query filters the listed folder only; switching to the search mode
        // starts the cross-snapshot search for it.
        if (ui_.explorerMode == TimeTravelExplorerMode::globalSearch) scheduleSearch();
        // Lists the folder again under the new query in Files mode. In the other modes it mainly
        // brings the widgets in line with ui_.
        refreshExplorer();
    });
    searchRow->addWidget(searchField_, 1);
    sizeLine_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    searchRow->addWidget(sizeLine_);
    column->addLayout(searchRow);
    modeContent_ = new QStackedWidget;
    column->addWidget(modeContent_, 1);

    // Files.
    auto* files = new QWidget;
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(8);
    // The crumbs sit in a scroll area without visible bars and of fixed height, so a deep path
    // can't widen the explorer or make the row taller.
    auto* crumbScroll = new QScrollArea;
    crumbScroll->setFrameShape(QFrame::NoFrame);
    crumbScroll->setWidgetResizable(true);
    crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    crumbScroll->setFixedHeight(34);
    crumbScroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* crumbs = new QWidget;
    auto* crumbRow = new QHBoxLayout(crumbs);
    crumbRow->setContentsMargins(0, 0, 0, 0);
    crumbRow->setSpacing(4);
    crumbRow->addStretch(1);
    crumbs_.emplace(VaelRowPlacement(crumbRow), [](const Crumb& crumb) { return crumb.crumb; });
    crumbScroll->setWidget(crumbs);
    filesLayout->addWidget(crumbScroll);
    // Page 0 is the status text, shown while the manifest is loading or has failed, and page 1 the
    // file list; refreshFiles() switches between them by number.
    fileStates_ = new QStackedWidget;
    manifestStatus_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    manifestStatus_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    manifestStatus_->setWordWrap(true);
    fileStates_->addWidget(manifestStatus_);
    fileList_ = new TimeTravelRowList(fileRowHeight, 4);
    // Set once, because the callback looks the row up in the current listing each time it is asked
    // and so stays right after the folder changes.
    fileList_->setToolTips(
        [this](int row, const QPoint& inRow, const QSize& size) { return fileRowToolTip(row, inRow, size); });
    fileStates_->addWidget(fileList_);
    filesLayout->addWidget(fileStates_, 1);
    modeContent_->addWidget(files);

    // Diff.
    auto* diff = new QWidget;
    auto* diffLayout = new QVBoxLayout(diff);
    diffLayout->setContentsMargins(0, 0, 0, 0);
    diffLayout->setSpacing(10);
    auto* diffHeader = new QHBoxLayout;
    diffHeader->setSpacing(12);
    const VaelColor pillColors[] = {VaelGlassTokens::success, VaelGlassTokens::warning, VaelGlassTokens::danger,
                                    VaelGlassTokens::textSecondary};
    // Four pills whose positions matter: refreshDiff() writes the texts from diffPills() into them
    // by index, so that function may return at most four, in the order of these colours.
    for (const VaelColor color : pillColors) {
        auto* pill =
            plainLabel(QString("color: %1; background: %2; font-weight: bold; font-size: 11px; padding: 4px 10px; "
                               "border-radius: 10px;")
                           .arg(css(color), qc(color, 0.16).name(QColor::HexArgb)));
        diffHeader->addWidget(pill);
        diffPills_.push_back(pill);
    }
    diffHeader->addStretch(1);
    // Snapshot ids differ at their end, so a narrow picker cuts them in the middle.
    diffBasePicker_ = new VaelElidingComboBox(Qt::ElideMiddle);
    diffBasePicker_->setFixedWidth(240);
    connect(diffBasePicker_, &QComboBox::activated, this, [this](int index) {
        // Changes made while refresh() is writing the widgets are not choices by the user, and an
        // index below zero has no entry to read.
        if (refreshing_ || index < 0) return;
        viewModel_.setDiffBaseSnapshotID(
            diffBaseFromPickerValue(diffBasePicker_->itemData(index).toString().toStdString()));
    });
    diffHeader->addWidget(diffBasePicker_);
    diffLayout->addLayout(diffHeader);
    diffNoDifferences_ =
        plainLabel(QString("color: %1; font-size: 11px; padding-top: 12px;").arg(css(VaelGlassTokens::textSecondary)));
    diffLayout->addWidget(diffNoDifferences_);
    diffList_ = new TimeTravelRowList(restoreDiffRowHeight, 4);
    diffLayout->addWidget(diffList_, 1);
    modeContent_->addWidget(diff);

    // Search across snapshots.
    auto* search = new QWidget;
    auto* searchLayout = new QVBoxLayout(search);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(10);
    auto* searchHeader = new QHBoxLayout;
    searchHeader->setSpacing(12);
    deletedOnly_ = new QCheckBox;
    // Unlike activated, toggled is also emitted when code calls setChecked(), as refreshSearch()
    // does. The refreshing_ flag keeps such a change from starting a search.
    connect(deletedOnly_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_) return;
        ui_.globalDeletedOnly = on;
        scheduleSearch();
    });
    searchHeader->addWidget(deletedOnly_);
    searchHeader->addStretch(1);
    searchCount_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    searchHeader->addWidget(searchCount_);
    searchLayout->addLayout(searchHeader);
    searchNoMatch_ =
        plainLabel(QString("color: %1; font-size: 11px; padding-top: 12px;").arg(css(VaelGlassTokens::textSecondary)));
    searchNoMatch_->setWordWrap(true);
    searchLayout->addWidget(searchNoMatch_);
    searchList_ = new TimeTravelRowList(searchRowHeight, 5);
    searchLayout->addWidget(searchList_, 1);
    modeContent_->addWidget(search);

    explorerStates_->addWidget(content);
    return explorerStates_;
}

// Brings the whole screen in line with the view model and ui_. While it runs, refreshing_ tells
// the checkbox and diff picker handlers that a change comes from this code and not from the user;
// it doesn't keep refresh() itself from being entered again.
void TimeTravelRestoreView::refresh() {
    refreshing_ = true;
    refreshTopBar();
    const BackupPlan* plan = viewModel_.selectedPlan();
    const bool mirror = plan && plan->backupMode == BackupPlanMode::mirrorCloneSafetyNet;
    bodyStates_->setCurrentWidget(mirror ? static_cast<QWidget*>(safetyNet_) : bodyStates_->widget(0));
    // The modes browse snapshots, which the mirror page doesn't show. For a mirror plan the
    // timeline and explorer aren't updated either; they catch up on the next refresh with a plan
    // of another kind.
    for (VaelButton* button : modeButtons_) button->setVisible(!mirror);
    if (mirror) {
        safetyNet_->refresh();
    } else {
        refreshTimeline();
        refreshExplorer();
    }
    refreshing_ = false;
}

// Also called from refreshExplorer(), because ticks change the titles of the restore buttons
// without a full refresh().
void TimeTravelRestoreView::refreshTopBar() {
    const VaelLanguage language = viewModel_.language();
    const auto& plans = viewModel_.plans();
    // The entries are compared with the plans first and rebuilt only on a difference in number, id
    // or shown name, so an unrelated refresh doesn't clear a picker the user may have open. Equal
    // counts are established first, which keeps plans[i] within range in the loop.
    bool same = planPicker_->count() == int(plans.size());
    for (int i = 0; same && i < planPicker_->count(); ++i)
        same = planPicker_->itemData(i).toString() == q(plans[i].id.string()) &&
               planPicker_->itemText(i) == q(viewModel_.planNameAsShown(plans[i]));
    if (!same) {
        planPicker_->clear();
        for (const BackupPlan& plan : plans) planPicker_->addItem(q(viewModel_.planNameAsShown(plan)), q(plan.id.string()));
    }
    const BackupPlan* selected = viewModel_.selectedPlan();
    // An index of -1 leaves the picker without a selection, both when no plan is selected and when
    // findData() doesn't find its id.
    planPicker_->setCurrentIndex(selected ? planPicker_->findData(q(selected->id.string())) : -1);
    for (std::size_t i = 0; i < modeButtons_.size(); ++i) {
        modeButtons_[i]->setText(q(label(allTimeTravelExplorerModes[i], language)));
        modeButtons_[i]->setButtonStyle(VaelGlassButtonStyle{allTimeTravelExplorerModes[i] == ui_.explorerMode});
    }
    static constexpr RestoreConflictPolicy policies[] = {
        RestoreConflictPolicy::keepBoth, RestoreConflictPolicy::overwrite, RestoreConflictPolicy::skipExisting};
    for (int i = 0; i < 3; ++i) {
        policyPicker_->setItemText(i, q(label(policies[i], language)));
        if (policies[i] == ui_.conflictPolicy) policyPicker_->setCurrentIndex(i);
    }
    // The bar's controls keep their places whatever is ticked: "Original Path" appears left of
    // them, and the restore button is as wide as its widest title, so a tick never slides another
    // control under the pointer.
    const bool canRestore = selected && viewModel_.selectedSnapshot();
    const std::optional<std::string> original = originalPathButtonTitle(ui_, language);
    originalPathButton_->setVisible(canRestore && original && actions_.restoreToOriginalLocation);
    if (original) originalPathButton_->setText(q(*original));
    restoreButton_->setVisible(canRestore);
    restoreButton_->setText(q(restoreButtonTitle(ui_, language)));
    // The width depends on the font and the translated titles, so it is measured again only when
    // the language changes. This has to come after setText() above, since keepWidestTitleWidth()
    // measures the title now shown. The titles for 0 and 999 serve as the samples; because they
    // set a minimum, a longer title can still make the button wider.
    if (restoreWidthLanguage_ != language) {
        restoreWidthLanguage_ = language;
        timetravel::keepWidestTitleWidth(*restoreButton_,
                                         {restoreButtonTitle(0, language), restoreButtonTitle(999, language)});
    }
}

// The title and the texts of all pages are written whichever page is shown, so a page that appears
// later never carries text from before. An absent load error clears the error label.
void TimeTravelRestoreView::refreshTimeline() {
    const VaelLanguage language = viewModel_.language();
    const auto& snapshots = viewModel_.snapshots();
    timelineTitle_->setText(q(vael::timelineTitle(snapshots.size(), language)));
    const TimelineContent content =
        timelineContent(viewModel_.isLoadingSnapshots(), viewModel_.snapshotLoadError(), snapshots.size());
    timelineStates_->setCurrentIndex(int(content));
    timelineError_->setText(q(viewModel_.snapshotLoadError().value_or("")));
    timelineEmpty_->setText(q(timelineEmptyText(language, viewModel_.selectedPlan())));
    showTimelineRows();
}

// Draws the cards again only when something in the key has changed, so frequent view model
// notifications don't touch them. With language value 0, a plan, snapshot s2 selected and s2
// pinned with the note keep, the key is 0Ps2|s1-|s2+keep|. A displayed value that can change for
// an existing snapshot has to be part of the key, or its card goes on showing the old one.
void TimeTravelRestoreView::showTimelineRows() {
    const VaelLanguage language = viewModel_.language();
    const auto& snapshots = viewModel_.snapshots();
    const SnapshotSummary* selected = viewModel_.selectedSnapshot();
    const BackupPlan* plan = viewModel_.selectedPlan();
    std::string key = std::to_string(int(language)) + (plan ? "P" : "-") + (selected ? selected->id : "") + "|";
    for (const SnapshotSummary& s : snapshots) key += s.id + (s.isPinned ? "+" : "-") + s.note + "|";
    if (key == timelineKey_) return;
    timelineKey_ = key;

    // The row holder works on positions, and each card is keyed by its snapshot's id. The second
    // function builds a card for an id and the third fills it for a position, so whatever can
    // differ from one refresh to the next belongs in the third.
    std::vector<std::size_t> indices(snapshots.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    timelineRows_->show(
        indices, [&](std::size_t index) { return snapshots[index].id; },
        [&](std::size_t index) { return makeTimelineCard(snapshots[index].id); },
        [&](TimelineCard& card, std::size_t index) {
            const SnapshotSummary& s = snapshots[index];
            // timelineRow() takes a manifest while the timeline holds summaries, so a manifest is
            // filled with just the figures a card needs. The remaining fields keep their defaults;
            // a card that shows more must have them copied here too.
            BackupSnapshotManifest figures;
            figures.id = s.id;
            figures.createdAt = s.createdAt;
            figures.isPinned = s.isPinned;
            figures.encryptionEnabled = s.encryptionEnabled;
            figures.note = s.note;
            figures.totalFileCount = s.totalFileCount;
            figures.newlyStoredBytes = s.newlyStoredBytes;
            const TimelineRow row = timelineRow(figures, language);
            card.isSelected = selected && selected->id == s.id;
            card.card->setStyleSheet(
                QString("QFrame#timelineRow { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(css(card.isSelected ? VaelGlassTokens::surface2 : VaelGlassTokens::surface1),
                         card.isSelected ? accent().name(QColor::HexArgb) : css(VaelGlassTokens::borderSubtle)));
            // eventFilter() reads this property to learn which snapshot was clicked. It is written
            // with every fill because a card's position moves when snapshots are added or removed.
            card.card->setProperty("snapshotIndex", int(index));
            card.time->setText(q(row.createdAt));
            card.pin->setVisible(row.showsPin);
            card.lock->setVisible(row.showsLock);
            card.id->setText(q(row.id));
            card.note->setVisible(row.note.has_value());
            card.note->setText(q(row.note.value_or("")));
            card.fileCount->setText(q(row.fileCount));
            card.addedSize->setText(q(row.addedSize));
            // The button strip appears on the selected card alone, and only if a plan is there to
            // act on and at least one of the two callbacks is set.
            card.actions->setVisible(card.isSelected && plan &&
                                     (actions_.togglePinSnapshot || actions_.deleteSingleSnapshot));
            const TimelineActions acts = timelineActions(s.isPinned, language);
            // makeTimelineCard() creates each button only when its callback is set, so either
            // pointer can be null here.
            if (card.pinButton) {
                card.pinButton->setText(q(acts.pinTitle));
                card.pinButton->setSymbol(vaelSymbolNamed(acts.pinSymbolName));
            }
            if (card.deleteButton) {
                card.deleteButton->setToolTip(q(acts.deleteHelp));
                card.deleteButton->setSymbolTint(vaelQColor(acts.deleteTint));
            }
        });
}

// Builds a card's widgets and connections but writes no snapshot values; showTimelineRows() fills
// those in. Whether the pin and delete buttons exist is decided here from actions_, so a callback
// set later doesn't give an existing card its button.
TimeTravelRestoreView::TimelineCard TimeTravelRestoreView::makeTimelineCard(const std::string& snapshotID) {
    TimelineCard c{};
    c.card = new QFrame;
    // The name is used twice: the style sheet in showTimelineRows() selects the frame by it, and
    // eventFilter() recognises a card by it.
    c.card->setObjectName("timelineRow");
    c.card->setCursor(Qt::PointingHandCursor);
    auto* lines = new QVBoxLayout(c.card);
    lines->setContentsMargins(10, 10, 10, 10);
    lines->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    c.time = plainLabel("color: white; font-weight: 600; font-size: 12.5px; background: transparent; border: none;");
    first->addWidget(c.time);
    first->addStretch(1);
    c.pin = new QLabel;
    c.pin->setObjectName("pinSymbol");
    c.pin->setStyleSheet("border: none; background: transparent;");
    c.pin->setPixmap(symbolPixmap("pin.fill", 11, qc(VaelGlassTokens::warning)));
    first->addWidget(c.pin);
    c.lock = new QLabel;
    c.lock->setObjectName("lockSymbol");
    c.lock->setStyleSheet("border: none; background: transparent;");
    c.lock->setPixmap(symbolPixmap("lock.fill", 11, accent()));
    first->addWidget(c.lock);
    lines->addLayout(first);
    c.id = plainLabel(
        QString("color: %1; font-family: monospace; font-size: 10.5px; background: transparent; border: none;")
            .arg(css(VaelGlassTokens::textMuted)));
    lines->addWidget(c.id);
    c.note = plainLabel(QString("color: %1; font-size: 10px; background: transparent; border: none;")
                            .arg(css(VaelGlassTokens::warning)));
    lines->addWidget(c.note);
    auto* figuresRow = new QHBoxLayout;
    c.fileCount = plainLabel(QString("color: %1; font-size: 10px; background: transparent; border: none;")
                                 .arg(css(VaelGlassTokens::textSecondary)));
    figuresRow->addWidget(c.fileCount);
    figuresRow->addStretch(1);
    c.addedSize = plainLabel(QString("color: %1; font-size: 10px; background: transparent; border: none;")
                                 .arg(css(VaelGlassTokens::success)));
    figuresRow->addWidget(c.addedSize);
    lines->addLayout(figuresRow);

    c.actions = new QWidget;
    auto* actionRow = new QHBoxLayout(c.actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    // The plan is the one selected when the button is pressed: the cards list its snapshots.
    const auto withPlan = [this](const std::function<void(const BackupPlan&)>& act) {
        // Without a selected plan the action is skipped. The temporary copy lasts until act()
        // returns, so the plan stays readable even if the action makes the view model replace its
        // own.
        if (const BackupPlan* plan = viewModel_.selectedPlan()) act(BackupPlan(*plan));
    };
    if (actions_.togglePinSnapshot) {
        c.pinButton = new VaelButton(QString(), VaelGlassButtonStyle{false});
        // snapshotID is captured by value: the parameter is a reference that may be gone long
        // before the click. withPlan is a local and is copied into the handler for the same
        // reason.
        connect(c.pinButton, &QAbstractButton::clicked, this, [this, withPlan, snapshotID] {
            withPlan([&](const BackupPlan& plan) { actions_.togglePinSnapshot(snapshotID, plan); });
        });
        actionRow->addWidget(c.pinButton);
    }
    actionRow->addStretch(1);
    if (actions_.deleteSingleSnapshot) {
        c.deleteButton = new VaelButton(QString(), VaelGlassButtonStyle{false});
        c.deleteButton->setSymbol(VaelSymbol::trash);
        connect(c.deleteButton, &QAbstractButton::clicked, this, [this, withPlan, snapshotID] {
            withPlan([&](const BackupPlan& plan) { actions_.deleteSingleSnapshot(snapshotID, plan); });
        });
        actionRow->addWidget(c.deleteButton);
    }
    lines->addWidget(c.actions);
    // Labels don't handle mouse events, so a release on them passes up to the card and its filter.
    // The pin and delete buttons take their own clicks, which therefore don't select the card as
    // well.
    c.card->installEventFilter(this);
    return c;
}

std::vector<QWidget*> TimeTravelRestoreView::timelineRows() const {
    std::vector<QWidget*> cards;
    for (const TimelineCard& card : timelineRows_->rows()) cards.push_back(card.card);
    return cards;
}

// Finds the button on the selected card. isVisibleTo() asks whether the strip would show if the
// card did, so the answer doesn't depend on the window being on screen. The result is null when no
// card qualifies, and also when the pin callback wasn't set as the card was built.
VaelButton* TimeTravelRestoreView::pinButton() const {
    for (const TimelineCard& card : timelineRows_->rows())
        if (card.isSelected && card.actions->isVisibleTo(card.card)) return card.pinButton;
    return nullptr;
}

VaelButton* TimeTravelRestoreView::deleteButton() const {
    for (const TimelineCard& card : timelineRows_->rows())
        if (card.isSelected && card.actions->isVisibleTo(card.card)) return card.deleteButton;
    return nullptr;
}

std::vector<VaelButton*> TimeTravelRestoreView::breadcrumbButtons() const {
    std::vector<VaelButton*> buttons;
    for (const Crumb& crumb : crumbs_->rows()) buttons.push_back(crumb.button);
    return buttons;
}

// The index comes from a card's property and may be out of date if the list has shrunk since; such
// a click is ignored.
void TimeTravelRestoreView::chooseTimelineRow(std::size_t index) {
    if (index < viewModel_.snapshots().size()) chooseSnapshot(viewModel_.snapshots()[index].id);
}

void TimeTravelRestoreView::chooseSnapshot(const std::string& snapshotID) {
    ui_.resetBrowsing();
    // chooseTimelineRow() passes a reference into the view model's own snapshot list. The copy
    // keeps the id intact if selecting the snapshot changes that list.
    const std::string id = snapshotID;
    viewModel_.selectSnapshot(id);
    refresh();
}

// Finds the plan by the id stored with the entry and not by its position, as the list may have
// changed since the picker was filled.
void TimeTravelRestoreView::choosePlan(int index) {
    if (index < 0) return;
    const std::string id = planPicker_->itemData(index).toString().toStdString();
    for (const BackupPlan& plan : viewModel_.plans()) {
        if (plan.id.string() != id) continue;
        ui_.resetBrowsing();
        // The plan is copied before selectPlan(), and the loop is left right after it, because the
        // call may change the very list being walked.
        const BackupPlan chosen = plan;
        viewModel_.selectPlan(chosen);
        refresh();
        return;
    }
}

// Entering the search mode schedules a search only if the query or the deleted-only choice differs
// from the last one searched. Going to another mode and back with the same query keeps the hits,
// while a query typed in Files mode is searched on arrival.
void TimeTravelRestoreView::setMode(TimeTravelExplorerMode mode) {
    ui_.explorerMode = mode;
    if (mode == TimeTravelExplorerMode::globalSearch &&
        (!searchedFor_ || *searchedFor_ != std::make_pair(ui_.searchQuery, ui_.globalDeletedOnly)))
        scheduleSearch();
    refresh();
}

// Starting a running timer begins its interval again, so several quick edits end in one search
// after the last of them. searchedFor_ changes when the timer fires, not here.
void TimeTravelRestoreView::scheduleSearch() { searchTimer_->start(); }

// Refreshes the right-hand side alone. Ticks, crumbs and typing call it directly, since they
// change ui_ but not the timeline.
void TimeTravelRestoreView::refreshExplorer() {
    const VaelLanguage language = viewModel_.language();
    explorerEmpty_->setText(q(explorerEmptyText(language)));
    const SnapshotSummary* snapshot = viewModel_.selectedSnapshot();
    explorerStates_->setCurrentIndex(snapshot ? 1 : 0);
    // Must come before the return below: the restore buttons also have to be hidden when no
    // snapshot is selected, and a tick reaches the top bar only through this call.
    refreshTopBar();
    if (!snapshot) return;
    searchField_->setPlaceholderText(q(searchFieldPlaceholder(ui_.explorerMode, language)));
    // setText() moves the cursor to the end and drops the undo history, so the field is written
    // only if it differs from the query, which it doesn't while the user is typing.
    if (searchField_->text().toStdString() != ui_.searchQuery) searchField_->setText(q(ui_.searchQuery));
    sizeLine_->setText(q(snapshotSizeLine(snapshot->totalLogicalBytes, snapshot->dedupSavingsPercent, language,
                                          snapshot->apfsSnapshotName)));
    modeContent_->setCurrentIndex(int(ui_.explorerMode));
    // All three pages are updated whichever is visible, so switching modes shows current content.
    // Each leaves its rows alone when its data hasn't changed.
    refreshFiles();
    refreshDiff();
    refreshSearch();
}

void TimeTravelRestoreView::showBreadcrumbs() {
    const VaelLanguage language = viewModel_.language();
    const std::string key = std::to_string(int(language)) + "|" + ui_.currentFolderPrefix;
    // The crumbs depend on nothing but the language and the folder, so ticks and typing stop here.
    if (key == crumbKey_) return;
    crumbKey_ = key;
    // The root, then one crumb per folder on the way down, each named by the folder it opens.
    const std::vector<std::string> components = breadcrumbComponents(ui_.currentFolderPrefix);
    // One level more than there are components, because level 0 is the root. Two folders give
    // levels 0, 1 and 2, where level 2 opens the folder named by component 1.
    std::vector<std::size_t> levels(components.size() + 1);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = i;
    const auto prefixOf = [&](std::size_t level) {
        return level == 0 ? std::string() : breadcrumbPrefix(components, level - 1);
    };
    crumbs_->show(
        levels, [&](std::size_t level) { return prefixOf(level); },
        [&](std::size_t level) {
            Crumb crumb{new QWidget, new VaelButton(QString(), VaelGlassButtonStyle{false})};
            auto* row = new QHBoxLayout(crumb.crumb);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            if (level == 0) {
                crumb.button->setSymbol(VaelSymbol::folder);
            } else {
                auto* chevron = new QLabel;
                chevron->setPixmap(symbolPixmap("chevron.right", 10, qc(VaelGlassTokens::textMuted)));
                row->addWidget(chevron);
            }
            row->addWidget(crumb.button);
            // The prefix is worked out now and stored in the handler, because prefixOf and the
            // components it refers to are locals that no longer exist when the crumb is clicked.
            connect(crumb.button, &QAbstractButton::clicked, this, [this, prefix = prefixOf(level)] {
                ui_.currentFolderPrefix = prefix;
                refreshExplorer();
            });
            return crumb;
        },
        [&](Crumb& crumb, std::size_t level) {
            crumb.button->setText(q(level == 0 ? breadcrumbRootTitle(language) : components[level - 1]));
            // The highlighted crumb is the last one, the folder now open. At the root there are no
            // components, so level 0 matches and the root itself is highlighted.
            crumb.button->setButtonStyle(VaelGlassButtonStyle{level == components.size()});
        });
}

// Translates a list row into a file record. Folders take the first rows: with three folders, row 5
// is the entry at position 2 of fileIndices. Folder rows, rows past the end and a missing manifest
// give null, which callers must check. The pointer leads into listedManifest_ and is good only
// until refreshFiles() replaces or resets it.
const BackupFileRecord* TimeTravelRestoreView::fileRecordAt(int row) const {
    const int folders = int(listing_.folderPaths.size());
    if (row < folders || !listedManifest_) return nullptr;
    const std::size_t index = std::size_t(row - folders);
    if (index >= listing_.fileIndices.size()) return nullptr;
    return &listedManifest_->files[listing_.fileIndices[index]];
}

void TimeTravelRestoreView::refreshFiles() {
    // The crumbs come first, so the path follows a click even while the manifest is still loading.
    showBreadcrumbs();
    const auto& manifest = viewModel_.selectedSnapshotManifest();
    if (!manifest) {
        fileStates_->setCurrentIndex(0);
        manifestStatus_->setText(
            q(viewModel_.selectedManifestError().value_or(vaelText("Loading…", "Yükleniyor…", viewModel_.language()))));
        // Forgetting the manifest makes fileRecordAt() return null for late paints and clicks, and
        // makes the next manifest be listed afresh even with the same folder and query.
        listedManifest_.reset();
        return;
    }
    fileStates_->setCurrentIndex(1);
    // With the same manifest, folder and query the rows stay the same. What may have changed are
    // ticks or the language, which painting reads anew, so a repaint is enough.
    if (manifest == listedManifest_ && listedPrefix_ == ui_.currentFolderPrefix && listedQuery_ == ui_.searchQuery) {
        fileList_->repaintRows();
        return;
    }
    // The manifest, folder and query are stored together with the listing built from them.
    // listing_ holds indices into this manifest's files, so replacing one without the other would
    // point rows at the wrong records.
    listedManifest_ = manifest;
    listedPrefix_ = ui_.currentFolderPrefix;
    listedQuery_ = ui_.searchQuery;
    listing_ = listingCache_.listing(*manifest, listedPrefix_, listedQuery_);
    const int count = int(listing_.folderPaths.size() + listing_.fileIndices.size());
    fileList_->setRows(
        count, [this](int row, QPainter& p, const QRect& rect) { paintFileRow(row, p, rect); },
        [this](int row, const QPoint& inRow, const QSize& size) { clickFileRowAt(row, inRow, size); });
}

void TimeTravelRestoreView::paintFileRow(int row, QPainter& p, const QRect& rect) const {
    const int folders = int(listing_.folderPaths.size());
    const QRect box(rect.left(), rect.top(), rect.width(), fileRowHeight);
    const auto checkbox = [&](const QRect& region, const std::string& path) {
        // The mark shows whether this exact path is in selectedPaths; lying inside a ticked folder
        // isn't looked at here.
        const bool on = ui_.selectedPaths.contains(path);
        drawSymbol(p, on ? "checkmark.square.fill" : "square", region.adjusted(3, 7, -3, -7),
                   on ? accent() : qc(VaelGlassTokens::textMuted));
    };
    if (row < folders) {
        const std::string& path = listing_.folderPaths[std::size_t(row)];
        fillRounded(p, box, 7, qc(VaelGlassTokens::surface1, 0.8));
        const FileRowRegions r = fileRowRegions(box.size(), false);
        checkbox(r.checkbox.translated(box.topLeft()), path);
        drawSymbol(p, "folder.fill", r.symbol.translated(box.topLeft()).adjusted(0, 7, 0, -7), accent());
        // Keeps the part after the last slash: docs/photos shows photos, and a path without a
        // slash is shown whole. The path is expected not to end in a slash, as that would leave no
        // name.
        const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        drawText(p, r.name.translated(box.topLeft()), q(name), Qt::white, 12.5, true);
        drawSymbol(p, "chevron.right", QRect(box.right() - 22, box.top() + 10, 10, 10), qc(VaelGlassTokens::textMuted));
        return;
    }
    const BackupFileRecord* record = fileRecordAt(row);
    if (!record) return;
    const bool selected = ui_.selectedPaths.contains(record->relativePath);
    fillRounded(p, box, 7, qc(VaelGlassTokens::surface1, selected ? 1.0 : 0.65));
    // This has to match the test in clickFileRowAt(). With another answer there, fileRowRegions()
    // would place the columns differently for the click than for the drawing.
    const bool buttons = fileRowOffersHistoryAndPreview(*record, viewModel_.selectedPlan() != nullptr);
    const FileRowRegions r = fileRowRegions(box.size(), buttons);
    checkbox(r.checkbox.translated(box.topLeft()), record->relativePath);
    drawSymbol(p, record->kind == BackupEntryKind::symlink ? "link" : "doc.fill",
               r.symbol.translated(box.topLeft()).adjusted(0, 8, 0, -8), qc(VaelGlassTokens::textSecondary));
    drawText(p, r.name.translated(box.topLeft()), q(fileRowName(*record, ui_.searchQuery)), Qt::white, 12, false, true);
    if (buttons) {
        // The space for both symbols is reserved once the row offers them; each is drawn only if
        // its callback is set, so a missing one leaves a gap instead of shifting the other
        // columns.
        if (actions_.openFileVersionHistory)
            drawSymbol(p, "clock.arrow.2.circlepath", r.history.translated(box.topLeft()).adjusted(3, 8, -3, -8),
                       qc(VaelGlassTokens::warning));
        if (actions_.previewFile)
            drawSymbol(p, "eye", r.preview.translated(box.topLeft()).adjusted(3, 8, -3, -8), accent());
    }
    drawText(p, r.chunks.translated(box.topLeft()), q(chunkCountText(*record)), qc(VaelGlassTokens::textMuted), 10,
             false, false, Qt::AlignVCenter | Qt::AlignRight);
    drawText(p, r.size.translated(box.topLeft()), q(VaelByteFormatter::format(record->sizeBytes, viewModel_.language())),
             qc(VaelGlassTokens::textSecondary), 11, false, false, Qt::AlignVCenter | Qt::AlignRight);
}

// Turns a position within a row into the part that was clicked. Only the horizontal position
// counts: the regions are tested at a fixed y of 1, which lies inside their full row height. A
// click on a file's name, size or chunk count has no effect.
void TimeTravelRestoreView::clickFileRowAt(int row, const QPoint& inRow, const QSize& size) {
    const int folders = int(listing_.folderPaths.size());
    const BackupFileRecord* record = fileRecordAt(row);
    const bool buttons = record && fileRowOffersHistoryAndPreview(*record, viewModel_.selectedPlan() != nullptr);
    const FileRowRegions r = fileRowRegions(QSize(size.width(), fileRowHeight), buttons);
    // Everything left of the symbol counts as the checkbox, pixels 0 to 35, which makes the target
    // wider than the 22 pixel box and includes the margin beside it.
    if (inRow.x() < r.symbol.left()) return clickFileRow(row, FileRowPart::checkbox);
    if (row < folders) return clickFileRow(row, FileRowPart::open);
    if (buttons && r.history.contains(QPoint(inRow.x(), 1))) return clickFileRow(row, FileRowPart::history);
    if (buttons && r.preview.contains(QPoint(inRow.x(), 1))) return clickFileRow(row, FileRowPart::preview);
}

// Uses the same regions as painting and clicks. The empty result, meaning no tooltip, covers
// folders, files without the two buttons, buttons whose callback isn't set, and the rest of the
// row.
QString TimeTravelRestoreView::fileRowToolTip(int row, const QPoint& inRow, const QSize& size) const {
    const BackupFileRecord* record = fileRecordAt(row);
    if (!record || !fileRowOffersHistoryAndPreview(*record, viewModel_.selectedPlan() != nullptr)) return {};
    const FileRowRegions r = fileRowRegions(QSize(size.width(), fileRowHeight), true);
    const VaelLanguage language = viewModel_.language();
    if (actions_.openFileVersionHistory && r.history.contains(QPoint(inRow.x(), 1)))
        return q(vaelText("Version History", "Sürüm Geçmişi", language));
    if (actions_.previewFile && r.preview.contains(QPoint(inRow.x(), 1)))
        return q(vaelText("Preview", "Önizle", language));
    return {};
}

void TimeTravelRestoreView::clickFileRow(int row, FileRowPart part) {
    const int folders = int(listing_.folderPaths.size());
    if (row < 0) return;
    if (row < folders) {
        // Copied because changing the folder makes refreshExplorer() replace listing_, where the
        // original string lives.
        const std::string path = listing_.folderPaths[std::size_t(row)];
        if (part == FileRowPart::checkbox) ui_.toggleSelection(path);
        if (part == FileRowPart::open) ui_.currentFolderPrefix = path;
        refreshExplorer();
        return;
    }
    const BackupFileRecord* record = fileRecordAt(row);
    if (!record) return;
    const BackupPlan* plan = viewModel_.selectedPlan();
    switch (part) {
        case FileRowPart::checkbox:
            ui_.toggleSelection(record->relativePath);
            refreshExplorer();
            return;
        // Files can't be entered like folders, so an open request on a file row is dropped.
        case FileRowPart::open: return;
        case FileRowPart::history:
            // The row's offer is checked again here because a caller can name the part directly,
            // without the hit test in clickFileRowAt(). The plan is already known to exist, hence
            // the true. The handler receives copies, so it may change the view model while it
            // runs.
            if (plan && actions_.openFileVersionHistory && fileRowOffersHistoryAndPreview(*record, true))
                actions_.openFileVersionHistory(std::string(record->relativePath), BackupPlan(*plan));
            return;
        case FileRowPart::preview:
            if (plan && actions_.previewFile && fileRowOffersHistoryAndPreview(*record, true))
                actions_.previewFile(BackupFileRecord(*record), BackupPlan(*plan));
            return;
    }
}

void TimeTravelRestoreView::refreshDiff() {
    const VaelLanguage language = viewModel_.language();
    const SnapshotSummary* target = viewModel_.selectedSnapshot();
    std::vector<std::string> choices;
    // The selected snapshot is left out, since comparing it with itself would show nothing. If it
    // is the only one, there are no choices and the picker is hidden.
    for (const SnapshotSummary& s : viewModel_.snapshots())
        if (target && s.id != target->id) choices.push_back(s.id);
    const std::string value = diffBasePickerValue(viewModel_.diffBaseSnapshotID(), choices);
    diffBasePicker_->setVisible(!choices.empty());
    // Entry 0 is the automatic base and entry i + 1 holds choice i, so two choices mean three
    // entries. Comparing the text of entry 0 also catches a language change, which the ids
    // wouldn't reveal.
    bool same = diffBasePicker_->count() == int(choices.size() + 1) &&
                diffBasePicker_->itemText(0) == q(diffAutomaticBaseTitle(language));
    for (std::size_t i = 0; same && i < choices.size(); ++i)
        same = diffBasePicker_->itemData(int(i + 1)).toString() == q(choices[i]);
    if (!same) {
        diffBasePicker_->clear();
        diffBasePicker_->addItem(q(diffAutomaticBaseTitle(language)), QString());
        for (const std::string& id : choices) diffBasePicker_->addItem(q(id), q(id));
    }
    // If the chosen base is no longer among the entries, findData() gives -1 and the picker falls
    // back to entry 0, the automatic base.
    diffBasePicker_->setCurrentIndex(std::max(0, diffBasePicker_->findData(q(value))));
    diffBasePicker_->setToolTip(q(vaelText("Compare vs", "Karşılaştır", language)));

    const auto& diff = viewModel_.currentSnapshotDiff();
    for (QLabel* pill : diffPills_) pill->setVisible(diff.has_value());
    diffNoDifferences_->setVisible(diff && diff->items.empty());
    diffList_->setVisible(diff && !diff->items.empty());
    diffNoDifferences_->setText(q(diffNoDifferencesText(language)));
    // Dropping the old diff makes the paint, tooltip and click callbacks return early, as they all
    // check shownDiff_ first.
    if (!diff) {
        shownDiff_.reset();
        return;
    }
    const auto pills = vael::diffPills(*diff, language);
    for (std::size_t i = 0; i < pills.size(); ++i) diffPills_[i]->setText(q(pills[i].text));
    if (shownDiff_ == diff) return;
    // The callbacks index shownDiff_, not the view model's current diff, so it has to be set
    // before the rows and their count are derived from it.
    shownDiff_ = diff;
    diffList_->setRows(
        int(diff->items.size()),
        [this](int row, QPainter& p, const QRect& rect) {
            if (!shownDiff_ || row >= int(shownDiff_->items.size())) return;
            const DiffRow d = diffRow(shownDiff_->items[std::size_t(row)], viewModel_.language());
            const QRect box(rect.left(), rect.top(), rect.width(), restoreDiffRowHeight);
            fillRounded(p, box, 7, qc(VaelGlassTokens::surface1));
            const QRect badge(box.left() + 10, box.top() + 6, 20, 18);
            fillRounded(p, badge, 4, qc(d.badgeColor));
            drawText(p, badge, q(d.badge), Qt::black, 10, true, true, Qt::AlignCenter, Qt::ElideNone);
            const int sizeWidth = 210;
            // The 60 covers the badge and the gaps. In a row 600 wide the path starts at 39 and is
            // 330 wide, and the size text begins at 379, which leaves 10 pixels between them.
            drawText(p, QRect(badge.right() + 10, box.top(), box.width() - sizeWidth - 60, restoreDiffRowHeight),
                     q(d.relativePath), Qt::white, 12, false, true);
            if (d.sizeText)
                drawText(p, QRect(box.right() - 10 - sizeWidth, box.top(), sizeWidth, restoreDiffRowHeight),
                         q(*d.sizeText), qc(d.sizeColor), 10, false, false, Qt::AlignVCenter | Qt::AlignRight,
                         Qt::ElideNone);
        },
        [this](int row, const QPoint&, const QSize&) { clickDiffRow(row); });
    diffList_->setToolTips([this](int row, const QPoint&, const QSize&) {
        if (!shownDiff_ || row >= int(shownDiff_->items.size())) return QString();
        const DiffRow d = diffRow(shownDiff_->items[std::size_t(row)], viewModel_.language());
        std::string tip = d.detail.value_or("");
        // The hint is added only if a click would open the history, and starts on a new line only
        // when there is a detail above it.
        if (actions_.openFileVersionHistory)
            tip += (tip.empty() ? "" : "\n") + vaelText("Compare the file's versions line by line",
                                                         "Dosyanın sürümlerini satır satır karşılaştır",
                                                         viewModel_.language());
        return q(tip);
    });
}

void TimeTravelRestoreView::clickDiffRow(int row) {
    // The file's version history is where two of its versions are compared line by line.
    if (!shownDiff_ || row < 0 || row >= int(shownDiff_->items.size()) || !actions_.openFileVersionHistory) return;
    const BackupPlan* plan = viewModel_.selectedPlan();
    if (!plan) return;
    // Both arguments are copies, since the handler may lead to a refresh that replaces shownDiff_
    // or the view model's plan while it is still using them.
    actions_.openFileVersionHistory(std::string(shownDiff_->items[std::size_t(row)].relativePath), BackupPlan(*plan));
}

void TimeTravelRestoreView::refreshSearch() {
    const VaelLanguage language = viewModel_.language();
    deletedOnly_->setText(q(vaelText("Show Deleted Files Only (Missing from Latest)",
                                     "Yalnızca Silinmiş Dosyaları Göster (Son Görüntüde Yok)", language)));
    if (deletedOnly_->isChecked() != ui_.globalDeletedOnly) deletedOnly_->setChecked(ui_.globalDeletedOnly);
    // Another plan's snapshots, or a new list of this plan's, are searched again.
    if (ui_.explorerMode == TimeTravelExplorerMode::globalSearch && searchedFor_ &&
        searchedSnapshots_ != viewModel_.listedSnapshots() && !searchTimer_->isActive())
        scheduleSearch();
    // The first visit to the search mode starts a search. The check for a running timer matters
    // here as above: without it every refresh during the delay would start the interval again, and
    // steady notifications could hold the search back.
    if (ui_.explorerMode == TimeTravelExplorerMode::globalSearch && !searchedFor_ && !searchTimer_->isActive())
        scheduleSearch();
    const auto& search = viewModel_.snapshotSearch();
    std::vector<GlobalVaultSearchHit> hits = search ? search->hits : std::vector<GlobalVaultSearchHit>{};
    searchCount_->setText(q(searchResultCountText(hits.size(), viewModel_.snapshots().size(), language,
                                                  search && search->truncated)));
    // One label serves both cases: a failed search shows its error where the no-match text would
    // stand. It is visible only when there are no hits, and the list takes its place otherwise.
    searchNoMatch_->setText(q(search && search->error ? *search->error : searchNoMatchText(language)));
    searchNoMatch_->setVisible(hits.empty());
    searchList_->setVisible(!hits.empty());
    // Equal hits keep their rows, but these are repainted because the language or the selected
    // plan, on which the labels and buttons depend, may have changed.
    if (hits == hits_) {
        searchList_->repaintRows();
        return;
    }
    // hits_ must hold the new hits before setRows(), as the callbacks index it for every row
    // counted there.
    hits_ = std::move(hits);
    searchList_->setRows(
        int(hits_.size()),
        [this](int row, QPainter& p, const QRect& rect) {
            if (row >= int(hits_.size())) return;
            const GlobalVaultSearchHit& hit = hits_[std::size_t(row)];
            const VaelLanguage language = viewModel_.language();
            const QRect box(rect.left(), rect.top(), rect.width(), searchRowHeight);
            fillRounded(p, box, 8, qc(VaelGlassTokens::surface1));
            const PresenceBadge badge = presenceBadge(hit, language);
            QFont font = p.font();
            font.setPixelSize(10);
            font.setBold(true);
            const int badgeWidth = QFontMetrics(font).horizontalAdvance(q(badge.text)) + 12;
            const QRect badgeBox(box.left() + 10, box.center().y() - 8, badgeWidth, 16);
            fillRounded(p, badgeBox, 8, qc(badge.fill));
            drawText(p, badgeBox, q(badge.text), Qt::black, 9.5, true, true, Qt::AlignCenter, Qt::ElideNone);
            const int buttonsWidth = viewModel_.selectedPlan() ? 190 : 0;
            // The 40 covers the gaps around badge and text. In a row 700 wide with a badge of 60,
            // the text starts at 79 and is 410 wide, and the history button starts at 509, about
            // 20 pixels further on.
            const QRect textBox(badgeBox.right() + 10, box.top() + 4, box.width() - badgeWidth - 40 - buttonsWidth, 18);
            drawText(p, textBox, q(hit.relativePath), Qt::white, 12, false, true);
            // The second line lies 17 pixels below the first, from 21 to 39 in a row of 42, so the
            // two lines and the row height have to change together.
            drawText(p, textBox.translated(0, 17), q(searchInfoLine(hit, language)), qc(VaelGlassTokens::textMuted),
                     10);
            if (buttonsWidth) {
                // The buttons are only painted, not widgets, so clicks are matched by hand below.
                // The distances 190 and 94 from the right edge appear in both places and must stay
                // equal.
                const QRect history(box.right() - 190, box.top() + 8, 90, 26);
                const QRect restore(box.right() - 94, box.top() + 8, 84, 26);
                if (actions_.openFileVersionHistory) {
                    VaelGlassButtonStyle{false}.paint(p, history,
                                                      VaelButtonLabel{q(vaelText("History", "Geçmiş", language)),
                                                                      VaelSymbol::clockArrowCirclepath,
                                                                      Qt::LeftToRight,
                                                                      {},
                                                                      std::nullopt},
                                                      p.font(), 0);
                }
                VaelPrimaryButtonStyle{}.paint(p, restore,
                                               VaelButtonLabel{q(vaelText("Restore", "Geri Yükle", language)),
                                                               std::nullopt,
                                                               Qt::LeftToRight,
                                                               {},
                                                               std::nullopt},
                                               p.font(), 0);
            }
        },
        [this](int row, const QPoint& inRow, const QSize& size) {
            // Without a plan no buttons are painted, so the click is ignored. Otherwise, in a row
            // 700 wide, 606 and beyond restores and 510 to 605 opens the history; the strip right
            // of the restore button counts as part of it.
            if (!viewModel_.selectedPlan()) return;
            if (inRow.x() >= size.width() - 94) return clickSearchRow(row, SearchRowPart::restore);
            if (inRow.x() >= size.width() - 190) return clickSearchRow(row, SearchRowPart::history);
        });
}

void TimeTravelRestoreView::clickSearchRow(int row, SearchRowPart part) {
    if (row < 0 || row >= int(hits_.size())) return;
    const BackupPlan* plan = viewModel_.selectedPlan();
    if (!plan) return;
    // The hit and the plan are copied because the calls below can lead to a refresh that replaces
    // hits_ or the view model's plan before they return.
    const GlobalVaultSearchHit hit = hits_[std::size_t(row)];
    const BackupPlan planCopy = *plan;
    if (part == SearchRowPart::history) {
        if (actions_.openFileVersionHistory) actions_.openFileVersionHistory(hit.relativePath, planCopy);
        return;
    }
    // Restores this one path from the snapshot the hit names as its latest, whatever is ticked or
    // selected on the screen. If that snapshot is no longer in the list, nothing is restored. The
    // loop ends right after the call, which may change the list it walks.
    for (const SnapshotSummary& s : viewModel_.snapshots()) {
        if (s.id != hit.latestSnapshotID) continue;
        viewModel_.restoreSnapshot(s.id, planCopy, std::vector<std::string>{hit.relativePath}, ui_.conflictPolicy);
        return;
    }
}

// Makes a whole card clickable: a mouse release on a timeline card selects the snapshot at the
// position stored in its snapshotIndex property. Returning true ends the handling of that release;
// other events and widgets go on to QWidget.
bool TimeTravelRestoreView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->objectName() == "timelineRow") {
            chooseTimelineRow(std::size_t(widget->property("snapshotIndex").toInt()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vael

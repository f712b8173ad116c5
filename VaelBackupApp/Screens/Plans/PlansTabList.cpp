/*
 * Shows the backup plans as a narrow column of clickable rows, under a title with buttons to
 * import, export and create plans. A refresh reads the language, plans and selection from the view
 * model, works out one last-run line per plan, and fills the rows again only when the language,
 * the plans or those lines differ from what is shown. Each row keeps finished strings and paints
 * from them, so painting never asks the view model. Clicks only call the view model; their effect
 * on the rows appears with the next refresh, which a timer also triggers.
 */
#include "VaelBackupApp/Screens/Plans/PlansTabList.hpp"

#include "VaelBackupApp/Screens/Plans/PlanDetailParts.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::css;
using timetravel::q;

// The row's height and its painting both build on these metrics, so a change here moves the two
// together.
constexpr int kInset = 10;
constexpr int kLineSpacing = 4;
constexpr int kKindSymbol = 13;
constexpr int kLockSymbol = 10;

// An empty tooltip sets none; the column's buttons start that way because refresh gives them
// tooltips in the current language.
VaelButton* symbolButton(std::string_view symbolName, const std::string& tooltip, QWidget* parent) {
    auto* button = new VaelButton(QString(), VaelGlassButtonStyle{false}, parent);
    setPlanButtonSymbol(*button, symbolName);
    if (!tooltip.empty()) button->setToolTip(q(tooltip));
    return button;
}

}  // namespace

// The fixed vertical policy holds the row at the height from sizeHint while its width follows the
// column. The plan's id stays with the row and is what refresh compares to find the selected one.
PlansTabRow::PlansTabRow(const Uuid& planID, QWidget* parent) : QAbstractButton(parent), planID_(planID) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Turns the plan into display strings once, in the given language, so a language change needs
// another call. A note goes on a second tooltip line under the name.
void PlansTabRow::showPlan(const BackupPlan& plan, const std::string& shownName,
                           const std::optional<std::string>& note, VaelLanguage language,
                           const PlanLastRunLine& lastRun) {
    symbolName_ = q(std::string(vael::symbolName(plan.destination.kind)));
    name_ = q(shownName);
    showsLock_ = plan.isEncryptedVault();
    summary_ = q(plan.destination.summaryText());
    schedule_ = q(label(plan.schedule, language));
    storedBytes_ = q(VaelByteFormatter::format(plan.lastStoredBytes, language));
    lastRun_ = q(lastRun.text);
    lastRunColor_ = lastRun.color;
    setToolTip(note ? name_ + "\n" + q(*note) : name_);
    update();
}

// Refresh calls this for every row on each tick; returning early when nothing changed avoids
// needless repaints.
void PlansTabRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QFont PlansTabRow::nameFont() const { return vaelFont(font(), 13, QFont::DemiBold, this); }
QFont PlansTabRow::captionFont() const { return vaelFont(font(), 10, QFont::Normal, this); }

QSize PlansTabRow::sizeHint() const {
    const int first = std::max(QFontMetrics(nameFont()).height(), kKindSymbol);
    const int caption = QFontMetrics(captionFont()).height();
    // The 32 is the column's left and right margins of 16 each. The height is one name line plus
    // three caption lines, each with its gap: with a name height of 16 and a caption height of 12
    // it is 10 + 16 + 3 * (4 + 12) + 10 = 84. Another painted line needs the factor 3 raised too,
    // or it falls outside the row.
    return {PlansTabList::columnWidth - 32,
            kInset + first + 3 * (kLineSpacing + caption) + kInset};
}

// Places four lines from the top down, each box derived from the one above it, with the same fonts
// and spacing as sizeHint.
void PlansTabRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const QColor accent = timetravel::accent();
    vaelFillContinuous(painter, bounds, 10, vaelQColor(selected_ ? VaelGlassTokens::surface2 : VaelGlassTokens::surface1));
    vaelStrokeBorderInside(painter, bounds, 10, selected_ ? accent : vaelQColor(VaelGlassTokens::borderSubtle));

    const QRect content = rect().adjusted(kInset, kInset, -kInset, -kInset);
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics captionMetrics(captionFont());
    const int firstHeight = std::max(nameMetrics.height(), kKindSymbol);
    const qreal ratio = devicePixelRatioF();

    // Line 1: kind symbol, name, lock at the trailing edge.
    int left = content.left();
    painter.drawPixmap(QRect(left, content.top() + (firstHeight - kKindSymbol) / 2, kKindSymbol, kKindSymbol),
                       planSymbolPixmap(symbolName_.toStdString(), kKindSymbol, accent, ratio));
    left += kKindSymbol + 6;
    // QRect::right() is the last pixel inside, not one past it, hence the + 1 in the lock's
    // position and the name's width. In a row 200 wide, content runs from 10 to 189, the lock
    // covers 180 to 189, and right becomes 173. The name box then starts at 29 and is 145 wide,
    // which leaves a gap of 6 before the lock.
    int right = content.right();
    if (showsLock_) {
        painter.drawPixmap(QRect(right - kLockSymbol + 1, content.top() + (firstHeight - kLockSymbol) / 2, kLockSymbol,
                                 kLockSymbol),
                           planSymbolPixmap("lock.fill", kLockSymbol, vaelQColor(VaelGlassTokens::success), ratio));
        right -= kLockSymbol + 6;
    }
    const QRect nameBox(left, content.top(), right - left + 1, firstHeight);
    painter.setFont(nameFont());
    painter.setPen(Qt::white);
    painter.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, nameMetrics.elidedText(name_, Qt::ElideRight, nameBox.width()));

    // Line 2: the destination, shortened in the middle.
    painter.setFont(captionFont());
    const QRect summaryBox(content.left(), content.top() + firstHeight + kLineSpacing, content.width(),
                           captionMetrics.height());
    painter.setPen(vaelQColor(VaelGlassTokens::textSecondary));
    painter.drawText(summaryBox, Qt::AlignVCenter | Qt::AlignLeft,
                     captionMetrics.elidedText(summary_, Qt::ElideMiddle, summaryBox.width()));

    // Line 3: schedule, and the stored bytes at the trailing edge.
    const QRect lastBox = summaryBox.translated(0, captionMetrics.height() + kLineSpacing);
    painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
    // The stored bytes are drawn in full and the schedule gives way: with a content width of 180
    // and bytes 50 wide, the schedule is shortened to 180 - 50 - 8 = 122.
    const int bytesWidth = captionMetrics.horizontalAdvance(storedBytes_);
    painter.drawText(lastBox, Qt::AlignVCenter | Qt::AlignRight, storedBytes_);
    painter.drawText(lastBox.adjusted(0, 0, -(bytesWidth + 8), 0), Qt::AlignVCenter | Qt::AlignLeft,
                     captionMetrics.elidedText(schedule_, Qt::ElideRight, lastBox.width() - bytesWidth - 8));

    // Line 4: the last run, in the colour of what happened.
    const QRect runBox = lastBox.translated(0, captionMetrics.height() + kLineSpacing);
    painter.setPen(vaelQColor(lastRunColor_));
    painter.drawText(runBox, Qt::AlignVCenter | Qt::AlignLeft,
                     captionMetrics.elidedText(lastRun_, Qt::ElideRight, runBox.width()));
}

// Builds the widgets without their translated texts and leaves those to the closing refresh, which
// must come last because it uses the labels, the buttons, the scroll area and rows_.
PlansTabList::PlansTabList(BackupStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName("plansTabList");
    setFixedWidth(columnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = new QLabel(this);
    title_->setStyleSheet("color: white; font-weight: 600; font-size: 13px;");
    // The column is narrow: a longer title wraps beside its buttons rather than run under them.
    title_->setWordWrap(true);
    titleRow->addWidget(title_, 1);
    import_ = symbolButton("square.and.arrow.down", "", this);
    export_ = symbolButton("square.and.arrow.up", "", this);
    newPlan_ = symbolButton("plus", "", this);
    for (VaelButton* button : {import_, export_, newPlan_}) titleRow->addWidget(button);
    column->addLayout(titleRow);
    connect(import_, &QAbstractButton::clicked, this, [this] { viewModel_.importPlansFromJSON(); });
    connect(export_, &QAbstractButton::clicked, this, [this] { viewModel_.exportPlansToJSON(); });
    connect(newPlan_, &QAbstractButton::clicked, this,
            [this] { viewModel_.beginCreatingNewPlan(std::nullopt, std::nullopt); });

    empty_ = new QLabel(this);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(0, 12, 0, 0);
    empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    empty_->setStyleSheet(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    column->addWidget(empty_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("plansTabRows");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The selectors name the scroll area and reach exactly two levels down, to the page, so the
    // transparent background is not applied to the rows inside it.
    scroll_->setStyleSheet("QScrollArea#plansTabRows, QScrollArea#plansTabRows > QWidget > QWidget { background: "
                           "transparent; }");
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addStretch(1);
    scroll_->setWidget(page);
    rows_.emplace(VaelRowPlacement(stack));
    column->addWidget(scroll_, 1);
    // Must stay the last item of the column: showRows finds it by position and changes its stretch
    // factor.
    column->addStretch(0);
    // The last-run lines are worked out from the current time, so they can go stale while the
    // plans stay the same. The list owns the timer, which therefore ends with it.
    auto* ticker = new QTimer(this);
    ticker->setInterval(lastRunTickMs);
    ticker->setTimerType(Qt::CoarseTimer);
    connect(ticker, &QTimer::timeout, this, [this] { refresh(); });
    ticker->start();
    refresh();
}

// Cheap to call often: it always recomputes the last-run lines and the selection, but redoes texts
// and rows only on a difference.
void PlansTabList::refresh() {
    const VaelLanguage language = viewModel_.language();
    // shownLanguage_ is deliberately not updated in this block, since the comparison further down
    // needs the same difference to fill the rows again in the new language.
    if (shownLanguage_ != language) {
        title_->setText(q(vaelText("Configured Plans", "Kayıtlı Planlar", language)));
        import_->setToolTip(q(vaelText("Import plans (.json)", "Planları içe aktar (.json)", language)));
        export_->setToolTip(q(vaelText("Export plans (.json, zero secrets)", "Planları dışa aktar (.json, parolasız)",
                                       std::nullopt, language)));
        empty_->setText(q(vaelText("No plans yet. Click + to add one.", "Henüz plan yok. Eklemek için + tıklayın.",
                                   std::nullopt, language)));
    }
    // Holds one line per plan in the order of plans(); showRows relies on the matching positions.
    std::vector<PlanLastRunLine> lastRuns;
    const Date now = now_();
    for (const BackupPlan& plan : viewModel_.plans())
        lastRuns.push_back(planCardLastRun(plan, now, language, std::nullopt, viewModel_.planCircumstanceLine(plan.id)));
    if (shownLanguage_ != language || shownPlans_ != viewModel_.plans() || shownLastRuns_ != lastRuns) {
        // All three are stored before showRows, which reads them instead of the view model's list.
        shownLanguage_ = language;
        shownPlans_ = viewModel_.plans();
        shownLastRuns_ = std::move(lastRuns);
        showRows();
    }
    // Done outside the comparison because the selection can change while the plans do not. With no
    // selected plan, every row is deselected.
    const BackupPlan* selected = viewModel_.selectedPlan();
    for (PlansTabRow* row : rows_->rows()) row->setSelected(selected && selected->id == row->planID());
}

// The function must be callable, as the refresh here uses it at once.
void PlansTabList::setNow(std::function<Date()> now) {
    now_ = std::move(now);
    refresh();
}

// Expects refresh to have stored the language, plans and last-run lines. Either the empty text or
// the scroll area is visible, never both.
void PlansTabList::showRows() {
    const bool empty = shownPlans_->empty();
    empty_->setVisible(empty);
    scroll_->setVisible(!empty);
    // Rows are keyed by plan id. The second function only creates and connects a row, and the
    // third fills in its contents.
    rows_->show(
        *shownPlans_, [](const BackupPlan& plan) { return plan.id; },
        [this](const BackupPlan& plan) {
            auto* row = new PlansTabRow(plan.id);
            // Captures the id rather than the plan, so a click selects the plan as it is now, not
            // as it was when the row was made. If the id is gone, the click does nothing.
            // Returning straight from the call also ends the loop, so it does not continue over a
            // list that selecting might have changed.
            connect(row, &QAbstractButton::clicked, this, [this, id = plan.id] {
                for (const BackupPlan& current : viewModel_.plans())
                    if (current.id == id) return viewModel_.selectPlan(current);
            });
            return row;
        },
        [this](PlansTabRow* row, const BackupPlan& plan) {
            // Recovers the plan's position to pick its last-run line: the plan at index 2 gets
            // shownLastRuns_[2]. This needs the plan to be an element of shownPlans_, and both
            // lists to have been stored together.
            const auto at = std::find(shownPlans_->begin(), shownPlans_->end(), plan);
            row->showPlan(plan, viewModel_.planNameAsShown(plan), viewModel_.planLookAlikeNote(plan), *shownLanguage_,
                          shownLastRuns_[std::size_t(at - shownPlans_->begin())]);
        });
    // With no rows the empty text sits at the top and the stretch below keeps it there.
    if (auto* column = qobject_cast<QVBoxLayout*>(layout())) column->setStretch(column->count() - 1, empty ? 1 : 0);
}

}  // namespace vael

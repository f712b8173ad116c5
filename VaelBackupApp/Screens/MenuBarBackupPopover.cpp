/*
 * Builds the popover's widgets once, most of them without text, and leaves it to refresh() to fill
 * them from a PopoverState computed from the view model and the current time. Changes of the view
 * model and of the live progress both lead to refresh(), which swaps in the new state, writes it
 * to the labels, buttons and bar, brings the plan rows up to date through showRows() and then
 * sizes the list with fitList(). The keyed row list has to exist before the first refresh, which
 * dereferences it. Clicks go to the view model, or to the callback that opens the studio.
 */
#include "VaelBackupApp/Screens/MenuBarBackupPopover.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"

#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKitUI/Brand/VaelBrandMark.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::accent;
using timetravel::css;

// The name is both the object name and the selector of the style sheet, so the fill stays on the
// panel itself instead of spreading to the labels inside it.
QWidget* roundedPanel(VaelColor fill, QWidget* parent, const char* name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QString("QWidget#%1 { background: %2; border-radius: 8px; }").arg(name, css(fill)));
    return panel;
}

}  // namespace

// The widgets and rows_ are made first, the observations come next and the first refresh last,
// because refresh() touches nearly everything built here and checks none of it for null.
MenuBarBackupPopover::MenuBarBackupPopover(BackupStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                                           QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), onOpenStudio_(std::move(onOpenStudio)) {
    setObjectName("menuBarPopover");
    auto* column = layStudioGround(*this, 14, 12);
    QWidget* ground = column->parentWidget();

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new VaelBrandMark(20, VaelBrandMarkStyle::app(VaelAppIdentity::vaelBackup), ground));
    auto* title = new QLabel("VaelBackup", ground);
    title->setStyleSheet("color: white; font-size: 14px; font-weight: bold;");
    header->addWidget(title);
    header->addStretch(1);
    score_ = new QLabel(ground);
    score_->setObjectName("scoreBadge");
    score_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(score_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    progressBlock_ = roundedPanel(VaelGlassTokens::surface2, ground, "progressBlock");
    auto* progressColumn = new QVBoxLayout(progressBlock_);
    progressColumn->setContentsMargins(8, 8, 8, 8);
    progressColumn->setSpacing(5);
    auto* progressRow = new QHBoxLayout;
    progressName_ = new QLabel(progressBlock_);
    progressName_->setStyleSheet("color: white; font-weight: bold; font-size: 11px;");
    // An ignored width hint lets a long plan name be cut instead of pushing the percentage and
    // Stop out of the row.
    progressName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progressRow->addWidget(progressName_, 1);
    percent_ = new QLabel(progressBlock_);
    percent_->setStyleSheet(QString("color: %1; font-weight: bold; font-size: 10px;").arg(accent().name()));
    progressRow->addWidget(percent_);
    stop_ = new QPushButton(progressBlock_);
    stop_->setFlat(true);
    stop_->setCursor(Qt::PointingHandCursor);
    stop_->setStyleSheet(QString("QPushButton { color: %1; font-weight: bold; font-size: 10px; border: none; }")
                             .arg(css(VaelGlassTokens::danger)));
    connect(stop_, &QPushButton::clicked, this, [this] { viewModel_.cancelActiveOperation(); });
    progressRow->addWidget(stop_);
    progressColumn->addLayout(progressRow);
    bar_ = new QProgressBar(progressBlock_);
    // The bar counts in thousandths, so it moves in steps of a tenth of a percent; refresh()
    // scales the fraction to match.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(5);
    bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                            .arg(css(VaelGlassTokens::surface1), accent().name()));
    progressColumn->addWidget(bar_);
    column->addWidget(progressBlock_);

    auto* divider = new QWidget(ground);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QString("background: %1;").arg(css(VaelGlassTokens::borderSubtle)));
    column->addWidget(divider);

    auto* scroll = new QScrollArea(ground);
    scroll_ = scroll;
    // The list takes the width of the viewport, so long texts wrap inside it; with the horizontal
    // bar off, there would be no way to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    list_ = new QWidget(scroll);
    auto* rowsLayout = new QVBoxLayout(list_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(6);
    // The second argument tells the keyed rows which widget of a PlanRow stands in the layout.
    rows_.emplace(VaelRowPlacement(rowsLayout), [](const PlanRow& row) { return row.row; });
    scroll->setWidget(list_);
    column->addWidget(scroll);
    empty_ = new QLabel(ground);
    empty_->setStyleSheet(QString("color: %1; font-size: 11px; padding: 8px 0;").arg(css(VaelGlassTokens::textSecondary)));
    column->addWidget(empty_);
    column->addSpacing(4);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    backUpAll_ = new VaelButton(QString(), VaelPrimaryButtonStyle{}, ground);
    backUpAll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(backUpAll_, &QAbstractButton::clicked, this, [this] { viewModel_.runAllEnabledPlans(); });
    actions->addWidget(backUpAll_, 1);
    openStudio_ = new VaelButton(QString(), VaelGlassButtonStyle{false}, ground);
    connect(openStudio_, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws, hence the test.
        if (onOpenStudio_) onOpenStudio_();
    });
    actions->addWidget(openStudio_);
    column->addLayout(actions);

    // Live progress is a separate observable, so it needs its own observation; both end in the
    // same full refresh.
    observation_ = viewModel_.observe([this] { refresh(); });
    progressObservation_ = viewModel_.liveProgress().observe([this] { refresh(); });
    refresh();
}

MenuBarBackupPopover::~MenuBarBackupPopover() = default;

void MenuBarBackupPopover::refresh() {
    PopoverState next = popoverState(viewModel_, std::chrono::system_clock::now());
    // Compared before the move below empties next. The second test catches row widgets out of step
    // with the state, for example when the state lists plans but no row has been built yet.
    const bool rowsChanged = next.rows != state_.rows || rows_->empty() != next.rows.empty();
    state_ = std::move(next);

    score_->setText(QString::fromStdString(state_.scoreText));
    score_->setStyleSheet(QString("QLabel#scoreBadge { color: %1; background: %2; font-weight: bold; font-size: 11px;"
                                  " padding: 3px 8px; border-radius: 9px; }")
                              .arg(css(state_.scoreColor), css(VaelGlassTokens::surface2)));
    progressBlock_->setVisible(state_.showsProgress);
    progressName_->setText(QString::fromStdString(state_.progressPlanName));
    percent_->setText(QString::fromStdString(state_.percentText));
    stop_->setText(QString::fromStdString(state_.stopTitle));
    // The fraction is held to 0..1 before scaling, so 0.4567 gives 457 and 1.2 gives 1000, and the
    // value stays in the bar's range.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(state_.fraction, 0.0, 1.0) * 1000)));
    empty_->setVisible(state_.emptyText.has_value());
    empty_->setText(QString::fromStdString(state_.emptyText.value_or("")));
    // QScrollArea puts its widget inside a viewport, so the list's grandparent is the scroll area;
    // the whole area is hidden when there are no plans.
    list_->parentWidget()->parentWidget()->setVisible(!state_.rows.empty());
    backUpAll_->setText(QString::fromStdString(state_.backUpAllTitle));
    openStudio_->setText(QString::fromStdString(state_.openStudioTitle));
    // A refresh that brings only new progress leaves the plan rows alone.
    if (rowsChanged || rows_->empty()) showRows();
    fitList();
}

// A negative height, as when the screen leaves no room, counts as 0.
void MenuBarBackupPopover::setMaximumListHeight(int height) {
    maximumListHeight_ = std::max(height, 0);
    fitList();
}

// isVisibleTo() ignores whether the popover itself is on screen, so the height can be asked for
// before the popup opens. The maximum height is the fitted one, since fitList() fixes both limits.
int MenuBarBackupPopover::listHeight() const { return scroll_->isVisibleTo(this) ? scroll_->maximumHeight() : 0; }

void MenuBarBackupPopover::fitList() {
    // The width the rows get: the popover's, fixed by its popup, less the ground's margins.
    const QMargins margins = scroll_->parentWidget()->layout()->contentsMargins();
    // Without a maximum width set, the popover's own size hint stands in for it. A width of 300
    // with margins of 10 on each side leaves 280 for the rows, and the result is at least 1.
    const int outer = maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth() : sizeHint().width();
    const int width = std::max(outer - margins.left() - margins.right(), 1);
    QLayout* rows = list_->layout();
    // Wrapped labels grow taller as the row narrows, so the height has to be asked for at the real
    // width; the plain size hint serves when nothing in the list depends on width.
    const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width) : rows->totalSizeHint().height();
    // With the default limit of 480, rows needing 200 get 200 and rows needing 600 get 480.
    const int height = std::min(needed, maximumListHeight_);
    if (scroll_->minimumHeight() == height && scroll_->maximumHeight() == height) return;
    scroll_->setFixedHeight(height);
    scroll_->setVerticalScrollBarPolicy(needed > height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

std::vector<QWidget*> MenuBarBackupPopover::planRows() const {
    std::vector<QWidget*> rows;
    for (const PlanRow& row : rows_->rows()) rows.push_back(row.row);
    return rows;
}

// Walks the same rows as planRows(), so the button at an index belongs to the row at that index.
std::vector<VaelButton*> MenuBarBackupPopover::runButtons() const {
    std::vector<VaelButton*> buttons;
    for (const PlanRow& row : rows_->rows()) buttons.push_back(row.run);
    return buttons;
}

// Hands the state's plans to the keyed rows with three functions: the plan id as key, makeRow()
// for an id without a row, and an update that writes the plan's current texts into its row.
void MenuBarBackupPopover::showRows() {
    rows_->show(
        state_.rows, [](const PopoverPlanRow& plan) { return plan.planID; },
        [this](const PopoverPlanRow& plan) { return makeRow(plan.planID); },
        [this](PlanRow& row, const PopoverPlanRow& plan) {
            // The label remembers its drawn symbol in a dynamic property, so the pixmap is
            // rendered again only when the symbol changes. A new label has no such property, which
            // reads as an empty string.
            if (row.icon->property("symbol").toString() != QString::fromStdString(plan.symbol)) {
                row.icon->setProperty("symbol", QString::fromStdString(plan.symbol));
                row.icon->setPixmap(studioSymbolPixmap(plan.symbol, 14, accent(), devicePixelRatioF()));
            }
            row.name->setText(QString::fromStdString(plan.name));
            row.lastRun->setText(QString::fromStdString(plan.lastRun));
            row.nextRun->setText(QString::fromStdString(plan.nextRun));
            const QString lastRunStyle = QString("color: %1; font-size: 10px;").arg(css(plan.lastRunColor));
            // Setting a style sheet makes Qt work out the label's style again even if the text is
            // the same, so an unchanged color is skipped.
            if (row.lastRun->styleSheet() != lastRunStyle) row.lastRun->setStyleSheet(lastRunStyle);
            row.run->setToolTip(QString::fromStdString(plan.name));
        });
}

// Makes the fixed parts of a row; its name, times, symbol and tooltip come from the update in
// showRows().
MenuBarBackupPopover::PlanRow MenuBarBackupPopover::makeRow(const Uuid& planID) {
    PlanRow r{};
    r.row = roundedPanel(VaelGlassTokens::surface1, nullptr, "planRow");
    auto* line = new QHBoxLayout(r.row);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    r.icon = new QLabel(r.row);
    line->addWidget(r.icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    r.name = new QLabel(r.row);
    r.name->setStyleSheet("color: white; font-weight: 600; font-size: 11px;");
    r.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(r.name);
    // Under the name, the row's texts wrap within the room the run button leaves: a long one (a
    // secret the store lacks) would otherwise widen the row and push the button out of sight.
    r.lastRun = new QLabel(r.row);
    r.lastRun->setWordWrap(true);
    r.lastRun->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(r.lastRun);
    r.nextRun = new QLabel(r.row);
    r.nextRun->setStyleSheet(QString("color: %1; font-size: 10px;").arg(css(VaelGlassTokens::textMuted)));
    r.nextRun->setWordWrap(true);
    r.nextRun->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(r.nextRun);
    line->addLayout(texts, 1);
    r.run = new VaelButton(QStringLiteral("▶"), VaelGlassButtonStyle{false}, r.row);
    // The row keeps the id, not the plan, so a click runs the plan as it stands at that moment,
    // edits included, and does nothing if the plan is gone. The copy keeps the plan intact even if
    // the list changes during the call.
    connect(r.run, &QAbstractButton::clicked, this, [this, planID] {
        for (const BackupPlan& candidate : viewModel_.plans())
            if (candidate.id == planID) return viewModel_.runBackup(BackupPlan(candidate));
    });
    line->addWidget(r.run);
    return r;
}

}  // namespace vael

/*
 * Shows the runs of a mirror plan's safety net beside the files of one chosen run, and passes
 * restore, reveal and reload requests to the view model. The constructor builds the widgets
 * without their texts, and refresh() fills them from the view model's current state. What the user
 * has picked lives in chosenRun_ and chosenFiles_, and refresh() first brings these in line with
 * the current runs, then draws the cards and the file rows from them. A click on a card comes in
 * through eventFilter() and ends in another refresh(), while a ticked file changes only the set
 * and the restore button's title.
 */
#include "VaelBackupApp/Screens/TimeTravel/MirrorSafetyNetView.hpp"

#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vael {

namespace {

using namespace timetravel;

// The values are page indexes of states_, so their order must match the order of the addWidget
// calls in the constructor: progress bar, error label, scrolled cards, empty label.
enum Page { loadingPage, errorPage, listPage, emptyPage };

// The scroll area takes ownership of the content. Because the content is resizable it follows the
// width of the viewport, and the style sheet lets the pane behind show through both the viewport
// and the content.
QScrollArea* scrolling(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

MirrorSafetyNetView::MirrorSafetyNetView(BackupStudioViewModel& viewModel,
                                         std::function<RestoreConflictPolicy()> policy, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), policy_(std::move(policy)) {
    setObjectName("mirrorSafetyNet");
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // The run folders.
    const TimelinePane made = timelinePane();
    QWidget* pane = made.pane;
    QVBoxLayout* column = made.column;
    title_ = made.title;
    reloadButton_ = made.reload;
    // The view model receives its own copy of the plan, so the load does not depend on the
    // selectedPlan() pointer staying valid. With no plan selected the click does nothing.
    connect(reloadButton_, &QAbstractButton::clicked, this, [this] {
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.loadSnapshotsForPlan(BackupPlan(*plan));
    });

    states_ = new QStackedWidget;
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator, since there is no progress figure to
    // show.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress);
    loadingLayout->addStretch(1);
    states_->addWidget(loading);
    error_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    states_->addWidget(error_);
    auto* cards = new QWidget;
    auto* cardsLayout = new QVBoxLayout(cards);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(8);
    // The stretch takes the spare height, so a few cards keep their natural height instead of
    // spreading over the pane.
    cardsLayout->addStretch(1);
    // The keyed rows can only be made once their layout exists, hence the optional that is filled
    // here. The function names the widget of a RunCard that goes into the layout.
    runs_.emplace(VaelRowPlacement(cardsLayout), [](const RunCard& card) -> QWidget* { return card.card; });
    states_->addWidget(scrolling(cards));
    empty_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    states_->addWidget(empty_);
    column->addWidget(states_, 1);
    body->addWidget(pane);
    body->addWidget(divider(true));

    // The files of the chosen run.
    auto* files = new QWidget;
    auto* filesColumn = new QVBoxLayout(files);
    filesColumn->setContentsMargins(16, 16, 16, 16);
    filesColumn->setSpacing(10);
    where_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    where_->setWordWrap(true);
    filesColumn->addWidget(where_);
    auto* bar = new QHBoxLayout;
    runTitle_ = plainLabel("color: white; font-weight: 600; font-size: 13px;");
    bar->addWidget(runTitle_, 1);
    revealButton_ = new VaelButton(QString(), VaelGlassButtonStyle{false});
    connect(revealButton_, &QAbstractButton::clicked, this, [this] { viewModel_.revealSafetyNet(chosenRun_); });
    bar->addWidget(revealButton_);
    restoreElsewhereButton_ = new VaelButton(QString(), VaelGlassButtonStyle{false});
    connect(restoreElsewhereButton_, &QAbstractButton::clicked, this, [this] { restore(true); });
    bar->addWidget(restoreElsewhereButton_);
    restoreButton_ = new VaelButton(QString(), VaelPrimaryButtonStyle{});
    connect(restoreButton_, &QAbstractButton::clicked, this, [this] { restore(false); });
    bar->addWidget(restoreButton_);
    filesColumn->addLayout(bar);
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    rowsLayout->addStretch(1);
    files_.emplace(VaelRowPlacement(rowsLayout), [](const FileRow& row) -> QWidget* { return row.row; });
    filesColumn->addWidget(scrolling(rows), 1);
    body->addWidget(files, 1);
}

// Gives null when no run is chosen or when the chosen id is no longer in the list; refresh()
// relies on this to notice a run that is gone. The result points into the view model's list, so
// use it at once and do not store it.
const MirrorSafetyNetRun* MirrorSafetyNetView::shownRun() const {
    for (const MirrorSafetyNetRun& run : viewModel_.safetyNetRuns())
        if (chosenRun_ && run.id == *chosenRun_) return &run;
    return nullptr;
}

// The choice of run has to be settled before showRuns() and showFiles(), because the first
// highlights the card of chosenRun_ and the second lists its files.
void MirrorSafetyNetView::refresh() {
    const VaelLanguage language = viewModel_.language();
    const auto& runs = viewModel_.safetyNetRuns();
    title_->setText(q(safetyNetTitle(runs.size(), language)));
    switch (timelineContent(viewModel_.isLoadingSnapshots(), viewModel_.snapshotLoadError(), runs.size())) {
        case TimelineContent::loading: states_->setCurrentIndex(loadingPage); break;
        case TimelineContent::error: states_->setCurrentIndex(errorPage); break;
        case TimelineContent::list: states_->setCurrentIndex(listPage); break;
        case TimelineContent::empty: states_->setCurrentIndex(emptyPage); break;
    }
    error_->setText(q(viewModel_.snapshotLoadError().value_or("")));
    empty_->setText(q(safetyNetEmptyText(language)));
    where_->setText(q(timelineEmptyText(language, viewModel_.selectedPlan())));
    // The newest run until the user picks one; a run that went (pruned) gives way to the newest.
    if (!shownRun()) {
        // With runs C, B, A and B chosen, losing B makes shownRun() null and C, the front one, is
        // chosen. With an empty list the choice becomes empty too.
        chosenRun_ = runs.empty() ? std::nullopt : std::optional<std::string>(runs.front().id);
        // The ticks belonged to the run that is gone and must not carry over to its replacement.
        chosenFiles_.clear();
    }
    showRuns();
    showFiles();
}

void MirrorSafetyNetView::showRuns() {
    const VaelLanguage language = viewModel_.language();
    // Takes three functions: the key of a run, the maker of a new card, and the filler that sets
    // texts and colours. Anything that can change between refreshes belongs in the filler, as a
    // kept card does not go through the maker again.
    runs_->show(
        viewModel_.safetyNetRuns(), [](const MirrorSafetyNetRun& run) { return run.id; },
        [this](const MirrorSafetyNetRun& run) {
            RunCard c{};
            c.card = new QFrame;
            c.card->setObjectName("safetyNetRun");
            c.card->setCursor(Qt::PointingHandCursor);
            // eventFilter() reads this property to learn which run was clicked.
            c.card->setProperty("runID", q(run.id));
            auto* lines = new QVBoxLayout(c.card);
            lines->setContentsMargins(10, 10, 10, 10);
            lines->setSpacing(4);
            c.time = plainLabel("color: white; font-weight: 600; font-size: 12.5px; background: transparent; "
                                "border: none;");
            lines->addWidget(c.time);
            c.figures = plainLabel(QString("color: %1; font-size: 10px; background: transparent; border: none;")
                                       .arg(css(VaelGlassTokens::textSecondary)));
            lines->addWidget(c.figures);
            c.card->installEventFilter(this);
            return c;
        },
        [&](RunCard& card, const MirrorSafetyNetRun& run) {
            const SafetyNetRunRow row = safetyNetRunRow(run, language);
            const bool selected = chosenRun_ == run.id;
            // The selector names the card's object name because QLabel is itself a QFrame: a plain
            // QFrame rule would draw the border around the labels inside as well.
            card.card->setStyleSheet(
                QString("QFrame#safetyNetRun { background: %1; border: 1px solid %2; border-radius: 10px; }")
                    .arg(css(selected ? VaelGlassTokens::surface2 : VaelGlassTokens::surface1),
                         selected ? accent().name(QColor::HexArgb) : css(VaelGlassTokens::borderSubtle)));
            card.time->setText(q(row.startedAt));
            card.figures->setText(q(row.figures));
        });
}

void MirrorSafetyNetView::showFiles() {
    const VaelLanguage language = viewModel_.language();
    const MirrorSafetyNetRun* run = shownRun();
    // Gives the reference below a list to bind to when no run is shown, so neither case copies the
    // files.
    static const std::vector<MirrorSafetyNetFile> none;
    const std::vector<MirrorSafetyNetFile>& shown = run ? run->files : none;
    // A checked file that is no longer listed is no longer chosen.
    std::set<std::string> still;
    for (const MirrorSafetyNetFile& file : shown)
        if (chosenFiles_.contains(file.id())) still.insert(file.id());
    // With a and b ticked and a list that now holds b and c, only b stays ticked.
    chosenFiles_ = std::move(still);

    runTitle_->setText(run ? q(safetyNetRunRow(*run, language).startedAt) : QString());
    restoreButton_->setVisible(run != nullptr);
    restoreElsewhereButton_->setVisible(run != nullptr);
    restoreButton_->setText(q(safetyNetRestoreTitle(chosenFiles_.size(), language)));
    // Ticking a file never slides Reveal or "Restore To…".
    keepWidestTitleWidth(*restoreButton_, {safetyNetRestoreTitle(0, language), safetyNetRestoreTitle(1, language),
                                           safetyNetRestoreTitle(999, language)});
    restoreElsewhereButton_->setText(q(safetyNetRestoreElsewhereTitle(language)));
    revealButton_->setText(q(safetyNetRevealTitle(language)));
    // Unlike the two restore buttons, this one depends on the destination and not on a run being
    // shown.
    revealButton_->setVisible(viewModel_.safetyNetDestination().has_value());

    files_->show(
        shown, [](const MirrorSafetyNetFile& file) { return file.id(); },
        [this](const MirrorSafetyNetFile& file) {
            FileRow r{};
            r.row = new QWidget;
            r.row->setObjectName("safetyNetFile");
            auto* line = new QHBoxLayout(r.row);
            line->setContentsMargins(6, 4, 6, 4);
            line->setSpacing(8);
            r.check = new QCheckBox;
            // The id is captured by value, since the handler runs long after the file reference
            // has ended.
            connect(r.check, &QCheckBox::toggled, this, [this, id = file.id()](bool on) {
                if (on)
                    chosenFiles_.insert(id);
                else
                    chosenFiles_.erase(id);
                restoreButton_->setText(q(safetyNetRestoreTitle(chosenFiles_.size(), viewModel_.language())));
            });
            line->addWidget(r.check);
            r.folder = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
            line->addWidget(r.folder, 1);
            r.detail = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
            line->addWidget(r.detail);
            return r;
        },
        [&](FileRow& row, const MirrorSafetyNetFile& file) {
            const SafetyNetFileRow text = safetyNetFileRow(file, studioLocaleID(viewModel_.language()), std::nullopt, viewModel_.language());
            // setChecked() would emit toggled and run the handler above for a change the user did
            // not make. The blocker lasts until this row is filled.
            const QSignalBlocker quiet(row.check);
            row.check->setText(q(text.name));
            row.check->setChecked(chosenFiles_.contains(file.id()));
            row.folder->setText(q(text.folder));
            row.detail->setText(q(text.detail));
        });
}

// Both restore buttons end here and differ only in chooseFolder. With nothing ticked the file list
// is passed on empty, and without a policy callback the policy is keepBoth.
void MirrorSafetyNetView::restore(bool chooseFolder) {
    const BackupPlan* plan = viewModel_.selectedPlan();
    if (!plan || !chosenRun_) return;
    viewModel_.restoreFromSafetyNet(BackupPlan(*plan), *chosenRun_,
                                    std::vector<std::string>(chosenFiles_.begin(), chosenFiles_.end()),
                                    policy_ ? policy_() : RestoreConflictPolicy::keepBoth, chooseFolder);
}

std::vector<QFrame*> MirrorSafetyNetView::runCards() const {
    std::vector<QFrame*> cards;
    for (const RunCard& card : runs_->rows()) cards.push_back(card.card);
    return cards;
}

std::vector<QCheckBox*> MirrorSafetyNetView::fileChecks() const {
    std::vector<QCheckBox*> checks;
    for (const FileRow& row : files_->rows()) checks.push_back(row.check);
    return checks;
}

void MirrorSafetyNetView::chooseRun(const std::string& runID) {
    // A click on the run already chosen keeps its ticks.
    if (chosenRun_ == runID) return;
    chosenRun_ = runID;
    chosenFiles_.clear();
    // The new choice is set before this call, which also checks it: an id missing from the list is
    // replaced by the front run.
    refresh();
}

// Cards are plain frames without a clicked signal, so the mouse release stands in for one. A
// watched object without the runID property gives an invalid variant, and its event goes on to the
// base class.
bool MirrorSafetyNetView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const QVariant runID = watched->property("runID");
        if (runID.isValid()) {
            chooseRun(runID.toString().toStdString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vael

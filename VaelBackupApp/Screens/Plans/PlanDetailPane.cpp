/*
 * Shows the selected plan in four cards that are built once and afterwards only refilled.
 * refresh() gathers everything the pane displays into one Inputs value, compares it with the value
 * shown last and passes it to showInputs() only when they differ, which makes frequent calls from
 * the timer cheap. Button clicks run through act(), which holds refreshes back until the action
 * has returned and then refreshes once. Two sets of pointers are kept: parts_ has the widgets as
 * built, and shown_ is the same set with hidden parts replaced by null. A new piece of displayed
 * data must therefore go into Inputs, or its changes will go unnoticed.
 */
#include "VaelBackupApp/Screens/Plans/PlanDetailPane.hpp"

#include "VaelBackupApp/Screens/Plans/PlanDetailParts.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::accent;
using timetravel::css;
using timetravel::q;

// Outside text (plan names, paths) is never read as markup.
QLabel* plainTextLabel(const QString& text, const QString& style) {
    QLabel* label = timetravel::plainLabel(style);
    label->setText(text);
    return label;
}

// One line cut with an ellipsis where `mode` says, whole in its tooltip then.
VaelElidedLabel* elidedLabel(const QString& style, Qt::TextElideMode mode) {
    // Text goes into such a label through setFullText(), which keeps the whole string while the
    // label draws what fits.
    auto* label = new VaelElidedLabel(mode);
    label->setStyleSheet(style);
    return label;
}

// The pixmap is rendered at the label's pixel ratio, while the fixed size counts in logical
// pixels, so a symbol takes the same room in the layout on a dense screen.
QLabel* paneSymbolLabel(std::string_view symbolName, int side, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(planSymbolPixmap(symbolName, side, color, label->devicePixelRatioF()));
    label->setFixedSize(side, side);
    return label;
}

// Clears the layout's default margins, since the cards are given their own padding; the page sets
// its margins again afterwards.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

const QString kSectionHeadline = "color: white; font-weight: 600; font-size: 13px;";

}  // namespace

// The build functions fill parts_ and create the keyed lists for badges, folders and pills. They
// have to run before the first refresh(), which uses them without checking.
PlanDetailPane::PlanDetailPane(BackupStudioViewModel& viewModel, FolderOpener openFolder, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      openFolder_(std::move(openFolder)),
      now_([] { return std::chrono::system_clock::now(); }) {
    setObjectName("planDetailPane");
    // The folder buttons call openFolder_ without testing it, so an empty opener is replaced here
    // by the file manager one.
    if (!openFolder_) openFolder_ = [](const std::string& source) { showSourceInFileManager(source); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The empty state and the scroll area share one layout, and showInputs() shows exactly one of
    // them, so the visible one gets the whole pane.
    emptyState_ = new QWidget(this);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addStretch(1);
    auto* emptySymbol = paneSymbolLabel("square.stack.3d.up", 36, vaelQColor(VaelGlassTokens::textMuted));
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyText_ =
        plainTextLabel(QString(), QString("color: %1; font-size: 13px;").arg(css(VaelGlassTokens::textSecondary)));
    emptyText_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(emptyState_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("planDetailScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling, the content has to fit the width; this is why long labels in the
    // cards have an ignored width hint and the buttons may shrink.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea#planDetailScroll, QScrollArea#planDetailScroll > QWidget > QWidget { "
                           "background: transparent; }");
    layout->addWidget(scroll_);

    auto* page = new QWidget;
    auto* blocks = column(page, 16);
    blocks->setContentsMargins(20, 20, 20, 20);
    blocks->addWidget(buildHeaderCard());
    blocks->addWidget(buildEstimateCard());
    blocks->addWidget(buildSourcesCard());
    blocks->addWidget(buildRetentionCard());
    blocks->addStretch(1);
    scroll_->setWidget(page);

    // The next run is told relative to now, so it is read again while the pane is shown.
    ticker_ = new QTimer(this);
    // A tick costs little: unless one of the gathered inputs has changed since the last one,
    // refresh() stops at the comparison.
    ticker_->setInterval(nextRunTickMs);
    ticker_->setTimerType(Qt::CoarseTimer);
    connect(ticker_, &QTimer::timeout, this, [this] { refresh(); });
    ticker_->start();
    refresh();
}

// Replaces the clock behind the relative times and reads them again at once. The function must not
// be empty, because readInputs() calls it unchecked when a plan is selected.
void PlanDetailPane::setNow(std::function<Date()> now) {
    now_ = std::move(now);
    refresh();
}

// Catches up with changes made while the pane was hidden, without waiting for the next tick.
void PlanDetailPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Takes a snapshot by value, so the comparison in refresh() does not depend on what the view model
// does later. With no plan selected, only the language is filled in.
PlanDetailPane::Inputs PlanDetailPane::readInputs() const {
    Inputs inputs;
    inputs.language = viewModel_.language();
    if (const BackupPlan* plan = viewModel_.selectedPlan()) {
        inputs.plan = *plan;
        inputs.shownName = viewModel_.planNameAsShown(*plan);
        inputs.lookAlikeNote = viewModel_.planLookAlikeNote(*plan);
        const auto& estimate = viewModel_.lastDryRunEstimate();
        // The view model holds one latest estimate, which may belong to another plan; it is taken
        // only when the ids match, so selecting a different plan hides the card.
        if (estimate && estimate->planID == plan->id) inputs.estimate = *estimate;
        inputs.nextRun = planNextRunText(*plan, now_(), inputs.language);
        // When the view model has a line about the plan's circumstance, it is passed on to the
        // last run text and the separate warnings are left out, which hides their label.
        auto circumstance = viewModel_.planCircumstanceLine(plan->id);
        const bool told = circumstance.has_value();
        inputs.lastRun = planLastRunDetail(*plan, viewModel_.history(), now_(), inputs.language, std::nullopt,
                                           std::move(circumstance));
        if (!told) inputs.lastRunWarnings = planLastRunWarnings(*plan, viewModel_.history(), inputs.language);
        inputs.unseenKey = viewModel_.hasUnseenRecoveryKey(plan->id);
    }
    return inputs;
}

// Does nothing while an action runs. On the first call shownInputs_ is empty and equals no Inputs,
// so the pane is always drawn once.
void PlanDetailPane::refresh() {
    if (acting_ > 0) return;
    Inputs inputs = readInputs();
    if (shownInputs_ == inputs) return;
    // Stored before drawing, so the inputs being drawn are the same object the click handlers read
    // the plan from.
    shownInputs_ = std::move(inputs);
    showInputs(*shownInputs_);
}

// Acting is counted rather than flagged so that calls can nest: an inner call brings the count
// from 2 back to 1 and its refresh returns at once, and the outer one brings it to 0 and redraws.
// It also holds off the timer if an action runs its own event loop, as a dialog does.
void PlanDetailPane::act(const std::function<void()>& action) {
    ++acting_;
    action();
    --acting_;
    refresh();
}

void PlanDetailPane::showInputs(const Inputs& inputs) {
    emptyState_->setVisible(!inputs.plan);
    scroll_->setVisible(inputs.plan.has_value());
    emptyText_->setText(q(vaelText("Select or create a backup plan.", "Bir yedekleme planı seçin veya oluşturun.",
                                   std::nullopt, inputs.language)));
    // Without a plan the cards keep their old texts inside the hidden scroll area, but shown_ is
    // cleared so that it offers none of them.
    if (!inputs.plan) {
        shown_ = {};
        return;
    }
    const BackupPlan& plan = *inputs.plan;
    showHeader(plan, inputs);
    parts_.nextRun->setText(q(inputs.nextRun));
    parts_.lastRun->setFullText(q(inputs.lastRun.text));
    parts_.lastRun->setStyleSheet(QString("color: %1; font-size: 11px;").arg(css(inputs.lastRun.color)));
    // Text and tooltip are emptied along with hiding the label, so no warning of a previously
    // selected plan lingers in it.
    parts_.lastRunWarnings->setVisible(inputs.lastRunWarnings.has_value());
    parts_.lastRunWarnings->setText(q(inputs.lastRunWarnings ? inputs.lastRunWarnings->text : ""));
    parts_.lastRunWarnings->setToolTip(q(inputs.lastRunWarnings ? inputs.lastRunWarnings->list : ""));
    parts_.unseenKey->setVisible(inputs.unseenKey);
    parts_.unseenKey->setText(q(vaelText(
        "A backup made a new encrypted vault whose recovery key has not been shown yet. Press Recovery Key to see it, "
        "and keep it somewhere safe.",
        "Bir yedek, kurtarma anahtarı henüz gösterilmemiş yeni bir şifreli kasa oluşturdu. Görmek için Kurtarma "
        "Anahtarı'na basın ve güvenli bir yerde saklayın.",
        inputs.language)));
    parts_.estimateCard->setVisible(inputs.estimate.has_value());
    estimateTitle_->setText(q(vaelText("Dry-Run Estimate (Zero Disk Writes)", "Kuru Çalıştırma Tahmini (Sıfır Yazma)",
                                       std::nullopt, inputs.language)));
    // The line keeps its old text when there is no estimate, which does no harm because the whole
    // card is hidden then.
    if (inputs.estimate) parts_.estimateLine->setText(q(dryRunEstimateLine(*inputs.estimate, inputs.language)));
    showSources(plan, inputs.language);
    showRetention(plan, inputs.language);

    // What is shown now: the parts, less those hidden.
    shown_ = parts_;
    // isHidden() tells whether the part itself was hidden, so the result is right even before the
    // window is on screen, when isVisible() would be false for every part. It depends on the
    // setVisible() calls above and in the three show functions, so this block has to come after
    // them.
    const auto ifShown = [](auto* part) { return part && !part->isHidden() ? part : nullptr; };
    shown_.sync = ifShown(parts_.sync);
    shown_.estimateCard = ifShown(parts_.estimateCard);
    // Hiding the card does not mark its children as hidden, so the line follows the card instead
    // of being asked itself.
    shown_.estimateLine = shown_.estimateCard ? parts_.estimateLine : nullptr;
    shown_.noSources = ifShown(parts_.noSources);
    shown_.lastRunWarnings = ifShown(parts_.lastRunWarnings);
    shown_.unseenKey = ifShown(parts_.unseenKey);
    shown_.recoveryKey = ifShown(parts_.recoveryKey);
    shown_.rotate = ifShown(parts_.rotate);
    shown_.recoveryKit = ifShown(parts_.recoveryKit);
    shown_.badges = badges_->rows();
    shown_.sourcePaths.clear();
    shown_.revealButtons.clear();
    // Paths and reveal buttons are collected from the same rows in the same order, so equal
    // indexes belong to the same folder.
    for (const SourceRow& row : sourceRows_->rows()) {
        shown_.sourcePaths.push_back(row.path);
        shown_.revealButtons.push_back(row.reveal);
    }
    shown_.pills = pills_->rows();
}

// Makes a button without a label, since the language can change; showHeader() and showRetention()
// set the texts. The action is given the view model and the plan at click time, so one button
// serves whichever plan is displayed.
VaelButton* PlanDetailPane::actionButton(std::string_view symbolName, bool primary,
                                         std::function<void(BackupStudioViewModel&, const BackupPlan&)> action) {
    VaelButton* button = primary ? new VaelButton(QString(), VaelPrimaryButtonStyle{})
                                 : new VaelButton(QString(), VaelGlassButtonStyle{false});
    setPlanButtonSymbol(*button, symbolName);
    // In a narrow window the buttons give way, down to their symbols, before the pane overflows.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        // Clicks act on the plan the pane displays, not on the current selection, so the user gets
        // what is on screen. The copy stays valid whatever the action changes in the view model.
        if (!shownInputs_ || !shownInputs_->plan) return;
        const BackupPlan plan = *shownInputs_->plan;
        act([&] { action(viewModel_, plan); });
    });
    return button;
}

// Lays out the names beside the action buttons, then the last run and its warnings across the full
// width, then the badges, which wrap onto further lines.
QWidget* PlanDetailPane::buildHeaderCard() {
    auto* content = new QWidget;
    auto* lines = column(content, 12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    parts_.title = elidedLabel("color: white; font-weight: bold; font-size: 17px;", Qt::ElideRight);
    // A destination is cut in the middle, so both its beginning and its end stay readable.
    parts_.destinationLine =
        elidedLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)), Qt::ElideMiddle);
    parts_.nextRun =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    parts_.nextRun->setObjectName("planNextRun");
    for (QLabel* label : std::initializer_list<QLabel*>{parts_.title, parts_.destinationLine, parts_.nextRun}) {
        // Long names and summaries give way to the buttons rather than widen the pane.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // With the width hint ignored, the names could be squeezed down to nothing by the five
        // buttons; this keeps a readable minimum.
        label->setMinimumWidth(140);
        names->addWidget(label);
    }
    titleRow->addLayout(names, 1);

    parts_.test =
        actionButton("network.badge.shield.half.filled", false,
                     [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.testConnection(plan, std::nullopt); });
    parts_.sync = actionButton("arrow.triangle.branch", false,
                               [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.replicateNow(plan); });
    parts_.dryRun = actionButton("eye", false,
                                 [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.runDryRunEstimate(plan); });
    parts_.edit = actionButton("pencil", false,
                               [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.beginEditingPlan(plan); });
    parts_.backUpNow =
        actionButton("play.fill", true, [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.runBackup(plan); });
    for (VaelButton* button : {parts_.test, parts_.sync, parts_.dryRun, parts_.edit, parts_.backUpNow})
        titleRow->addWidget(button);
    lines->addLayout(titleRow);
    // The last run, with what the history says of it, across the card; a long reason is cut with an
    // ellipsis and shown whole in the tooltip.
    parts_.lastRun = elidedLabel(QString(), Qt::ElideRight);
    parts_.lastRun->setObjectName("planLastRun");
    parts_.lastRun->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(parts_.lastRun);
    parts_.lastRunWarnings =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::warning)));
    parts_.lastRunWarnings->setObjectName("planLastRunWarnings");
    parts_.lastRunWarnings->setWordWrap(true);
    parts_.lastRunWarnings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(parts_.lastRunWarnings);

    auto* badgeRow = new QWidget;
    auto* flow = new VaelFlowLayout(8, 8, badgeRow);
    flow->setContentsMargins(0, 0, 0, 0);
    // A badge's row is its view, so no function is needed to find the widget, unlike in the folder
    // list.
    badges_.emplace(VaelRowPlacement(static_cast<QLayout*>(flow)));
    lines->addWidget(badgeRow);
    return new VaelGlassCard(18, 14, content);
}

void PlanDetailPane::showHeader(const BackupPlan& plan, const Inputs& inputs) {
    const VaelLanguage language = inputs.language;
    parts_.title->setFullText(q(inputs.shownName));
    parts_.title->setToolTip(q(inputs.lookAlikeNote.value_or("")));
    parts_.destinationLine->setFullText(q(planDestinationLine(plan, language)));
    // Sets the label in the given language on each refresh that draws, so a language change
    // reaches the buttons without rebuilding them.
    const auto name = [language](VaelButton* button, std::string_view en, std::string_view tr) {
        button->setText(q(vaelText(en, tr, language)));
    };
    name(parts_.test, "Test", "Test Et");
    name(parts_.sync, "3-2-1 Sync", "3-2-1 Eşitle");
    name(parts_.dryRun, "Dry-Run", "Kuru Test");
    name(parts_.edit, "Edit", "Düzenle");
    name(parts_.backUpNow, "Back Up Now", "Yedekle");
    // Needs both a second destination and the encrypted vault mode: a mirror plan with a second
    // destination does not get the button.
    parts_.sync->setVisible(plan.secondaryDestination && plan.backupMode == BackupPlanMode::encryptedVault);
    // The whole badge is its own key, so a changed badge counts as a different row and gets a new
    // view. That is why the update function has nothing to do.
    badges_->show(
        planFeatureBadges(plan, language), [](const PlanFeatureBadge& badge) { return badge; },
        [](const PlanFeatureBadge& badge) {
            return new PlanFeatureBadgeView(badge.symbolName, q(badge.text), badge.tint);
        },
        [](PlanFeatureBadgeView*, const PlanFeatureBadge&) {});
}

// The card itself is kept in parts_, because showInputs() hides it as a whole when the plan has no
// estimate.
QWidget* PlanDetailPane::buildEstimateCard() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(paneSymbolLabel("eye.circle.fill", 22, accent()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    estimateTitle_ = plainTextLabel(QString(), "color: white; font-weight: bold; font-size: 12px;");
    texts->addWidget(estimateTitle_);
    parts_.estimateLine =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    texts->addWidget(parts_.estimateLine);
    row->addLayout(texts);
    row->addStretch(1);
    parts_.estimateCard = new VaelGlassCard(14, 14, content);
    return parts_.estimateCard;
}

QWidget* PlanDetailPane::buildSourcesCard() {
    auto* content = new QWidget;
    auto* lines = column(content, 8);
    parts_.sourcesHeading = plainTextLabel(QString(), kSectionHeadline);
    lines->addWidget(parts_.sourcesHeading);
    // This label takes the second place in the column, and the folder rows are inserted from index
    // 2. Adding a widget above them means raising that index.
    parts_.noSources =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::warning)));
    lines->addWidget(parts_.noSources);
    // The folder rows follow the heading and the empty text.
    sourceRows_.emplace(VaelRowPlacement(lines, 2), [](const SourceRow& row) { return row.row; });
    return new VaelGlassCard(16, 14, content);
}

// Rows are keyed by path. Everything in a row is derived from its path, so an existing row needs
// no update, and an edited path gets a row of its own.
void PlanDetailPane::showSources(const BackupPlan& plan, VaelLanguage language) {
    parts_.sourcesHeading->setText(q(sourceFoldersHeading(plan, language)));
    parts_.noSources->setVisible(plan.sourcePaths.empty());
    parts_.noSources->setText(
        q(vaelText("No source folders configured yet.", "Henüz kaynak klasör eklenmedi.", language)));
    sourceRows_->show(
        plan.sourcePaths, [](const std::string& path) { return path; },
        [this](const std::string& path) {
            // The members are the row, the path label and the reveal button. The label stays null
            // until it is made below, and the button gets its parent when the row's layout takes
            // it in.
            SourceRow r{new QWidget, nullptr, new QToolButton};
            r.row->setObjectName("planSourceRow");
            r.row->setAttribute(Qt::WA_StyledBackground);
            // The selector names the row, so the rounded background does not repeat behind the
            // widgets inside it.
            r.row->setStyleSheet(QString("QWidget#planSourceRow { background: %1; border-radius: 8px; }")
                                     .arg(css(VaelGlassTokens::surface1)));
            auto* line = new QHBoxLayout(r.row);
            line->setContentsMargins(8, 8, 8, 8);
            line->setSpacing(8);
            line->addWidget(paneSymbolLabel("folder.fill", 14, accent()));
            r.path = elidedLabel("color: white; font-family: monospace; font-size: 12.5px; background: transparent;",
                                 Qt::ElideMiddle);
            // The label shows the shortened path, while the tooltip and the click handler use the
            // full one.
            r.path->setFullText(q(homeAbbreviatedPath(path)));
            r.path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            r.path->setToolTip(q(path));
            line->addWidget(r.path, 1);
            r.reveal->setAutoRaise(true);
            r.reveal->setCursor(Qt::PointingHandCursor);
            r.reveal->setStyleSheet("QToolButton { border: none; background: transparent; }");
            // The icon is rendered at a fixed pixel ratio of 2 instead of the screen's, and the
            // icon size below keeps it at 14 logical pixels.
            r.reveal->setIcon(
                QIcon(planSymbolPixmap("arrow.up.right.square", 14, vaelQColor(VaelGlassTokens::textMuted), 2)));
            r.reveal->setIconSize(QSize(14, 14));
            // The path is captured by value, because the reference passed in is only good while
            // the row is being made.
            connect(r.reveal, &QToolButton::clicked, this, [this, path] { openFolder_(path); });
            line->addWidget(r.reveal);
            return r;
        },
        [](SourceRow&, const std::string&) {});
}

// Stacks the heading, the pills, the exclusion line, the notice about an unseen recovery key and
// the action row. The notice is added just before the actions, so it sits directly above the
// button it tells the user to press.
QWidget* PlanDetailPane::buildRetentionCard() {
    auto* content = new QWidget;
    auto* lines = column(content, 10);
    parts_.retentionHeading = plainTextLabel(QString(), kSectionHeadline);
    lines->addWidget(parts_.retentionHeading);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(12);
    // The stretch takes up the spare width, so the pills keep their natural size instead of
    // spreading over the card.
    pills->addStretch(1);
    pills_.emplace(VaelRowPlacement(pills));
    lines->addLayout(pills);

    parts_.rulesLine =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    lines->addWidget(parts_.rulesLine);

    // The key buttons wrap onto a second row rather than cut their labels short in a narrow window;
    // Remove Plan keeps the trailing edge of the first row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    keyButtons_ = new QWidget;
    auto* keyFlow = new VaelFlowLayout(10, 10, keyButtons_);
    keyFlow->setContentsMargins(0, 0, 0, 0);
    parts_.unseenKey =
        plainTextLabel(QString(), QString("color: %1; font-size: 11px; font-weight: 600;").arg(css(VaelGlassTokens::warning)));
    parts_.unseenKey->setObjectName("unseenRecoveryKey");
    parts_.unseenKey->setWordWrap(true);
    lines->addWidget(parts_.unseenKey);
    parts_.recoveryKey = actionButton(
        "key.fill", false, [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.revealRecoveryKey(plan); });
    parts_.rotate =
        actionButton("key.radiowaves.forward.fill", false,
                     [](BackupStudioViewModel& vm, const BackupPlan& plan) { vm.setRekeyTargetPlan(plan); });
    parts_.recoveryKit = actionButton("qrcode", false, [](BackupStudioViewModel& vm, const BackupPlan& plan) {
        vm.exportEmergencyRecoveryKit(plan);
    });
    for (VaelButton* button : {parts_.recoveryKey, parts_.rotate, parts_.recoveryKit}) keyFlow->addWidget(button);
    // For a plan without key buttons this container is empty but not hidden, so its stretch still
    // holds Remove Plan at the trailing edge.
    actions->addWidget(keyButtons_, 1);
    auto* remove = new PlanTintedGlassButton(QString(), "trash", VaelGlassTokens::danger);
    // In a narrow pane its label is cut (whole in its tooltip) before the card grows wider than
    // the pane.
    remove->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // This button has its own class, so it does not come from actionButton(), but it follows the
    // same steps: check, copy, act. The copy matters most here, since the action may delete the
    // plan it is given; the refresh afterwards shows whatever is selected then.
    connect(remove, &QAbstractButton::clicked, this, [this] {
        if (!shownInputs_ || !shownInputs_->plan) return;
        const BackupPlan plan = *shownInputs_->plan;
        act([&] { viewModel_.confirmAndDeletePlan(plan); });
    });
    parts_.remove = remove;
    actions->addWidget(remove, 0, Qt::AlignTop);
    lines->addLayout(actions);
    return new VaelGlassCard(16, 14, content);
}

void PlanDetailPane::showRetention(const BackupPlan& plan, VaelLanguage language) {
    // A mirror keeps one copy and archives replaced files in its safety net: no snapshots to thin
    // out and no key of its own.
    const bool mirror = plan.backupMode == BackupPlanMode::mirrorCloneSafetyNet;
    parts_.retentionHeading->setText(
        q(mirror ? vaelText("Exclusions", "Hariç Tutmalar", language)
                 : vaelText("Retention Policy (GFS) & Exclusions", "Saklama Politikası (GFS) & Hariç Tutmalar",
                            std::nullopt, language)));
    // A mirror passes an empty list, which takes away pills left from a plan shown before. As with
    // the badges, the pill is its own key and the update stays empty.
    pills_->show(
        mirror ? std::vector<RetentionPill>() : retentionPills(plan.retention, language), [](const RetentionPill& pill) { return pill; },
        [](const RetentionPill& pill) { return new PlanRetentionPillView(q(pill.label), q(pill.value)); },
        [](PlanRetentionPillView*, const RetentionPill&) {});
    parts_.rulesLine->setText(q(excludeRulesLine(plan, language)));
    // The three key actions appear and disappear together, as they make sense only for a plan with
    // an encrypted vault. Their texts are set either way, so they are right when the buttons come
    // back.
    parts_.recoveryKey->setVisible(plan.isEncryptedVault());
    parts_.rotate->setVisible(plan.isEncryptedVault());
    parts_.recoveryKit->setVisible(plan.isEncryptedVault());
    parts_.recoveryKey->setText(q(vaelText("Recovery Key", "Kurtarma Anahtarı", language)));
    parts_.rotate->setText(q(vaelText("Rotate / Recover Passphrase", "Parola Değiştir / Kurtar", language)));
    parts_.recoveryKit->setText(q(vaelText("Emergency Recovery Kit (QR)", "Acil Kurtarma Kiti (QR)", language)));
    parts_.remove->setText(q(vaelText("Remove Plan", "Planı Kaldır", language)));
}

}  // namespace vael

/*
 * Draws the drives tab as a scrolling page of cards made afresh from one state value. A
 * notification from the view model leads to refresh, which computes the state, compares it with
 * the one the page was built for, and calls rebuild only when they differ. Rebuild retires the old
 * widgets, then has the build methods read the stored state and lay out new ones, keeping pointers
 * to the parts the accessors hand out. Clicks go straight to the view model, and their results
 * come back by the same route. Widget pointers taken from here therefore hold only until the next
 * rebuild.
 */
#include "VaelBackupApp/Screens/Drives/ExternalDrivesView.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vael {

using timetravel::css;
using timetravel::plainLabel;
using timetravel::q;

namespace {

// Text sizes of the tab, in device-independent pixels.
constexpr int kHeadline = 14;
constexpr int kCaption = 11;
constexpr int kCaption2 = 10;
// Used here as the side of the volume and empty-state symbols, not as a font size.
constexpr int kTitle2 = 22;

// Builds a style sheet without a selector, so it applies to the label it is set on. For example,
// size 14 with bold gives the colour, then "font-size: 14px;" and "font-weight: bold;", and leaves
// the font family alone.
QString textStyle(VaelColor color, int size, bool bold = false, bool monospace = false) {
    QString style = QString("color: %1; font-size: %2px;").arg(css(color)).arg(size);
    if (bold) style += " font-weight: bold;";
    if (monospace) style += " font-family: monospace;";
    return style;
}

const VaelColor kWhite = VaelColor::white(1);

// The parent must not be null: its device pixel ratio is read so that the pixmap is made for the
// screen's real resolution, while the label keeps a fixed square of side by side logical pixels.
QLabel* symbolLabel(const std::string& symbolName, int side, VaelColor color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(studioSymbolPixmap(symbolName, side, vaelQColor(color), parent->devicePixelRatioF()));
    icon->setFixedSize(side, side);
    return icon;
}

VaelButton* button(const std::string& title, VaelButtonStyle style, QWidget* parent,
                   const std::string& symbolName = {}) {
    auto* b = new VaelButton(q(title), style, parent);
    // An empty name means a button with text only, which is what callers get when they leave the
    // argument out.
    if (!symbolName.empty()) setStudioButtonSymbol(*b, symbolName);
    return b;
}

VaelButton* glassButton(const std::string& title, QWidget* parent, const std::string& symbolName = {}) {
    return button(title, VaelGlassButtonStyle{false}, parent, symbolName);
}

// A title drawn after its symbol, in one colour; it takes the row's free width and wraps when the
// buttons after it leave too little.
QLabel* symbolTitle(QHBoxLayout* row, const std::string& symbolName, const std::string& title, VaelColor color,
                    QWidget* parent) {
    // The symbol is 16 pixels square beside 14 pixel text. The gap after it is added by hand, so
    // the rows passed in set their own spacing to 0.
    row->addWidget(symbolLabel(symbolName, kHeadline + 2, color, parent));
    row->addSpacing(4);
    auto* label = plainLabel(textStyle(color, kHeadline, true), parent);
    label->setText(q(title));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return label;
}

// The layout has no owner yet: the caller must add it to another layout or install it on a widget.
// Its margins are zero because the cards and the page bring their own.
QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Installing the layout also makes the widget the parent of whatever was added to it. The volume
// and SMART sections rely on this, since they create their titles and cards without a parent.
QWidget* sectionWidget(QLayout* layout) {
    auto* widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

}  // namespace

ExternalDrivesView::ExternalDrivesView(BackupStudioViewModel& viewModel, QWidget* parent)
    : QScrollArea(parent), viewModel_(viewModel) {
    setObjectName("externalDrives");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the page's width constant, so wrapped texts do not reflow
    // when a rebuild makes the page taller or shorter.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The child selectors stop at the page, which sits inside the viewport, so the widgets deeper
    // down keep their own backgrounds.
    setStyleSheet(
        "QScrollArea#externalDrives, QScrollArea#externalDrives > QWidget > QWidget { background: "
        "transparent; }");
    page_ = new QWidget(this);
    stack_ = new QVBoxLayout(page_);
    stack_->setContentsMargins(22, 22, 22, 22);
    stack_->setSpacing(18);
    // The page is stretched to at least the viewport's height; without this the sections would
    // spread out over the spare room when there are few of them.
    stack_->setAlignment(Qt::AlignTop);
    setWidget(page_);
    observation_ = viewModel_.observe([this] { refresh(); });
    // Fills the page for the first time without waiting for a change: built_ is still empty, so
    // this call cannot take the early return.
    refresh();
}

ExternalDrivesView::~ExternalDrivesView() = default;

void ExternalDrivesView::refresh() {
    shown_ = drivesTabState(viewModel_);
    // Notifications that leave this tab's state as it was stop here, so the widgets, and pointers
    // to them, survive. Any difference replaces the whole page, not just the section it concerns.
    if (built_ && *built_ == shown_) return;
    rebuild();
    // Recorded only after the build, so built_ describes widgets that exist.
    built_ = shown_;
}

void ExternalDrivesView::rebuild() {
    // A button's own click may have set this off: what it sits in goes once control is back.
    vaelRetireChildWidgets(page_);
    // These lists are appended to while building and the pointers below are set only when their
    // part is shown, so both must be emptied first or they would still refer to retired widgets.
    // The header, the section titles and the snapshot buttons are missing here because each build
    // assigns them anew.
    volumeCards_.clear();
    lockRows_.clear();
    smartCards_.clear();
    snapshotLines_.clear();
    emptyVolumes_ = emptySmart_ = emptySnapshots_ = snapshotsUnavailable_ = nullptr;
    locksCard_ = nullptr;
    locksTitle_ = nullptr;
    dismiss_ = nullptr;

    // The order of these calls is the order on the page, with the locks card, when there is one,
    // between the volumes and the SMART section.
    stack_->addWidget(buildHeader());
    stack_->addWidget(buildVolumes());
    if (shown_.locks) stack_->addWidget(buildLocks(*shown_.locks));
    stack_->addWidget(buildSmart());
    stack_->addWidget(buildSnapshots());
    // Qt does not show a new child at once when its parent is already visible, which is the
    // situation in a rebuild while the tab is open.
    vaelShowChildWidgets(page_);
}

QWidget* ExternalDrivesView::buildHeader() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = column(4);
    headerTitle_ = plainLabel(textStyle(kWhite, kHeadline, true), content);
    headerTitle_->setText(q(shown_.headerTitle));
    headerTitle_->setWordWrap(true);
    texts->addWidget(headerTitle_);
    auto* subtitle = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption), content);
    subtitle->setText(q(shown_.headerSubtitle));
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    // The texts take the free width and wrap within it, leaving the button at its own size.
    row->addLayout(texts, 1);
    rescan_ = glassButton(shown_.rescanTitle, content, shown_.rescanSymbolName);
    connect(rescan_, &QAbstractButton::clicked, this, [this] { viewModel_.rescanDrives(); });
    // Blocks a second rescan from this button while the state says one is running.
    rescan_->setEnabled(!shown_.isScanning);
    row->addWidget(rescan_, 0, Qt::AlignVCenter);
    return new VaelGlassCard(16, 14, content, page_);
}

QWidget* ExternalDrivesView::buildVolumes() {
    auto* section = column(10);
    // Made without a parent; it gets one when sectionWidget installs the layout.
    volumesTitle_ = plainLabel(textStyle(kWhite, kHeadline, true));
    volumesTitle_->setText(q(shown_.volumesTitle));
    section->addWidget(volumesTitle_);
    for (const DrivesVolumeCardState& volume : shown_.volumes) section->addWidget(buildVolumeCard(volume));
    // The text's presence alone decides on this card; the list of volumes is not looked at here.
    if (shown_.emptyVolumesText) {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(symbolLabel(shown_.emptyVolumesSymbolName, kTitle2, VaelGlassTokens::textMuted, content));
        emptyVolumes_ = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption), content);
        emptyVolumes_->setText(q(*shown_.emptyVolumesText));
        emptyVolumes_->setWordWrap(true);
        row->addWidget(emptyVolumes_, 1);
        // The card spans the column: an aligned card would be laid out narrower than the width its
        // wrapped text's height was measured at, and lose its last lines.
        section->addWidget(new VaelGlassCard(18, 14, content));
    }
    auto* widget = sectionWidget(section);
    widget->setParent(page_);
    return widget;
}

// Builds one volume's card and appends its parts to volumeCards_, so the list's order matches
// shown_.volumes.
QWidget* ExternalDrivesView::buildVolumeCard(const DrivesVolumeCardState& state) {
    VolumeCard parts;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    parts.icon = symbolLabel(state.symbolName, kTitle2, state.symbolColor, content);
    row->addWidget(parts.icon, 0, Qt::AlignVCenter);

    auto* info = column(4);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    parts.name = plainLabel(textStyle(kWhite, 14, true), content);
    parts.name->setText(q(state.volume.name));
    firstLine->addWidget(parts.name);
    parts.fileSystemBadge = new VaelSuiteCapsuleLabel(
        q(state.fileSystemBadge), vaelMonospacedFont(kCaption2, QFont::Bold, content),
        vaelQColor(VaelGlassTokens::textPrimary), vaelQColor(VaelGlassTokens::surface2), 6, 2, content);
    firstLine->addWidget(parts.fileSystemBadge, 0, Qt::AlignVCenter);
    parts.busLabel = plainLabel(textStyle(VaelGlassTokens::textMuted, kCaption2), content);
    parts.busLabel->setText(q(state.busLabel));
    firstLine->addWidget(parts.busLabel);
    if (state.readOnlyNTFSBadge) {
        parts.readOnlyNTFSBadge = plainLabel(textStyle(VaelGlassTokens::warning, kCaption2, true), content);
        parts.readOnlyNTFSBadge->setText(q(*state.readOnlyNTFSBadge));
        firstLine->addWidget(parts.readOnlyNTFSBadge);
    }
    firstLine->addStretch(1);
    info->addLayout(firstLine);
    parts.capacity = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption), content);
    parts.capacity->setText(q(state.capacityLine));
    info->addWidget(parts.capacity);
    parts.usage = new VaelSuiteProgressBar(state.usedFraction, state.barColor, {6, 0.10, 1, 1, 0}, content);
    parts.usage->setFixedHeight(6);
    // Up to three buttons share the row with this column, so the minimum keeps the usage bar
    // readable when they squeeze it.
    parts.usage->setMinimumWidth(160);
    info->addWidget(parts.usage);
    row->addLayout(info, 1);

    // The click handlers need a copy of their own: state refers into shown_, which the next
    // refresh overwrites while a retired button may still exist.
    const DiskVolumeInfo volume = state.volume;
    // Each of the three buttons is made only when the state carries its title; otherwise its
    // pointer in parts stays null.
    if (state.bindTitle) {
        parts.bind = button(*state.bindTitle, VaelPrimaryButtonStyle{}, content);
        // The window's header button starts a plan through the same operation with no volume; here
        // the second argument names this one.
        connect(parts.bind, &QAbstractButton::clicked, this,
                [this, volume] { viewModel_.beginCreatingNewPlan(std::nullopt, volume); });
        row->addWidget(parts.bind, 0, Qt::AlignVCenter);
    }
    if (state.locksTitle) {
        parts.locks = glassButton(*state.locksTitle, content);
        connect(parts.locks, &QAbstractButton::clicked, this,
                [this, volume] { viewModel_.inspectLocksOnVolume(volume); });
        row->addWidget(parts.locks, 0, Qt::AlignVCenter);
    }
    if (state.ejectTitle) {
        parts.eject = glassButton(*state.ejectTitle, content);
        connect(parts.eject, &QAbstractButton::clicked, this,
                [this, volume] { viewModel_.ejectExternalVolume(volume); });
        row->addWidget(parts.eject, 0, Qt::AlignVCenter);
    }
    parts.card = new VaelGlassCard(14, 14, content);
    // Copies the pointers only; the widgets themselves belong to their Qt parents.
    volumeCards_.push_back(parts);
    return parts.card;
}

// Called only when the state has a locks card; otherwise the pointers that rebuild cleared stay
// null and lockRows_ stays empty.
QWidget* ExternalDrivesView::buildLocks(const DrivesLocksCardState& state) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    locksTitle_ = symbolTitle(top, state.symbolName, state.title, VaelGlassTokens::warning, content);
    dismiss_ = glassButton(state.dismissTitle, content);
    connect(dismiss_, &QAbstractButton::clicked, this, [this] { viewModel_.dismissVolumeLocks(); });
    top->addWidget(dismiss_);
    stack->addLayout(top);

    for (const DrivesLockRowState& holder : state.rows) {
        LockRow parts;
        parts.row = new QWidget(content);
        parts.row->setObjectName("drivesLockRow");
        // Has Qt paint the style sheet's background on this plain widget. The sheet selects by
        // object name, so the labels inside the row do not pick up the fill.
        parts.row->setAttribute(Qt::WA_StyledBackground);
        parts.row->setStyleSheet(QString("QWidget#drivesLockRow { background: %1; border-radius: 7px; }")
                                     .arg(css(VaelGlassTokens::surface1)));
        auto* line = new QHBoxLayout(parts.row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(10);
        parts.processName = plainLabel(textStyle(kWhite, kCaption, true), parts.row);
        parts.processName->setText(q(holder.processName));
        line->addWidget(parts.processName);
        parts.pid = plainLabel(textStyle(VaelGlassTokens::textMuted, kCaption2, false, true), parts.row);
        parts.pid->setText(q(holder.pidText));
        line->addWidget(parts.pid);
        parts.lockedPath =
            new VaelSuiteTextView(q(holder.lockedPath), vaelMonospacedFont(kCaption2, QFont::Normal, parts.row),
                                  vaelQColor(VaelGlassTokens::textSecondary), parts.row);
        // A long path loses its middle, so its start and the file name at its end stay readable in
        // whatever width the row has left.
        parts.lockedPath->setElideMode(Qt::ElideMiddle);
        line->addWidget(parts.lockedPath, 1);
        if (holder.releaseTitle) {
            parts.release = glassButton(*holder.releaseTitle, parts.row);
            // Copied for the handler because holder refers into shown_, as with the volume above.
            const VolumeLockProcess process = holder.process;
            connect(parts.release, &QAbstractButton::clicked, this,
                    [this, process] { viewModel_.releaseLockProcess(process); });
            line->addWidget(parts.release);
        }
        stack->addWidget(parts.row);
        lockRows_.push_back(parts);
    }
    locksCard_ = new VaelGlassCard(16, 14, content, page_);
    return locksCard_;
}

QWidget* ExternalDrivesView::buildSmart() {
    auto* section = column(10);
    smartTitle_ = plainLabel(textStyle(kWhite, kHeadline, true));
    smartTitle_->setText(q(shown_.smartTitle));
    section->addWidget(smartTitle_);
    for (const DrivesSmartCardState& report : shown_.smartReports) {
        SmartCard parts;
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        auto* texts = column(3);
        // Written out because textStyle takes whole pixel sizes only.
        parts.modelName = plainLabel("color: white; font-size: 12.5px; font-weight: bold;", content);
        parts.modelName->setText(q(report.modelName));
        texts->addWidget(parts.modelName);
        parts.detail = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption), content);
        parts.detail->setText(q(report.detailLine));
        texts->addWidget(parts.detail);
        row->addLayout(texts, 1);
        parts.score = plainLabel(textStyle(report.scoreColor, 17, true), content);
        parts.score->setText(q(report.scoreText));
        row->addWidget(parts.score, 0, Qt::AlignVCenter);
        parts.card = new VaelGlassCard(14, 14, content);
        section->addWidget(parts.card);
        smartCards_.push_back(parts);
    }
    if (shown_.emptySmartText) {
        // This label is itself the card's content, so it needs no parent here and no row around
        // it.
        emptySmart_ = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption));
        emptySmart_->setText(q(*shown_.emptySmartText));
        emptySmart_->setWordWrap(true);
        section->addWidget(new VaelGlassCard(14, 14, emptySmart_));
    }
    auto* widget = sectionWidget(section);
    widget->setParent(page_);
    return widget;
}

// The presence of unavailableText switches several things together. With it, the create button is
// glass, disabled, half transparent and carries the text as its tooltip, and a warning line
// appears under the title row. Without it, the button has the primary look and can be clicked.
QWidget* ExternalDrivesView::buildSnapshots() {
    const DrivesSnapshotCardState& state = shown_.snapshots;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    snapshotsTitle_ = symbolTitle(top, state.symbolName, state.title, kWhite, content);
    // The kit's buttons draw no disabled state: one that cannot act steps back from the main look.
    const bool canCreate = !state.unavailableText;
    // The two looks are different types, so the first is wrapped in VaelButtonStyle to give both
    // branches a common one.
    createSnapshot_ =
        button(state.createTitle, canCreate ? VaelButtonStyle{VaelPrimaryButtonStyle{}} : VaelGlassButtonStyle{false},
               content, state.createSymbolName);
    connect(createSnapshot_, &QAbstractButton::clicked, this, [this] { viewModel_.createLocalAPFSSnapshotNow(); });
    createSnapshot_->setEnabled(canCreate);
    if (!canCreate) {
        auto* dimmed = new QGraphicsOpacityEffect(createSnapshot_);
        dimmed->setOpacity(0.5);
        // The button takes ownership of the effect, which goes when the button does.
        createSnapshot_->setGraphicsEffect(dimmed);
        // Reading the optional is valid here because canCreate is false exactly when it holds a
        // text.
        createSnapshot_->setToolTip(q(*state.unavailableText));
    }
    top->addWidget(createSnapshot_);
    top->addSpacing(8);
    openInSibling_ = glassButton(state.openInSiblingTitle, content, state.openInSiblingSymbolName);
    // The settings tab's launch: a sibling that is not installed is said in an error toast.
    connect(openInSibling_, &QAbstractButton::clicked, this,
            [this, app = state.sibling, label = state.siblingLabel] { viewModel_.launchSuiteApp(app, label); });
    // Hidden rather than left out, so openInSibling_ points to a button after a build even when no
    // sibling is offered, unlike the optional parts that stay null.
    openInSibling_->setVisible(state.offersSibling);
    top->addWidget(openInSibling_);
    stack->addLayout(top);
    if (state.unavailableText) {
        snapshotsUnavailable_ = plainLabel(textStyle(VaelGlassTokens::warning, kCaption), content);
        snapshotsUnavailable_->setText(q(*state.unavailableText));
        snapshotsUnavailable_->setWordWrap(true);
        stack->addWidget(snapshotsUnavailable_);
    }
    // One line per name in the state's order, so an index into snapshotLines_ is also an index
    // into state.names.
    for (const std::string& name : state.names) {
        auto* line = plainLabel(textStyle(VaelGlassTokens::textSecondary, kCaption, false, true), content);
        line->setText(q(name));
        stack->addWidget(line);
        snapshotLines_.push_back(line);
    }
    // Tested apart from unavailableText, so both texts appear if the state carries both.
    if (state.emptyText) {
        emptySnapshots_ = plainLabel(textStyle(VaelGlassTokens::textMuted, kCaption), content);
        emptySnapshots_->setText(q(*state.emptyText));
        emptySnapshots_->setWordWrap(true);
        stack->addWidget(emptySnapshots_);
    }
    return new VaelGlassCard(16, 14, content, page_);
}

}  // namespace vael

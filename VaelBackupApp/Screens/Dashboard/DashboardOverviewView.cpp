/*
 * Builds the dashboard's scrolling column once and then keeps its widgets in step with the view
 * model. The build methods make the cards with empty texts and connect their buttons, and refresh
 * fills them from state values computed by the dashboard functions. Refresh runs on a view model
 * change, on a timer tick while the view is shown, when the view appears and when the clock is
 * replaced. The hero, the plans and the history remember the state they last showed and skip equal
 * ones. Buttons act on the view model only, so what they change comes back to the screen through
 * refresh.
 */
#include "VaelBackupApp/Screens/Dashboard/DashboardOverviewView.hpp"

#include "VaelBackupApp/Screens/Dashboard/DashboardScoreRing.hpp"
#include "VaelBackupApp/Screens/Dashboard/DashboardWidgetParts.hpp"
#include "VaelBackupApp/Screens/Dashboard/ThroughputSparklineLeafView.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Text/VaelElidedLabel.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vael {

using namespace dashboard;

namespace {

constexpr qreal kCornerRadius = 14;

// The title starts empty: the texts depend on the language, so refresh sets them, and sets them
// again when the language changes.
VaelButton* button(bool primary, QWidget* parent) {
    return primary ? new VaelButton(QString(), VaelPrimaryButtonStyle{}, parent)
                   : new VaelButton(QString(), VaelGlassButtonStyle{false}, parent);
}

// Used on every refresh that reaches a button, so the title and the symbol are both replaced and
// neither is left over from an earlier state.
void showButton(VaelButton& b, const StudioButtonState& state) {
    b.setText(q(state.title));
    setStudioButtonSymbol(b, state.symbolName);
}

QWidget* bare(QWidget* parent = nullptr) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_TranslucentBackground);
    return w;
}

// Shows the named symbol in `label`, drawn again only when the symbol or its colour changed.
void showSymbol(QLabel& label, const std::string& symbolName, int side, const QColor& color) {
    // The key joins the symbol's name and its colour with alpha, and is never empty, so a new
    // label, which has no such property, is drawn on its first call. The side is not part of the
    // key: a label has to be given the same side each time.
    const QString key = q(symbolName) + color.name(QColor::HexArgb);
    if (label.property("shownSymbol").toString() == key) return;
    label.setProperty("shownSymbol", key);
    label.setPixmap(studioSymbolPixmap(symbolName, side, color, label.devicePixelRatioF()));
}

// A capsule of caption text on surface2 after a symbol; its text label in `text`.
QWidget* capsule(const std::string& symbolName, QLabel*& text, QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    // The style sheet selects by this name, so the background and the round corners stay on the
    // box and do not pass to the labels inside it.
    box->setObjectName("dashboardCapsule");
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QString("QWidget#dashboardCapsule { background: %1; border-radius: 8px; }")
                           .arg(vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(3);
    row->addWidget(symbolLabel(symbolName, 10, accent(), box));
    // Handed back through the reference so that the caller can change the text later; the box owns
    // the label once the row holds it.
    text = textLabel(10, accentColor(VaelProductPalette::deepEmerald), QFont::Bold, true, box);
    row->addWidget(text);
    return box;
}

}  // namespace

// Every card is built before the view model is observed, because refresh uses the widgets of all
// of them without checking for null. The explicit refresh at the end puts the first texts in.
DashboardOverviewView::DashboardOverviewView(BackupStudioViewModel& viewModel, QWidget* parent)
    : QScrollArea(parent), viewModel_(viewModel), now_([] { return std::chrono::system_clock::now(); }) {
    setObjectName("dashboardOverview");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The bar takes its room even when the page fits, so the width that the cards wrap to does not
    // change when a card opens or a row is added.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The column only scrolls down: its cards wrap and cut their texts to the width they get.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The two selectors name the scroll area and the page inside its viewport. They depend on the
    // object name set above; under another name the page would paint its own background.
    setStyleSheet(
        "QScrollArea#dashboardOverview, QScrollArea#dashboardOverview > QWidget > QWidget { background: "
        "transparent; }");
    auto* page = new QWidget(this);
    column_ = new QVBoxLayout(page);
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(18);
    column_->setAlignment(Qt::AlignTop);
    column_->addWidget(buildHero());
    column_->addWidget(buildBanner());
    column_->addWidget(buildTiles());
    column_->addWidget(buildOnboarding());
    plansSection_ = bare(page);
    plansSection_->setObjectName("dashboardPlans");
    auto* plans = new QVBoxLayout(plansSection_);
    plans->setContentsMargins(0, 0, 0, 0);
    plans->setSpacing(10);
    plansHeading_ = textLabel(13, VaelColor::white(1), QFont::Bold);
    plans->addWidget(plansHeading_);
    auto* planRowsColumn = new QVBoxLayout;
    planRowsColumn->setSpacing(10);
    plans->addLayout(planRowsColumn);
    // The row list places its widgets in this inner layout, apart from the heading, and reaches a
    // row's outer widget through the function given here.
    planRows_.emplace(VaelRowPlacement(planRowsColumn), [](const PlanRow& row) { return row.card; });
    column_->addWidget(plansSection_);
    column_->addWidget(buildHistoryCard());
    // Last: the graph opens below everything else, so opening or closing it never moves a row.
    column_->addWidget(buildThroughputCard());
    column_->addStretch(1);
    setWidget(page);

    ticker_ = new QTimer(this);
    // The interval is only set here. The timer starts in showEvent and stops in hideEvent, so a
    // hidden dashboard is not refreshed for the passing of time alone.
    ticker_->setInterval(relativeDateTickMs);
    ticker_->setTimerType(Qt::CoarseTimer);
    connect(ticker_, &QTimer::timeout, this, [this] { refresh(); });

    observation_ = viewModel_.observe([this] { refresh(); });
    refresh();
}

DashboardOverviewView::~DashboardOverviewView() = default;

// Replaces the clock that the plan rows' times are computed from. The refresh follows at once, so
// that no row keeps a text worked out with the old clock.
void DashboardOverviewView::setNow(std::function<Date()> now) {
    now_ = std::move(now);
    refresh();
}

void DashboardOverviewView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Time passed while the tab was away.
    refresh();
    // Started after the refresh, so the first tick comes a full interval after texts that are
    // already up to date.
    ticker_->start();
}

void DashboardOverviewView::hideEvent(QHideEvent* event) {
    ticker_->stop();
    QScrollArea::hideEvent(event);
}

// Lays out the ring, the title with its tips, and the two actions side by side. The tips column
// starts empty and showHero fills it, as the number of tips changes with the state.
QWidget* DashboardOverviewView::buildHero() {
    auto* content = bare();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(22);
    ring_ = new DashboardScoreRing(content);
    row->addWidget(ring_, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    heroTitle_ = textLabel(17, VaelColor::white(1), QFont::Bold);
    titleRow->addWidget(heroTitle_);
    badge_ = textLabel(10, accentColor(VaelProductPalette::deepEmerald), QFont::Bold, true);
    badge_->setObjectName("snapshotBadge");
    badge_->setStyleSheet(
        QString("QLabel#snapshotBadge { color: %1; background: %2; border-radius: 8px; padding: 3px 8px; }")
            .arg(accent().name(), vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb)));
    titleRow->addWidget(badge_);
    titleRow->addStretch(1);
    text->addLayout(titleRow);
    auto* tipsColumn = new QVBoxLayout;
    tipsColumn->setSpacing(8);
    text->addLayout(tipsColumn);
    tipRows_.emplace(VaelRowPlacement(tipsColumn), [](const TipRow& row) { return row.line; });
    // The text column alone has a stretch factor, so it takes the width that the ring and the
    // buttons leave, and the tips wrap within it.
    row->addLayout(text, 1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    addPlan_ = button(true, content);
    connect(addPlan_, &QAbstractButton::clicked, this,
            [this] { viewModel_.beginCreatingNewPlan(std::nullopt, std::nullopt); });
    demoVault_ = button(false, content);
    connect(demoVault_, &QAbstractButton::clicked, this, [this] { viewModel_.createDemoVault(); });
    actions->addWidget(addPlan_, 0, Qt::AlignRight);
    actions->addWidget(demoVault_, 0, Qt::AlignRight);
    row->addLayout(actions);
    auto* card = new VaelGlassCard(20, kCornerRadius, content);
    card->setObjectName("dashboardHero");
    return card;
}

// The card is kept in a member because refresh hides it whole when there is nothing to say about
// disk access. Its texts are written only while it is visible.
QWidget* DashboardOverviewView::buildBanner() {
    auto* content = bare();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    bannerIcon_ = new QLabel(content);
    row->addWidget(bannerIcon_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    bannerTitle_ = textLabel(11, VaelColor::white(1), QFont::Bold);
    bannerText_ = textLabel(11, VaelGlassTokens::textSecondary);
    bannerText_->setWordWrap(true);
    text->addWidget(bannerTitle_);
    text->addWidget(bannerText_);
    row->addLayout(text, 1);
    banner_ = new VaelGlassCard(12, kCornerRadius, content);
    banner_->setObjectName("dashboardAccessBanner");
    return banner_;
}

// Makes four cards in one grid row. The labels go into tiles_ and the icons into tileIcons_, and
// both must be filled in the same order, since refresh uses one index for the two.
QWidget* DashboardOverviewView::buildTiles() {
    auto* grid = bare();
    grid->setObjectName("dashboardMetrics");
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(14);
    layout->setVerticalSpacing(14);
    for (int i = 0; i < 4; ++i) {
        auto* content = bare();
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* header = new QHBoxLayout;
        Tile tile{textLabel(11, VaelGlassTokens::textSecondary, QFont::DemiBold),
                  new DashboardFittingLabel(20, VaelColor::white(1), QFont::Bold, 0.75, Qt::ElideRight, content),
                  textLabel(10, VaelGlassTokens::textMuted)};
        tile.value->setObjectName("tileValue");
        // The subtitle names what its figure is taken over, which may take more than a tile's width:
        // it wraps in the tile rather than widen the row of tiles.
        tile.subtitle->setWordWrap(true);
        tile.subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* icon = new QLabel(content);
        header->addWidget(tile.title);
        header->addStretch(1);
        header->addWidget(icon);
        column->addLayout(header);
        column->addWidget(tile.value);
        column->addWidget(tile.subtitle);
        tiles_.push_back(tile);
        tileIcons_.push_back(icon);
        auto* card = new VaelGlassCard(14, kCornerRadius, content, grid);
        layout->addWidget(card, 0, i);
        // Equal stretch factors let the four columns grow alike, whatever the length of the
        // figures in them.
        layout->setColumnStretch(i, 1);
        layout->setColumnMinimumWidth(i, 10);
    }
    return grid;
}

// Holds the header that opens and closes the graph. The graph is not made here: showThroughput
// adds it to this column below the header when the setting says it is open, and takes it out
// again.
QWidget* DashboardOverviewView::buildThroughputCard() {
    auto* content = bare();
    throughputColumn_ = new QVBoxLayout(content);
    throughputColumn_->setContentsMargins(0, 0, 0, 0);
    throughputColumn_->setSpacing(10);
    disclosure_ = new DashboardDisclosureHeader(content);
    connect(disclosure_, &QAbstractButton::clicked, this, [this] {
        // Read at the moment of the click, so the new value is the opposite of the setting as it
        // is now. The click does not touch the graph; the next refresh reads the setting and opens
        // or closes it.
        const bool open = !viewModel_.settings().showThroughputSparkline;
        viewModel_.updateSettings([open](BackupAppSettings& s) { s.showThroughputSparkline = open; });
    });
    throughputColumn_->addWidget(disclosure_);
    auto* card = new VaelGlassCard(14, kCornerRadius, content);
    card->setObjectName("dashboardThroughput");
    return card;
}

QWidget* DashboardOverviewView::buildOnboarding() {
    auto* content = bare();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Taken once at build time, unlike the texts of this card, so a refresh never changes this
    // symbol.
    const std::string symbol = dashboardOnboardingState(viewModel_.language()).symbolName;
    column->addWidget(symbolLabel(symbol, 38, accent(), content), 0, Qt::AlignHCenter);
    onboardingTitle_ = textLabel(15, VaelColor::white(1), QFont::Bold);
    onboardingTitle_->setAlignment(Qt::AlignCenter);
    onboardingTitle_->setWordWrap(true);
    column->addWidget(onboardingTitle_);
    onboardingText_ = textLabel(11, VaelGlassTokens::textSecondary);
    onboardingText_->setAlignment(Qt::AlignCenter);
    onboardingText_->setWordWrap(true);
    onboardingText_->setMaximumWidth(560);
    // Centred between stretches rather than by alignment: an aligned label is laid out at its
    // preferred width but given the height of the whole width, which cuts its last lines.
    auto* textRow = new QHBoxLayout;
    textRow->addStretch(1);
    // The factor of 100 against 1 on each side gives the label nearly the whole row until its
    // maximum width stops it. A row 510 wide leaves it about 500; a row 800 wide leaves it 560,
    // with about 120 on each side.
    textRow->addWidget(onboardingText_, 100);
    textRow->addStretch(1);
    column->addLayout(textRow);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 4, 0, 0);
    createFirstPlan_ = button(true, content);
    connect(createFirstPlan_, &QAbstractButton::clicked, this,
            [this] { viewModel_.beginCreatingNewPlan(std::nullopt, std::nullopt); });
    tryDemo_ = button(false, content);
    connect(tryDemo_, &QAbstractButton::clicked, this, [this] {
        // The same button offers to recover the plans while the plans file is damaged, when
        // refresh gives it another title. The check is made on the click, and without it that
        // title would lead to a new demo vault.
        if (viewModel_.damagedPlansFile()) return viewModel_.askAboutDamagedPlansFile();
        viewModel_.createDemoVault();
    });
    buttons->addStretch(1);
    buttons->addWidget(createFirstPlan_);
    buttons->addWidget(tryDemo_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    onboarding_ = new VaelGlassCard(24, kCornerRadius, content);
    onboarding_->setObjectName("dashboardOnboarding");
    return onboarding_;
}

QWidget* DashboardOverviewView::buildHistoryCard() {
    auto* content = bare();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    // The symbol is read from the state of an empty history, as the heading's symbol is set once
    // here and no refresh changes it.
    header->addWidget(symbolLabel(dashboardHistoryState({}, viewModel_.language()).symbolName, 14, Qt::white, content));
    historyHeading_ = textLabel(13, VaelColor::white(1), QFont::Bold);
    header->addWidget(historyHeading_);
    header->addStretch(1);
    csv_ = button(false, content);
    csv_->setObjectName("historyCSV");
    // The flag chooses the format: true exports CSV, and the JSON button below passes false.
    connect(csv_, &QAbstractButton::clicked, this, [this] { viewModel_.exportHistory(true); });
    json_ = button(false, content);
    json_->setObjectName("historyJSON");
    connect(json_, &QAbstractButton::clicked, this, [this] { viewModel_.exportHistory(false); });
    clear_ = button(false, content);
    clear_->setObjectName("historyClear");
    connect(clear_, &QAbstractButton::clicked, this, [this] { viewModel_.clearRunHistory(); });
    header->addWidget(csv_);
    header->addWidget(json_);
    header->addWidget(clear_);
    column->addLayout(header);
    historyEmpty_ = textLabel(11, VaelGlassTokens::textSecondary);
    column->addWidget(historyEmpty_);
    auto* historyRowsColumn = new QVBoxLayout;
    historyRowsColumn->setSpacing(10);
    column->addLayout(historyRowsColumn);
    // Rows go into a layout of their own below the empty text, so the header and that text keep
    // their places while rows come and go.
    historyRows_.emplace(VaelRowPlacement(historyRowsColumn), [](const HistoryRow& row) { return row.row; });
    auto* card = new VaelGlassCard(16, kCornerRadius, content);
    card->setObjectName("dashboardHistory");
    return card;
}

// Recomputes every card's state from the view model and hands each to the code that shows it. It
// may run at any time after construction and as often as needed, because it replaces texts and
// never builds the fixed cards again.
void DashboardOverviewView::refresh() {
    const VaelLanguage language = viewModel_.language();
    const BackupHealthSummary health = viewModel_.healthSummary();
    showHero(dashboardHeroState(health, viewModel_.apfsLocalSnapshots().size(), language));

    const auto banner = dashboardAccessBanner(viewModel_.hasFullDiskAccess(), language);
    banner_->setVisible(banner.has_value());
    if (banner) {
        bannerIcon_->setPixmap(
            studioSymbolPixmap(banner->symbolName, 18, vaelQColor(VaelGlassTokens::warning), devicePixelRatioF()));
        bannerTitle_->setText(q(banner->title));
        bannerText_->setText(q(banner->explanation));
    }

    const std::vector<DashboardTileState> tiles = dashboardTiles(
        health, viewModel_.plans(), viewModel_.externalVolumes().size(), viewModel_.smartReports().size(), language);
    // Bounded by both lists, so a state with more or fewer tiles than the four cards never indexes
    // past either. With three states the fourth card would keep what it showed.
    for (std::size_t i = 0; i < tiles.size() && i < tiles_.size(); ++i) {
        tiles_[i].title->setText(q(tiles[i].title));
        tiles_[i].value->setText(q(tiles[i].value));
        tiles_[i].subtitle->setText(q(tiles[i].subtitle));
        // The icon's object name records which symbol it shows, so the pixmap is drawn again only
        // when the symbol changes. Giving the icon another name elsewhere would force a new
        // drawing on the next refresh.
        if (tileIcons_[i]->objectName() != q(tiles[i].symbolName)) {
            tileIcons_[i]->setObjectName(q(tiles[i].symbolName));
            tileIcons_[i]->setPixmap(
                studioSymbolPixmap(tiles[i].symbolName, 12, vaelQColor(tiles[i].accent), devicePixelRatioF()));
        }
    }

    showThroughput(dashboardThroughputCardState(viewModel_.settings().showThroughputSparkline, language));

    const bool noPlans = viewModel_.plans().empty();
    // Exactly one of the two is visible: the first steps without plans, or the list of plans with
    // at least one.
    onboarding_->setVisible(noPlans);
    plansSection_->setVisible(!noPlans);
    if (noPlans) {
        DashboardOnboardingState onboarding = dashboardOnboardingState(language);
        // A plans file that cannot be read is no first launch.
        if (const auto& damaged = viewModel_.damagedPlansFile()) {
            onboarding.title = vaelText("The plans file could not be read", "Plan dosyası okunamadı", language);
            const std::string copy = damaged->copy.filename().string();
            onboarding.description =
                vaelText("Its bytes are kept beside it as " + copy + ". No plan runs until the plans are back.",
                         "Baytları yanında " + copy + " olarak saklanıyor. Planlar geri gelene kadar hiçbir plan "
                                                      "çalışmaz.",
                         language);
            onboarding.tryDemoVault.title = vaelText("Recover Plans…", "Planları Kurtar…", language);
        }
        onboardingTitle_->setText(q(onboarding.title));
        onboardingText_->setText(q(onboarding.description));
        showButton(*createFirstPlan_, onboarding.createFirstPlan);
        showButton(*tryDemo_, onboarding.tryDemoVault);
    }
    // The clock is read on each refresh, which is how a tick moves the times on. When the state
    // comes out the same as the one shown, showPlans leaves the rows alone. The callback adds the
    // view model's line for a plan, found by the plan's ID.
    showPlans(dashboardPlansState(viewModel_.plans(), now_(), language, std::nullopt,
                                  [this](const BackupPlan& plan) { return viewModel_.planCircumstanceLine(plan.id); }));
    showHistory(dashboardHistoryState(viewModel_.history(), language));
}

void DashboardOverviewView::showHero(const DashboardHeroState& state) {
    // Most refreshes change nothing here, so an equal state returns before any widget is touched.
    // The state is stored only at the end, once the widgets show it.
    if (shownHero_ == state) return;
    ring_->setState(state);
    heroTitle_->setText(q(state.title));
    badge_->setVisible(state.snapshotBadge.has_value());
    if (state.snapshotBadge) badge_->setText(q(*state.snapshotBadge));
    showButton(*addPlan_, state.addPlan);
    showButton(*demoVault_, state.demoVault);
    const QColor tipColor = vaelQColor(state.tipColor);
    // Tips have no ID, so their position serves as the row key: three tips give the keys 0, 1 and
    // 2. A changed tip is therefore new text in the row at its position and not a new row.
    std::vector<std::size_t> positions(state.tips.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    tipRows_->show(
        positions, [](std::size_t i) { return i; },
        [](std::size_t) {
            // The icon and the text have no parent yet; adding them to the line's layout gives
            // them one.
            TipRow row{bare(), new QLabel, textLabel(12, VaelGlassTokens::textSecondary)};
            auto* line = new QHBoxLayout(row.line);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            // Two points above the symbol bring it level with the tip's first line.
            row.icon->setFixedSize(12, 16);
            row.icon->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            line->addWidget(row.icon, 0, Qt::AlignTop);
            row.text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            row.text->setWordWrap(true);
            line->addWidget(row.text, 1);
            return row;
        },
        [&](TipRow& row, std::size_t i) {
            // The colour belongs to the key that showSymbol compares, so a new tip colour redraws
            // the icon even when the symbol stays.
            showSymbol(*row.icon, state.tipSymbolName, 12, tipColor);
            row.text->setText(q(state.tips[i]));
        });
    shownHero_ = state;
}

// The graph exists only while the card is open: closing deletes it and opening makes a new one.
// Nothing is compared with an earlier state, as the two conditions below do nothing when the graph
// already matches.
void DashboardOverviewView::showThroughput(const DashboardThroughputCardState& state) {
    disclosure_->setContent(state.symbolName, q(state.title), state.isOpen);
    const VaelLanguage language = viewModel_.language();
    // The leaf keeps the language it was made with; a new language makes a new leaf.
    if (sparkline_ && (!state.isOpen || sparklineLanguage_ != language)) {
        throughputColumn_->removeWidget(sparkline_);
        delete sparkline_;
        // Cleared so that the next condition sees no graph. After a change of language on an open
        // card both blocks run in one call: the old leaf goes, then the new one is made.
        sparkline_ = nullptr;
    }
    if (state.isOpen && !sparkline_) {
        sparkline_ = new ThroughputSparklineLeafView(viewModel_.liveProgress(), language);
        // Remembered beside the leaf for the comparison on the next refresh, so it has to be set
        // whenever a leaf is made.
        sparklineLanguage_ = language;
        throughputColumn_->addWidget(sparkline_);
    }
}

void DashboardOverviewView::showPlans(const DashboardPlansState& state) {
    if (shownPlans_ == state) return;
    plansHeading_->setText(q(state.heading));
    // Rows are matched by plan ID: the second function makes the widgets for an ID, and the third
    // writes the state's texts into them. Whatever can change in a plan therefore belongs in
    // fillPlanRow and not in makePlanRow.
    planRows_->show(
        state.rows, [](const DashboardPlanRow& r) { return r.planID; },
        [this](const DashboardPlanRow& r) { return makePlanRow(r.planID); },
        [this](PlanRow& row, const DashboardPlanRow& r) { fillPlanRow(row, r); });
    shownPlans_ = state;
}

// Builds the widgets of one row and ties its buttons to the plan's ID. No text of the plan is set
// here apart from the ID kept in the row, so a row is not complete until fillPlanRow has run.
DashboardOverviewView::PlanRow DashboardOverviewView::makePlanRow(const Uuid& planID) {
    PlanRow r{};
    r.planID = planID;
    auto* content = bare();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    r.destinationSymbol = new QLabel(content);
    r.destinationSymbol->setObjectName("destinationSymbol");
    // A symbol drawn at 20 in a square of 34 leaves a margin of 7 on each side.
    r.destinationSymbol->setFixedSize(34, 34);
    r.destinationSymbol->setAlignment(Qt::AlignCenter);
    r.destinationSymbol->setStyleSheet(QString("QLabel#destinationSymbol { background: %1; border-radius: 9px; }")
                                           .arg(vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb)));
    row->addWidget(r.destinationSymbol);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    // A long name is cut with an ellipsis (whole in its tooltip) before the row grows wider than
    // the column.
    r.name = new VaelElidedLabel(Qt::ElideRight, content);
    QFont nameFont = r.name->font();
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    r.name->setFont(nameFont);
    setTextColor(*r.name, VaelColor::white(1));
    nameRow->addWidget(r.name, 1);
    r.encryptionBadge = capsule("lock.fill", r.encryptionText);
    nameRow->addWidget(r.encryptionBadge);
    r.schedule = textLabel(10, VaelGlassTokens::textMuted);
    nameRow->addWidget(r.schedule);
    text->addLayout(nameRow);
    r.detail = new DashboardFittingLabel(11, VaelGlassTokens::textSecondary, QFont::Normal, 1.0, Qt::ElideMiddle);
    text->addWidget(r.detail);
    // This also gives the labels and the badge made above without a parent their place inside the
    // content widget. They must have it before fillPlanRow shows the badge, since a widget shown
    // without a parent opens as a window.
    row->addLayout(text, 1);

    // One widget holds both labels so that a plan without a last run hides them together.
    r.lastRunColumn = bare(content);
    auto* when = new QVBoxLayout(r.lastRunColumn);
    when->setContentsMargins(0, 0, 0, 0);
    when->setSpacing(2);
    r.lastRun = textLabel(11, VaelGlassTokens::textPrimary, QFont::Normal, true);
    r.lastRun->setAlignment(Qt::AlignRight);
    r.storedBytes = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
    r.storedBytes->setAlignment(Qt::AlignRight);
    when->addWidget(r.lastRun);
    when->addWidget(r.storedBytes);
    row->addWidget(r.lastRunColumn);

    r.restore = button(false, content);
    // The ID is captured by value, because the parameter is a reference that may be gone by the
    // time of a click. The plan itself is looked up on the click, so a plan edited since the row
    // was made is used as it is then.
    connect(r.restore, &QAbstractButton::clicked, this, [this, planID] { restorePlan(planID); });
    r.run = button(true, content);
    r.run->setObjectName("planRun");
    connect(r.run, &QAbstractButton::clicked, this, [this, planID] { runPlan(planID); });
    row->addWidget(r.restore);
    row->addWidget(r.run);
    r.card = new VaelGlassCard(14, kCornerRadius, content);
    return r;
}

// Writes every changing part each time, as the row may have shown an earlier state. Missing
// optional values become empty texts, so a hidden label keeps nothing old.
void DashboardOverviewView::fillPlanRow(PlanRow& row, const DashboardPlanRow& state) {
    showSymbol(*row.destinationSymbol, state.destinationSymbol, 20, accent());
    row.name->setFullText(q(state.name));
    row.encryptionBadge->setVisible(state.encryptionBadge.has_value());
    row.encryptionText->setText(q(state.encryptionBadge.value_or("")));
    row.schedule->setText(q(state.scheduleLabel + " · " + state.nextRunText));
    row.detail->setText(q(state.detailLine));
    row.lastRunColumn->setVisible(state.lastRunText.has_value());
    row.lastRun->setText(q(state.lastRunText.value_or("")));
    setTextColor(*row.lastRun, state.lastRunColor);
    row.storedBytes->setText(q(state.storedBytesText.value_or("")));
    showButton(*row.restore, state.restore);
    showButton(*row.run, state.run);
}

void DashboardOverviewView::showHistory(const DashboardHistoryState& state) {
    if (shownHistory_ == state) return;
    historyHeading_->setText(q(state.heading));
    // Each button is paired with a pointer to its title, which avoids copying the strings. All
    // three share one visibility flag.
    for (auto [b, title] : {std::pair{csv_, &state.csvTitle}, {json_, &state.jsonTitle}, {clear_, &state.clearTitle}}) {
        b->setText(q(*title));
        b->setVisible(state.showsActions);
    }
    historyEmpty_->setVisible(state.emptyText.has_value());
    historyEmpty_->setText(q(state.emptyText.value_or("")));
    // Records are matched by their ID in the same way as plans, with makeHistoryRow for the
    // widgets and the last function for their contents.
    historyRows_->show(
        state.rows, [](const DashboardHistoryRow& r) { return r.id; },
        [this](const DashboardHistoryRow& r) { return makeHistoryRow(r.id); },
        [](HistoryRow& row, const DashboardHistoryRow& r) {
            showSymbol(*row.status, r.statusSymbol, 14, vaelQColor(r.statusColor));
            row.planName->setText(q(r.planName));
            row.summary->setText(q(r.summary));
            // Warnings appear only as the tooltip of the whole row. A record without them sets an
            // empty text, which removes the tooltip.
            row.row->setToolTip(q(r.warnings.value_or("")));
            row.duration->setText(q(r.duration));
            row.finishedTime->setText(q(r.finishedTime));
        });
    shownHistory_ = state;
}

// Makes the widgets of one record without its texts. The status label is fixed at the side its
// symbol is drawn with, so the names of all rows start at the same place.
DashboardOverviewView::HistoryRow DashboardOverviewView::makeHistoryRow(const Uuid& recordID) {
    HistoryRow r{};
    r.recordID = recordID;
    r.row = bare();
    auto* row = new QHBoxLayout(r.row);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    r.status = new QLabel(r.row);
    r.status->setFixedSize(14, 14);
    row->addWidget(r.status);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    r.planName = textLabel(11, VaelColor::white(1), QFont::DemiBold);
    r.summary = new DashboardFittingLabel(10, VaelGlassTokens::textSecondary, QFont::Normal, 1.0, Qt::ElideRight);
    text->addWidget(r.planName);
    text->addWidget(r.summary);
    row->addLayout(text, 1);
    r.duration = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
    r.finishedTime = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
    row->addWidget(r.duration);
    row->addWidget(r.finishedTime);
    return r;
}

// Returns the text labels of the tip rows in row order. The rows keep them, so a caller must
// neither delete them nor hold them across a refresh that may change the tips.
std::vector<QLabel*> DashboardOverviewView::tipLabels() const {
    std::vector<QLabel*> labels;
    for (const TipRow& row : tipRows_->rows()) labels.push_back(row.text);
    return labels;
}

// Finds the plan by ID in the current list, so a plan removed since the row was made is simply not
// run.
void DashboardOverviewView::runPlan(const Uuid& planID) {
    for (const BackupPlan& plan : viewModel_.plans())
        if (plan.id == planID) {
            // Copied before the call, so the plan passed on stays whole even if the run changes
            // the list being searched. The return then leaves the loop without another step
            // through that list.
            const BackupPlan chosen = plan;
            viewModel_.runBackup(chosen);
            return;
        }
}

// Starts no restore itself: it selects the plan and opens the time travel tab. An ID that is no
// longer in the list changes neither the selection nor the tab.
void DashboardOverviewView::restorePlan(const Uuid& planID) {
    for (const BackupPlan& plan : viewModel_.plans())
        if (plan.id == planID) {
            // The copy serves as in runPlan, here against a selection that might change the list.
            const BackupPlan chosen = plan;
            // Selected before the tab is switched, so the tab opens with this plan already chosen.
            viewModel_.selectPlan(chosen);
            viewModel_.setActiveTab(BackupStudioTab::timeTravel);
            return;
        }
}

}  // namespace vael

#include "VaelBackupApp/Screens/Dashboard/DashboardOverviewView.hpp"

#include "VaelBackupApp/Screens/Dashboard/DashboardScoreRing.hpp"
#include "VaelBackupApp/Screens/Dashboard/DashboardWidgetParts.hpp"
#include "VaelBackupApp/Screens/Dashboard/ThroughputSparklineLeafView.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Plans/BackupHealthAdvisor.hpp"
#include "VaelBackupCore/Plans/BackupSystemAndExport.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vael {

using namespace dashboard;

namespace {

constexpr qreal kCornerRadius = 14;

VaelButton* button(bool primary, QWidget* parent) {
    return primary ? new VaelButton(QString(), VaelPrimaryButtonStyle{}, parent)
                   : new VaelButton(QString(), VaelGlassButtonStyle{false}, parent);
}

void showButton(VaelButton& b, const StudioButtonState& state) {
    b.setText(q(state.title));
    setStudioButtonSymbol(b, state.symbolName);
}

QWidget* bare(QWidget* parent = nullptr) {
    auto* w = new QWidget(parent);
    w->setAttribute(Qt::WA_TranslucentBackground);
    return w;
}

// Takes every item out of the layout; widgets leave once the events under way have been handled,
// since one of them may be the button whose click led here.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// A capsule of caption text on surface2, optionally after a symbol.
QWidget* capsule(const std::string& text, const std::string& symbolName, QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    box->setObjectName("dashboardCapsule");
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QString("QWidget#dashboardCapsule { background: %1; border-radius: 8px; }")
                           .arg(vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb)));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(3);
    if (!symbolName.empty()) row->addWidget(symbolLabel(symbolName, 10, accent(), box));
    QLabel* label = textLabel(10, accentColor(VaelProductPalette::deepEmerald), QFont::Bold, true, box);
    label->setText(q(text));
    row->addWidget(label);
    return box;
}

}  // namespace

DashboardOverviewView::DashboardOverviewView(BackupStudioViewModel& viewModel, QWidget* parent)
    : QScrollArea(parent), viewModel_(viewModel), now_([] { return std::chrono::system_clock::now(); }) {
    setObjectName("dashboardOverview");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
    column_->addWidget(buildThroughputCard());
    column_->addWidget(buildOnboarding());
    plansSection_ = bare(page);
    plansSection_->setObjectName("dashboardPlans");
    auto* plans = new QVBoxLayout(plansSection_);
    plans->setContentsMargins(0, 0, 0, 0);
    plans->setSpacing(10);
    plansHeading_ = textLabel(13, VaelColor::white(1), QFont::Bold);
    plans->addWidget(plansHeading_);
    planRowsColumn_ = new QVBoxLayout;
    planRowsColumn_->setSpacing(10);
    plans->addLayout(planRowsColumn_);
    column_->addWidget(plansSection_);
    column_->addWidget(buildHistoryCard());
    column_->addStretch(1);
    setWidget(page);

    ticker_ = new QTimer(this);
    ticker_->setInterval(relativeDateTickMs);
    ticker_->setTimerType(Qt::CoarseTimer);
    connect(ticker_, &QTimer::timeout, this, [this] { refresh(); });

    observation_ = viewModel_.observe([this] { refresh(); });
    refresh();
}

DashboardOverviewView::~DashboardOverviewView() = default;

void DashboardOverviewView::setNow(std::function<Date()> now) {
    now_ = std::move(now);
    refresh();
}

void DashboardOverviewView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Time passed while the tab was away.
    refresh();
    ticker_->start();
}

void DashboardOverviewView::hideEvent(QHideEvent* event) {
    ticker_->stop();
    QScrollArea::hideEvent(event);
}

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
    tipsColumn_ = new QVBoxLayout;
    tipsColumn_->setSpacing(8);
    text->addLayout(tipsColumn_);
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
    openSettings_ = button(false, content);
    connect(openSettings_, &QAbstractButton::clicked, this,
            [] { BackupSystemAndExport::openFullDiskAccessSettings(); });
    row->addWidget(openSettings_);
    banner_ = new VaelGlassCard(12, kCornerRadius, content);
    banner_->setObjectName("dashboardAccessBanner");
    return banner_;
}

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
        layout->setColumnStretch(i, 1);
        layout->setColumnMinimumWidth(i, 10);
    }
    return grid;
}

QWidget* DashboardOverviewView::buildThroughputCard() {
    auto* content = bare();
    throughputColumn_ = new QVBoxLayout(content);
    throughputColumn_->setContentsMargins(0, 0, 0, 0);
    throughputColumn_->setSpacing(10);
    disclosure_ = new DashboardDisclosureHeader(content);
    connect(disclosure_, &QAbstractButton::clicked, this, [this] {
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
    column->setAlignment(Qt::AlignHCenter);
    const std::string symbol = dashboardOnboardingState(viewModel_.language()).symbolName;
    column->addWidget(symbolLabel(symbol, 38, accent(), content), 0, Qt::AlignHCenter);
    onboardingTitle_ = textLabel(15, VaelColor::white(1), QFont::Bold);
    onboardingTitle_->setAlignment(Qt::AlignCenter);
    column->addWidget(onboardingTitle_, 0, Qt::AlignHCenter);
    onboardingText_ = textLabel(11, VaelGlassTokens::textSecondary);
    onboardingText_->setAlignment(Qt::AlignCenter);
    onboardingText_->setWordWrap(true);
    onboardingText_->setMaximumWidth(560);
    column->addWidget(onboardingText_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 4, 0, 0);
    createFirstPlan_ = button(true, content);
    connect(createFirstPlan_, &QAbstractButton::clicked, this,
            [this] { viewModel_.beginCreatingNewPlan(std::nullopt, std::nullopt); });
    tryDemo_ = button(false, content);
    connect(tryDemo_, &QAbstractButton::clicked, this, [this] { viewModel_.createDemoVault(); });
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
    header->addWidget(symbolLabel(dashboardHistoryState({}, viewModel_.language()).symbolName, 14, Qt::white, content));
    historyHeading_ = textLabel(13, VaelColor::white(1), QFont::Bold);
    header->addWidget(historyHeading_);
    header->addStretch(1);
    csv_ = button(false, content);
    csv_->setObjectName("historyCSV");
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
    historyRowsColumn_ = new QVBoxLayout;
    historyRowsColumn_->setSpacing(10);
    column->addLayout(historyRowsColumn_);
    auto* card = new VaelGlassCard(16, kCornerRadius, content);
    card->setObjectName("dashboardHistory");
    return card;
}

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
        showButton(*openSettings_, banner->openSettings);
    }

    const std::vector<DashboardTileState> tiles = dashboardTiles(
        health, viewModel_.plans(), viewModel_.externalVolumes().size(), viewModel_.smartReports().size(), language);
    for (std::size_t i = 0; i < tiles.size() && i < tiles_.size(); ++i) {
        tiles_[i].title->setText(q(tiles[i].title));
        tiles_[i].value->setText(q(tiles[i].value));
        tiles_[i].subtitle->setText(q(tiles[i].subtitle));
        if (tileIcons_[i]->objectName() != q(tiles[i].symbolName)) {
            tileIcons_[i]->setObjectName(q(tiles[i].symbolName));
            tileIcons_[i]->setPixmap(
                studioSymbolPixmap(tiles[i].symbolName, 12, vaelQColor(tiles[i].accent), devicePixelRatioF()));
        }
    }

    showThroughput(dashboardThroughputCardState(viewModel_.settings().showThroughputSparkline, language));

    const bool noPlans = viewModel_.plans().empty();
    onboarding_->setVisible(noPlans);
    plansSection_->setVisible(!noPlans);
    if (noPlans) {
        const DashboardOnboardingState onboarding = dashboardOnboardingState(language);
        onboardingTitle_->setText(q(onboarding.title));
        onboardingText_->setText(q(onboarding.description));
        showButton(*createFirstPlan_, onboarding.createFirstPlan);
        showButton(*tryDemo_, onboarding.tryDemoVault);
    }
    showPlans(dashboardPlansState(viewModel_.plans(), now_(), language));
    showHistory(dashboardHistoryState(viewModel_.history(), language));
}

void DashboardOverviewView::showHero(const DashboardHeroState& state) {
    if (shownHero_ == state) return;
    ring_->setState(state);
    heroTitle_->setText(q(state.title));
    badge_->setVisible(state.snapshotBadge.has_value());
    if (state.snapshotBadge) badge_->setText(q(*state.snapshotBadge));
    showButton(*addPlan_, state.addPlan);
    showButton(*demoVault_, state.demoVault);
    if (!shownHero_ || shownHero_->tips != state.tips || shownHero_->tipSymbolName != state.tipSymbolName) {
        clearLayout(tipsColumn_);
        tipLabels_.clear();
        for (const std::string& tip : state.tips) {
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            QLabel* icon = symbolLabel(state.tipSymbolName, 12, vaelQColor(state.tipColor));
            // Two points above the symbol bring it level with the tip's first line.
            icon->setFixedSize(12, 16);
            icon->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
            line->addWidget(icon, 0, Qt::AlignTop);
            QLabel* text = textLabel(12, VaelGlassTokens::textSecondary);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            text->setWordWrap(true);
            text->setText(q(tip));
            line->addWidget(text, 1);
            tipsColumn_->addLayout(line);
            tipLabels_.push_back(text);
        }
    }
    shownHero_ = state;
}

void DashboardOverviewView::showThroughput(const DashboardThroughputCardState& state) {
    disclosure_->setContent(state.symbolName, q(state.title), state.isOpen);
    const VaelLanguage language = viewModel_.language();
    // The leaf keeps the language it was made with; a new language makes a new leaf.
    if (sparkline_ && (!state.isOpen || sparklineLanguage_ != language)) {
        throughputColumn_->removeWidget(sparkline_);
        delete sparkline_;
        sparkline_ = nullptr;
    }
    if (state.isOpen && !sparkline_) {
        sparkline_ = new ThroughputSparklineLeafView(viewModel_.liveProgress(), language);
        sparklineLanguage_ = language;
        throughputColumn_->addWidget(sparkline_);
    }
}

void DashboardOverviewView::showPlans(const DashboardPlansState& state) {
    if (shownPlans_ == state) return;
    plansHeading_->setText(q(state.heading));
    clearLayout(planRowsColumn_);
    planRows_.clear();
    for (const DashboardPlanRow& r : state.rows) {
        auto* content = bare();
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        auto* iconBox = new QLabel(content);
        iconBox->setObjectName("destinationSymbol");
        iconBox->setFixedSize(34, 34);
        iconBox->setAlignment(Qt::AlignCenter);
        iconBox->setStyleSheet(QString("QLabel#destinationSymbol { background: %1; border-radius: 9px; }")
                                   .arg(vaelQColor(VaelGlassTokens::surface2).name(QColor::HexArgb)));
        iconBox->setPixmap(studioSymbolPixmap(r.destinationSymbol, 20, accent(), devicePixelRatioF()));
        row->addWidget(iconBox);

        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        QLabel* name = textLabel(14, VaelColor::white(1), QFont::DemiBold);
        name->setText(q(r.name));
        nameRow->addWidget(name);
        if (r.encryptionBadge) nameRow->addWidget(capsule(*r.encryptionBadge, "lock.fill"));
        QLabel* schedule = textLabel(10, VaelGlassTokens::textMuted);
        schedule->setText(q(r.scheduleLabel));
        nameRow->addWidget(schedule);
        nameRow->addStretch(1);
        text->addLayout(nameRow);
        auto* detail =
            new DashboardFittingLabel(11, VaelGlassTokens::textSecondary, QFont::Normal, 1.0, Qt::ElideMiddle);
        detail->setText(q(r.detailLine));
        text->addWidget(detail);
        row->addLayout(text, 1);

        QLabel* lastRun = nullptr;
        if (r.lastRunText) {
            auto* when = new QVBoxLayout;
            when->setSpacing(2);
            lastRun = textLabel(11, VaelGlassTokens::textPrimary, QFont::Normal, true);
            lastRun->setText(q(*r.lastRunText));
            lastRun->setAlignment(Qt::AlignRight);
            QLabel* bytes = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
            bytes->setText(q(r.storedBytesText.value_or("")));
            bytes->setAlignment(Qt::AlignRight);
            when->addWidget(lastRun);
            when->addWidget(bytes);
            row->addLayout(when);
        }
        VaelButton* restore = button(false, content);
        showButton(*restore, r.restore);
        connect(restore, &QAbstractButton::clicked, this, [this, id = r.planID] { restorePlan(id); });
        VaelButton* run = button(true, content);
        run->setObjectName("planRun");
        showButton(*run, r.run);
        connect(run, &QAbstractButton::clicked, this, [this, id = r.planID] { runPlan(id); });
        row->addWidget(restore);
        row->addWidget(run);
        auto* card = new VaelGlassCard(14, kCornerRadius, content);
        planRowsColumn_->addWidget(card);
        planRows_.push_back({card, name, detail, lastRun, restore, run});
    }
    shownPlans_ = state;
}

void DashboardOverviewView::showHistory(const DashboardHistoryState& state) {
    if (shownHistory_ == state) return;
    historyHeading_->setText(q(state.heading));
    for (auto [b, title] : {std::pair{csv_, &state.csvTitle}, {json_, &state.jsonTitle}, {clear_, &state.clearTitle}}) {
        b->setText(q(*title));
        b->setVisible(state.showsActions);
    }
    historyEmpty_->setVisible(state.emptyText.has_value());
    historyEmpty_->setText(q(state.emptyText.value_or("")));
    clearLayout(historyRowsColumn_);
    historyRows_.clear();
    for (const DashboardHistoryRow& r : state.rows) {
        auto* line = bare();
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        row->addWidget(symbolLabel(r.statusSymbol, 14, vaelQColor(r.statusColor), line));
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        QLabel* plan = textLabel(11, VaelColor::white(1), QFont::DemiBold);
        plan->setText(q(r.planName));
        auto* summary =
            new DashboardFittingLabel(10, VaelGlassTokens::textSecondary, QFont::Normal, 1.0, Qt::ElideRight);
        summary->setText(q(r.summary));
        text->addWidget(plan);
        text->addWidget(summary);
        row->addLayout(text, 1);
        QLabel* duration = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
        duration->setText(q(r.duration));
        QLabel* finished = textLabel(10, VaelGlassTokens::textMuted, QFont::Normal, true);
        finished->setText(q(r.finishedTime));
        row->addWidget(duration);
        row->addWidget(finished);
        historyRowsColumn_->addWidget(line);
        historyRows_.push_back({line, plan, duration, finished});
    }
    shownHistory_ = state;
}

void DashboardOverviewView::runPlan(const Uuid& planID) {
    for (const BackupPlan& plan : viewModel_.plans())
        if (plan.id == planID) {
            const BackupPlan chosen = plan;
            viewModel_.runBackup(chosen);
            return;
        }
}

void DashboardOverviewView::restorePlan(const Uuid& planID) {
    for (const BackupPlan& plan : viewModel_.plans())
        if (plan.id == planID) {
            const BackupPlan chosen = plan;
            viewModel_.selectPlan(chosen);
            viewModel_.setActiveTab(BackupStudioTab::timeTravel);
            return;
        }
}

}  // namespace vael

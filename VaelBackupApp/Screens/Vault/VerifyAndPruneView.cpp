/*
 * Shows a scrolling page of a header and four cards for checking a backup vault, rehearsing a
 * restore, pruning and analysing space. The constructor builds every widget once with empty texts,
 * then observes the view model and runs a first refresh that fills them. Clicks go the other way:
 * they call the view model with a copy of the selected plan and change no widget themselves, and
 * results come back through the next refresh. Remembered values of what is shown (language, plans,
 * drill panel, buckets) let a refresh skip work when nothing changed.
 */
#include "VaelBackupApp/Screens/Vault/VerifyAndPruneView.hpp"

#include "VaelBackupApp/Screens/Vault/VerifyAndPruneParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vael {

namespace {

using namespace feedbackui;
using namespace verifyprune;

using timetravel::q;

// A plain widget laid out as a row or a column, without margins.
template <class Layout>
std::pair<QWidget*, Layout*> box(int spacing) {
    // The widget has no parent yet; it gets one when the caller adds it to a layout, so each box
    // has to be placed somewhere.
    auto* widget = new QWidget;
    auto* layout = new Layout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return {widget, layout};
}

void setText(QLabel& label, const std::string& text) {
    const QString shown = q(text);
    // Refreshes run on every notice from the view model, so a label whose text is unchanged is
    // left alone.
    if (label.text() != shown) label.setText(shown);
}

}  // namespace

VerifyAndPruneView::VerifyAndPruneView(BackupStudioViewModel& viewModel, QWidget* parent)
    : QScrollArea(parent), viewModel_(viewModel) {
    setObjectName("verifyAndPrune");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // With the bar shown at all times the viewport keeps its width, so wrapped texts do not reflow
    // when a report makes the page taller.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches from the scroll area through its viewport to the page, so both
    // let the background behind them show.
    setStyleSheet("QScrollArea#verifyAndPrune, QScrollArea#verifyAndPrune > QWidget > QWidget { background: "
                  "transparent; }");
    auto* page = new QWidget(this);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(18);
    stack->setAlignment(Qt::AlignTop);
    // The order is both the order on screen and a rule for refresh, which takes index 0 as the
    // header that stays and hides the others for a mirror. A braced list is evaluated from left to
    // right, so the builders run in this order too.
    cards_ = {buildHeader(), buildIntegrityCard(), buildFireDrillCard(), buildPruneCard(), buildAnalyticsCard()};
    for (QWidget* card : cards_) stack->addWidget(card);
    stack->addStretch(1);
    setWidget(page);

    // Observing starts after the builders have run, because the callback writes through widget
    // pointers that they set. The direct call below fills the page without waiting for a first
    // change.
    observation_ = viewModel_.observe([this] { refresh(); });
    refresh();
}

VerifyAndPruneView::~VerifyAndPruneView() = default;

QWidget* VerifyAndPruneView::buildHeader() {
    auto [content, row] = box<QHBoxLayout>(12);
    auto* seal = symbolLabel(22);
    showSymbol(*seal, "checkmark.seal.fill", accent());
    row->addWidget(seal);
    auto [titles, column] = box<QVBoxLayout>(2);
    headerTitle_ = textLabel(QString(), textFont(this, TextStyle::headline), Qt::white);
    column->addWidget(headerTitle_);
    headerSubtitle_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    column->addWidget(headerSubtitle_);
    mirrorNote_ = textLabel(QString(), textFont(this, TextStyle::caption, QFont::DemiBold),
                            qc(VaelGlassTokens::warning), true);
    mirrorNote_->setObjectName("mirrorNote");
    // The note stays hidden until refresh finds a selected plan that keeps no vault.
    mirrorNote_->hide();
    column->addWidget(mirrorNote_);
    row->addWidget(titles, 1);
    planPicker_ = new VaelElidingComboBox(Qt::ElideRight);
    planPicker_->setFixedWidth(220);
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so when
    // refreshHeader moves the picker it does not select a plan again.
    connect(planPicker_, &QComboBox::activated, this, [this](int index) { choosePlan(index); });
    row->addWidget(planPicker_);
    return new VaelGlassCard(14, 14, content);
}

QWidget* VerifyAndPruneView::buildIntegrityCard() {
    CardFrame frame = makeCard("shield.lefthalf.filled.badge.checkmark", this);
    integrityTitle_ = frame.title;
    // The plan is looked up at the click, not when the card is built, so the buttons follow the
    // current selection and do nothing without one. The view model gets a copy, which stays intact
    // even if the call changes the plan the pointer refers to.
    const auto verify = [this](bool deep) {
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.runIntegrityVerification(BackupPlan(*plan), deep);
    };
    fastCheck_ = cardButton("bolt.fill", false);
    connect(fastCheck_, &QAbstractButton::clicked, this, [verify] { verify(false); });
    deepAudit_ = cardButton("lock.shield.fill", true);
    connect(deepAudit_, &QAbstractButton::clicked, this, [verify] { verify(true); });
    autoHeal_ = cardButton("bandage.fill", false);
    connect(autoHeal_, &QAbstractButton::clicked, this, [this] {
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.runAutoHealFromSecondary(BackupPlan(*plan));
    });
    for (VaelButton* button : {fastCheck_, deepAudit_, autoHeal_}) frame.buttons->addWidget(button);

    // The hint and the report panel below share one place: refreshIntegrity shows the hint while
    // there is no report, and the panel once there is.
    integrityHint_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    frame.column->addWidget(integrityHint_);

    verifyPanel_ = surface(VaelGlassTokens::surface1, 10);
    auto* panel = new QVBoxLayout(verifyPanel_);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(8);
    auto [verdictRow, verdictLayout] = box<QHBoxLayout>(10);
    verdictSymbol_ = symbolLabel(20);
    verdictLayout->addWidget(verdictSymbol_);
    auto [verdictTexts, verdictColumn] = box<QVBoxLayout>(2);
    verdict_ = textLabel(QString(), textFont(this, TextStyle::subheadline, QFont::Bold), Qt::white);
    verdictColumn->addWidget(verdict_);
    verifyDetail_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    verdictColumn->addWidget(verifyDetail_);
    verdictLayout->addWidget(verdictTexts, 1);
    panel->addWidget(verdictRow);

    QHBoxLayout* countsLayout;
    // The row is kept in a member so it can be hidden as a whole; std::tie assigns to that
    // existing member, which a structured binding could not do.
    std::tie(countsRow_, countsLayout) = box<QHBoxLayout>(16);
    // The loop takes each entry by reference to the pointer, so the new labels land in counts_
    // itself for refreshIntegrity to fill by index.
    for (QLabel*& label : counts_) {
        label = textLabel(QString(), textFont(this, TextStyle::caption, QFont::Bold), Qt::white);
        countsLayout->addWidget(label);
    }
    // The stretch takes the spare width and keeps the counts together on the leading side.
    countsLayout->addStretch(1);
    panel->addWidget(countsRow_);
    nextStep_ = textLabel(QString(), textFont(this, TextStyle::caption, QFont::DemiBold), qc(VaelGlassTokens::warning), true);
    nextStep_->setObjectName("damageNextStep");
    panel->addWidget(nextStep_);

    QHBoxLayout* repairLayout;
    std::tie(repairRow_, repairLayout) = box<QHBoxLayout>(8);
    repairLayout->setContentsMargins(0, 4, 0, 0);
    repairSymbol_ = symbolLabel(14);
    repairLayout->addWidget(repairSymbol_);
    repairLine_ = textLabel(QString(), textFont(this, TextStyle::caption), Qt::white, true);
    repairLayout->addWidget(repairLine_, 1);
    panel->addWidget(repairRow_);
    frame.column->addWidget(verifyPanel_);
    return frame.card;
}

QWidget* VerifyAndPruneView::buildFireDrillCard() {
    CardFrame frame = makeCard("flame.fill", this);
    drillTitle_ = frame.title;
    fireDrill_ = cardButton("checkmark.shield.fill", true);
    connect(fireDrill_, &QAbstractButton::clicked, this, [this] {
        // As with the integrity buttons, the plan is read at the click and passed as a copy; with
        // no plan selected nothing runs.
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.runRestoreFireDrill(BackupPlan(*plan));
    });
    frame.buttons->addWidget(fireDrill_);
    drillHint_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    frame.column->addWidget(drillHint_);

    // The panel holds one verdict row built here and then one line per checked file, which
    // refreshFireDrill creates as reports arrive.
    drillPanel_ = surface(VaelGlassTokens::surface1, 10);
    auto* drillRowsColumn = new QVBoxLayout(drillPanel_);
    drillRowsColumn->setContentsMargins(12, 12, 12, 12);
    drillRowsColumn->setSpacing(8);
    auto [verdictRow, verdictLayout] = box<QHBoxLayout>(10);
    drillSymbol_ = symbolLabel(20);
    verdictLayout->addWidget(drillSymbol_);
    auto [verdictTexts, verdictColumn] = box<QVBoxLayout>(2);
    drillVerdict_ = textLabel(QString(), textFont(this, TextStyle::subheadline, QFont::Bold), Qt::white);
    verdictColumn->addWidget(drillVerdict_);
    drillDetail_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    verdictColumn->addWidget(drillDetail_);
    verdictLayout->addWidget(verdictTexts, 1);
    drillRowsColumn->addWidget(verdictRow);
    // The verdict row stays first; the file rows follow it.
    drillRows_.emplace(VaelRowPlacement(drillRowsColumn, 1));
    frame.column->addWidget(drillPanel_);
    return frame.card;
}

QWidget* VerifyAndPruneView::buildPruneCard() {
    CardFrame frame = makeCard("arrow.3.trianglepath", this);
    pruneTitle_ = frame.title;
    // Both buttons take the same path and differ in the flag alone: true from the preview button,
    // false from the one that prunes.
    const auto prune = [this](bool dryRun) {
        if (const BackupPlan* plan = viewModel_.selectedPlan()) viewModel_.previewOrRunPrune(BackupPlan(*plan), dryRun);
    };
    previewPrune_ = cardButton("eye", false);
    connect(previewPrune_, &QAbstractButton::clicked, this, [prune] { prune(true); });
    // Deletes at once: the policy and the pins decide what stays, not a second question.
    runPrune_ = cardButton("trash.slash.fill", true);
    connect(runPrune_, &QAbstractButton::clicked, this, [prune] { prune(false); });
    frame.buttons->addWidget(previewPrune_);
    frame.buttons->addWidget(runPrune_);

    policyLine_ = textLabel(QString(), textFont(this, TextStyle::caption, std::nullopt, true), accent(), true);
    frame.column->addWidget(policyLine_);
    QHBoxLayout* tiles;
    std::tie(pruneTilesRow_, tiles) = box<QHBoxLayout>(18);
    // The tiles start without title and value and in a neutral colour. Their row is hidden until a
    // prune plan exists, and refreshPrune then writes title, value and tint into these same tiles.
    for (QWidget*& tile : pruneTiles_) {
        tile = pruneMetric(QString(), QString(), VaelGlassTokens::textPrimary, this);
        tiles->addWidget(tile, 1);
    }
    frame.column->addWidget(pruneTilesRow_);
    pruneCompletion_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::success), true);
    frame.column->addWidget(pruneCompletion_);
    return frame.card;
}

QWidget* VerifyAndPruneView::buildAnalyticsCard() {
    CardFrame frame = makeCard("chart.bar.xaxis", this);
    analyticsTitle_ = frame.title;
    analyze_ = cardButton("magnifyingglass.circle.fill", false);
    // Unlike the actions of the other cards, this one passes no plan and does not check for a
    // selected one.
    connect(analyze_, &QAbstractButton::clicked, this, [this] { viewModel_.computeVaultAnalytics(); });
    frame.buttons->addWidget(analyze_);
    analyticsHint_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    frame.column->addWidget(analyticsHint_);

    QVBoxLayout* body;
    std::tie(analyticsBody_, body) = box<QVBoxLayout>(12);
    auto [tilesRow, tiles] = box<QHBoxLayout>(14);
    for (QWidget*& tile : analyticsTiles_) {
        tile = pruneMetric(QString(), QString(), VaelGlassTokens::textPrimary, this);
        tiles->addWidget(tile, 1);
    }
    body->addWidget(tilesRow);
    analyticsScope_ = textLabel(QString(), textFont(this, TextStyle::caption), qc(VaelGlassTokens::textSecondary), true);
    analyticsScope_->setObjectName("analyticsScope");
    body->addWidget(analyticsScope_);
    auto [breakdown, columns] = box<QHBoxLayout>(16);
    columns->setAlignment(Qt::AlignTop);
    // Builds one column with its heading and hands both back through the reference parameters. The
    // layout pointer named columns comes from a structured binding, which C++17 does not let a
    // lambda capture by name, hence the explicit copy in the capture list.
    const auto bucketColumn = [&, columns = columns](QLabel*& heading, QVBoxLayout*& column) {
        QWidget* widget;
        std::tie(widget, column) = box<QVBoxLayout>(6);
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        heading = textLabel(QString(), textFont(this, TextStyle::caption, QFont::Bold), qc(VaelGlassTokens::textMuted));
        column->addWidget(heading);
        // Equal stretch gives both columns the same share of the width, and the top alignment
        // keeps the shorter list from drifting to the middle of the longer one.
        columns->addWidget(widget, 1, Qt::AlignTop);
    };
    bucketColumn(folderHeading_, folderColumn_);
    bucketColumn(fileTypeHeading_, fileTypeColumn_);
    // The columns have to exist before this point, as each placement is given the layout pointer
    // that bucketColumn has just set. Index 1 puts the rows after the heading at index 0.
    folderRows_.emplace(VaelRowPlacement(folderColumn_, 1));
    fileTypeRows_.emplace(VaelRowPlacement(fileTypeColumn_, 1));
    body->addWidget(breakdown);
    frame.column->addWidget(analyticsBody_);
    return frame.card;
}

void VerifyAndPruneView::refresh() {
    // Texts come first because a change of language drops the remembered drill panel there;
    // refreshFireDrill, later in this same pass, then composes it in the new language. In the
    // opposite order the drill card would keep the old language until another refresh.
    refreshTexts();
    refreshHeader();
    // A mirror keeps no vault: its page says so in place of the vault's cards.
    const BackupPlan* plan = viewModel_.selectedPlan();
    // Both parts are needed: with no plan selected this is false, so the cards stay visible and
    // their own refresh methods hide the buttons that need a plan.
    const bool mirror = plan && !vaultCardsOffered(plan);
    mirrorNote_->setVisible(mirror);
    if (mirror) setText(*mirrorNote_, mirrorKeepsNoVaultText(viewModel_.language()));
    // Starts at 1 so that the header stays: it holds the mirror note and the picker, without which
    // the user could not move on to another plan.
    for (std::size_t i = 1; i < cards_.size(); ++i) cards_[i]->setVisible(!mirror);
    // These run for a mirror too, so the hidden cards are already up to date when they are shown
    // again.
    refreshIntegrity();
    refreshFireDrill();
    refreshPrune();
    refreshAnalytics();
}

void VerifyAndPruneView::refreshTexts() {
    const VaelLanguage language = viewModel_.language();
    // Fixed texts depend on the language alone, so other changes stop here. Texts made from
    // reports are not set in this method; the other refresh methods compose them with the current
    // language.
    if (shownLanguage_ == language) return;
    shownLanguage_ = language;
    // Picks one of the two wordings for the current language and turns it into a QString; both are
    // passed at each call, so a new text needs its English and Turkish form together.
    const auto t = [language](std::string_view en, std::string_view tr) { return q(vaelText(en, tr, language)); };
    headerTitle_->setText(t("Cryptographic Vault Audit & Garbage Collection", "Kriptografik Kasa Denetimi & Çöp Toplama"));
    headerSubtitle_->setText(t("Detect silent SSD bit-rot with AES-256-GCM + SHA-256 checks and safely reclaim space "
                               "from expired snapshots.",
                               "AES-256-GCM + SHA-256 denetimiyle sessiz SSD bit-rot bozulmalarını yakalayın ve eski "
                               "görüntülerden alan kazanın."));
    integrityTitle_->setText(t("Bit-Rot Integrity Verifier", "Bit-Rot Bütünlük Doğrulayıcı"));
    fastCheck_->setText(t("Fast Structural Check", "Hızlı Yapısal Kontrol"));
    deepAudit_->setText(t("Deep Cryptographic Audit", "Derin Kriptografik Denetim"));
    autoHeal_->setText(t("Auto-Heal (3-2-1)", "Oto-Onar (3-2-1)"));
    integrityHint_->setText(
        t("Run a Fast Structural Check to confirm all referenced blocks exist, or a Deep Cryptographic Audit "
          "on every core to decrypt, decompress, and re-hash every block. With a 3-2-1 secondary target, Auto-Heal "
          "repairs bit-rot automatically.",
          "Tüm blokların varlığını kontrol etmek için Hızlı Yapısal Kontrol, her bloğu çok çekirdekli çözüp SHA-256 "
          "doğrulamak için Derin Kriptografik Denetim çalıştırın. 3-2-1 ikincil hedef varsa Oto-Onarım bit-rot "
          "bozulmasını otomatik iyileştirir."));
    drillTitle_->setText(t("Automated Restore Fire-Drill (Proof of Recoverability)",
                           "Otomatik Kurtarma Tatbikatı (Kurtarılabilirlik Kanıtı)"));
    fireDrill_->setText(t("Run Fire-Drill Now", "Kurtarma Tatbikatı Başlat"));
    drillHint_->setText(
        t("Restores a representative sample of real files (including SQLite databases & tagged files) into an "
          "ephemeral sandbox, proves SHA-256 + Linux xattr + SQLite PRAGMA integrity_check, and wipes the sandbox "
          "cleanly.",
          "Gerçek dosyalardan temsili bir örnek grubunu (SQLite veritabanları ve etiketli dosyalar dahil) izole kum "
          "havuzuna geri yükler, SHA-256 + Linux xattr + SQLite PRAGMA integrity_check ile kanıtlar ve kum havuzunu "
          "tamamen temizler."));
    pruneTitle_->setText(
        t("GFS Retention & Orphan Chunk Garbage Collector", "GFS Saklama & Yetim Blok Çöp Toplayıcısı"));
    previewPrune_->setText(t("Preview Dry-Run", "Kuru Önizleme"));
    runPrune_->setText(t("Prune & Reclaim Space", "Temizle & Alan Kazan"));
    analyticsTitle_->setText(t("Vault Storage & Deduplication Breakdown", "Kasa Depolama & Tekilleştirme Analizi"));
    analyze_->setText(t("Analyze Vault Space", "Kasa Alanını Çözümle"));
    analyticsHint_->setText(
        t("Click \"Analyze Vault Space\" to inspect which folders and file extensions occupy space across your "
          "encrypted snapshots.",
          "Şifreli görüntülerinizde hangi klasör ve uzantıların ne kadar yer kapladığını görmek için \"Kasa Alanını "
          "Çözümle\" tıklayın."));
    folderHeading_->setText(t("Top Folders", "En Büyük Klasörler"));
    fileTypeHeading_->setText(t("Top File Types", "En Büyük Dosya Türleri"));
    // Values composed in the language shown are composed again.
    shownDrill_.reset();
}

void VerifyAndPruneView::refreshHeader() {
    std::vector<std::pair<std::string, std::string>> plans;
    for (const BackupPlan& plan : viewModel_.plans()) plans.emplace_back(plan.id.string(), plan.name);
    // The picker is refilled only when an id, a name or the order differs, so an unrelated change
    // does not disturb a list the user has open. A renamed plan counts as a difference, since the
    // name is part of the pair.
    if (plans != shownPlans_) {
        shownPlans_ = plans;
        planPicker_->clear();
        // The id goes along as item data, because names may repeat; choosePlan and the lookup
        // below go by the id.
        for (const auto& [id, name] : plans) planPicker_->addItem(q(name), q(id));
    }
    planPicker_->setVisible(!plans.empty());
    const BackupPlan* selected = viewModel_.selectedPlan();
    // The index is -1 without a selected plan, which leaves the picker with no current item. This
    // also corrects the picker after a refill: Qt makes the first item added to an empty box
    // current, so with the second of three plans selected the box stands at 0, findData returns 1
    // and the line below moves it there.
    const int index = selected ? planPicker_->findData(q(selected->id.string())) : -1;
    if (planPicker_->currentIndex() != index) planPicker_->setCurrentIndex(index);
}

void VerifyAndPruneView::choosePlan(int index) {
    if (index < 0) return;
    // The item's id is looked up among the plans as they are now, so an entry whose plan is gone
    // selects nothing. Returning with the call also ends the loop before a changed plan list could
    // be walked further.
    const std::string id = planPicker_->itemData(index).toString().toStdString();
    for (const BackupPlan& plan : viewModel_.plans())
        if (plan.id.string() == id) return viewModel_.selectPlan(BackupPlan(plan));
}

void VerifyAndPruneView::refreshIntegrity() {
    // Which buttons appear is decided by integrityActions from the selected plan; a button missing
    // from its list is hidden, not disabled.
    const std::vector<IntegrityAction> actions = integrityActions(viewModel_.selectedPlan());
    const auto offers = [&](IntegrityAction action) {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    };
    fastCheck_->setVisible(offers(IntegrityAction::fastCheck));
    deepAudit_->setVisible(offers(IntegrityAction::deepAudit));
    autoHeal_->setVisible(offers(IntegrityAction::autoHeal));

    const auto& report = viewModel_.lastVerifyReport();
    integrityHint_->setVisible(!report);
    verifyPanel_->setVisible(report.has_value());
    // Without a report the panel keeps its old contents, which do no harm while it is hidden; the
    // lines below rewrite them before it matters.
    if (!report) return;
    const auto& repair = viewModel_.lastSelfHealReport();
    const BackupPlan* plan = viewModel_.selectedPlan();
    // The self-heal report is optional and goes in as a null pointer when there is none. The last
    // argument tells whether the selected plan has a secondary destination, and is false without a
    // plan.
    const VerifyReportPanel panel = verifyReportPanel(*report, repair ? &*repair : nullptr, viewModel_.language(),
                                                      plan && plan->secondaryDestination.has_value());
    showSymbol(*verdictSymbol_, panel.symbolName, qc(panel.symbolColor));
    setText(*verdict_, panel.verdict);
    setText(*verifyDetail_, panel.detail);
    countsRow_->setVisible(panel.counts.has_value());
    if (panel.counts) {
        // Labels and counts are matched by position, so the panel has to supply at least as many
        // counts as counts_ has labels.
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            setText(*counts_[i], (*panel.counts)[i].text);
            setLabelColor(*counts_[i], qc((*panel.counts)[i].color));
        }
    }
    nextStep_->setVisible(panel.nextStep.has_value());
    if (panel.nextStep) setText(*nextStep_, *panel.nextStep);
    repairRow_->setVisible(panel.repairLine.has_value());
    if (panel.repairLine) {
        // The symbol name is read without a check of its own, so whoever composes the panel must
        // set it whenever it sets the repair line.
        showSymbol(*repairSymbol_, *panel.repairSymbolName, qc(panel.repairSymbolColor));
        setText(*repairLine_, *panel.repairLine);
    }
}

void VerifyAndPruneView::refreshFireDrill() {
    fireDrill_->setVisible(fireDrillOffered(viewModel_.selectedPlan()));
    const auto& report = viewModel_.lastRestoreDrillReport();
    drillHint_->setVisible(!report);
    drillPanel_->setVisible(report.has_value());
    if (!report) {
        // Forgetting the shown panel makes the next report fill the card again, even if it equals
        // the last one.
        shownDrill_.reset();
        return;
    }
    FireDrillPanel panel = fireDrillPanel(*report, viewModel_.language());
    // The comparison covers the composed panel with its rows, so an equal report leaves the file
    // lines untouched.
    if (shownDrill_ == panel) return;
    showSymbol(*drillSymbol_, panel.symbolName, qc(panel.symbolColor));
    setText(*drillVerdict_, panel.verdict);
    setText(*drillDetail_, panel.detail);
    // The rows are keyed by relative path. The second function makes an empty line and the third
    // fills it, finding the parts by the object names that makeDrillRow gives them.
    drillRows_->show(
        panel.rows, [](const FireDrillRow& row) { return row.relativePath; },
        [this](const FireDrillRow&) { return makeDrillRow(); },
        [this](QWidget* line, const FireDrillRow& row) {
            showSymbol(*line->findChild<QLabel*>("symbol"), row.symbolName, qc(row.symbolColor));
            line->findChild<VaelSuiteTextView*>("path")->setText(q(row.relativePath));
            auto* badge = line->findChild<QLabel*>("badge");
            // The badge is made on the first need, since a line starts without one. Once made it
            // stays with the line and is merely hidden when the row has no badge, so this step
            // must cope with a line filled before.
            if (row.sqliteBadge && !badge) {
                badge = textLabel(QString(), textFont(this, TextStyle::caption2, QFont::Bold, true), Qt::white);
                badge->setObjectName("badge");
                auto* layout = static_cast<QHBoxLayout*>(line->layout());
                // The badge goes right before the size: in a new line the symbol is at 0, the path
                // at 1 and the size at 2, so the badge takes 2 and the size moves to 3. The cast
                // above relies on makeDrillRow using a QHBoxLayout.
                layout->insertWidget(layout->indexOf(line->findChild<QLabel*>("size")), badge);
            }
            if (badge) {
                badge->setVisible(row.sqliteBadge.has_value());
                if (row.sqliteBadge) {
                    setText(*badge, row.sqliteBadge->text);
                    setLabelColor(*badge, qc(row.sqliteBadge->color));
                }
            }
            setText(*line->findChild<QLabel*>("size"), row.size);
        });
    // Moved last, because the rows are read from the panel until here.
    shownDrill_ = std::move(panel);
}

void VerifyAndPruneView::refreshPrune() {
    const BackupPlan* plan = viewModel_.selectedPlan();
    const VaelLanguage language = viewModel_.language();
    // The buttons and the policy line depend on the selected plan, while the tiles and the
    // completion line below depend on the last prune plan and result.
    previewPrune_->setVisible(plan != nullptr);
    runPrune_->setVisible(plan != nullptr);
    policyLine_->setVisible(plan != nullptr);
    if (plan) setText(*policyLine_, prunePolicyLine(plan->retention, language));

    const auto& prunePlan = viewModel_.lastPrunePlan();
    pruneTilesRow_->setVisible(prunePlan.has_value());
    if (prunePlan) {
        const auto tiles = vael::pruneTiles(*prunePlan, language);
        // Each tile is written by position, so pruneTiles must not return more entries than
        // pruneTiles_ has widgets.
        for (std::size_t i = 0; i < tiles.size(); ++i)
            updatePruneMetric(*pruneTiles_[i], q(tiles[i].title), q(tiles[i].value), tiles[i].tint);
    }
    const auto& result = viewModel_.lastPruneResult();
    // The line can be absent for two reasons: there is no result yet, or pruneCompletionLine gives
    // no text for the one there is. Either way the label is hidden.
    const std::optional<std::string> completion = result ? vael::pruneCompletionLine(*result, language) : std::nullopt;
    pruneCompletion_->setVisible(completion.has_value());
    if (completion) setText(*pruneCompletion_, *completion);
}

QWidget* VerifyAndPruneView::makeDrillRow() {
    QWidget* line = surface(VaelGlassTokens::surface2, 6);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    const QFont caption = textFont(this, TextStyle::caption);
    auto* symbol = symbolLabel(int(QFontMetricsF(caption).height()));
    // This name, like "path" and "size" below, is what refreshFireDrill searches for when it fills
    // the line; a renamed part would come back as a null pointer there.
    symbol->setObjectName("symbol");
    layout->addWidget(symbol);
    auto* path = new VaelSuiteTextView(QString(), textFont(this, TextStyle::caption, std::nullopt, true),
                                       qc(VaelGlassTokens::textPrimary));
    path->setObjectName("path");
    // Cutting in the middle keeps both the start of the path and the file name at its end
    // readable.
    path->setElideMode(Qt::ElideMiddle);
    path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(path, 1);
    auto* size = textLabel(QString(), textFont(this, TextStyle::caption2), qc(VaelGlassTokens::textMuted));
    size->setObjectName("size");
    layout->addWidget(size);
    return line;
}

// Shows one list of buckets under its heading, keyed by bucket name. The flag decides both how a
// line is built and how it is filled, so a given set of rows must be used with the same value each
// time: the name is a QLabel for file types and a VaelSuiteTextView for folders, and a search for
// the wrong type finds nothing.
void VerifyAndPruneView::showBucketRows(VaelKeyedRows<std::string, QWidget*>& rows, QLabel* heading,
                                        const std::vector<StorageBucketRow>& buckets, bool areFileTypes) {
    // With no row to widen the column, the heading sits in its middle.
    heading->parentWidget()->layout()->setAlignment(heading, buckets.empty() ? Qt::AlignHCenter : Qt::Alignment());
    rows.show(
        buckets, [](const StorageBucketRow& row) { return row.name; },
        [this, areFileTypes](const StorageBucketRow&) {
            QWidget* line = surface(VaelGlassTokens::surface1, 6);
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(6, 6, 6, 6);
            layout->setSpacing(8);
            if (areFileTypes) {
                auto* name = textLabel(QString(), textFont(this, TextStyle::caption, QFont::Bold, true),
                                       qc(VaelGlassTokens::textPrimary), true);
                name->setObjectName("name");
                layout->addWidget(name);
                auto* count = textLabel(QString(), textFont(this, TextStyle::caption2), qc(VaelGlassTokens::textMuted));
                count->setObjectName("count");
                layout->addWidget(count);
                // The stretch pushes the sizes to the trailing edge; in a folder line the
                // expanding name does that job.
                layout->addStretch(1);
            } else {
                auto* name = new VaelSuiteTextView(QString(), textFont(this, TextStyle::caption, std::nullopt, true),
                                                   qc(VaelGlassTokens::textPrimary));
                name->setObjectName("name");
                name->setElideMode(Qt::ElideMiddle);
                name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                layout->addWidget(name, 1);
            }
            auto* sizes = textLabel(QString(), textFont(this, TextStyle::caption2), qc(VaelGlassTokens::textSecondary));
            sizes->setObjectName("sizes");
            layout->addWidget(sizes);
            return line;
        },
        [areFileTypes](QWidget* line, const StorageBucketRow& row) {
            if (areFileTypes) {
                setText(*line->findChild<QLabel*>("name"), row.name);
                // A bucket without a file count gets an empty text, which also clears a count left
                // from an earlier filling.
                setText(*line->findChild<QLabel*>("count"), row.fileCount.value_or(""));
            } else {
                line->findChild<VaelSuiteTextView*>("name")->setText(q(row.name));
            }
            setText(*line->findChild<QLabel*>("sizes"), row.sizes);
        });
}

void VerifyAndPruneView::refreshAnalytics() {
    const auto& report = viewModel_.vaultAnalytics();
    analyticsHint_->setVisible(!report);
    analyticsBody_->setVisible(report.has_value());
    // Rows and remembered buckets are kept while there is no report, so an equal breakdown can be
    // shown again without filling the rows anew.
    if (!report) return;
    const auto tiles = vael::analyticsTiles(*report, viewModel_.language());
    // Tiles and scope are composed on every refresh because they depend on the language. The
    // bucket rows are made without one, so a language change alone does not refill them.
    for (std::size_t i = 0; i < tiles.size(); ++i)
        updatePruneMetric(*analyticsTiles_[i], q(tiles[i].title), q(tiles[i].value), tiles[i].tint);
    const std::optional<std::string> scope = analyticsBreakdownScope(*report, viewModel_.language());
    analyticsScope_->setVisible(scope.has_value());
    if (scope) setText(*analyticsScope_, *scope);
    // Both lists are compared as one pair, so a change in either the folders or the file types
    // fills both columns again.
    auto buckets = std::make_pair(storageBucketRows(report->topFolders, false),
                                  storageBucketRows(report->topExtensions, true));
    if (shownBuckets_ == buckets) return;
    showBucketRows(*folderRows_, folderHeading_, buckets.first, false);
    showBucketRows(*fileTypeRows_, fileTypeHeading_, buckets.second, true);
    shownBuckets_ = std::move(buckets);
}

}  // namespace vael

#include "VaelBackupApp/Screens/Plans/PlanDetailPane.hpp"

#include "VaelBackupApp/Screens/Plans/PlanDetailParts.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/PlanBadges.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vael {

namespace {

using timetravel::accent;
using timetravel::css;
using timetravel::q;

// Outside text (plan names, paths) is never read as markup.
QLabel* textLabel(const QString& text, const QString& style) {
    QLabel* label = timetravel::plainLabel(style);
    label->setText(text);
    return label;
}

QLabel* symbolLabel(std::string_view symbolName, int side, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(planSymbolPixmap(symbolName, side, color, label->devicePixelRatioF()));
    label->setFixedSize(side, side);
    return label;
}

QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

const QString kHeadline = "color: white; font-weight: 600; font-size: 13px;";

}  // namespace

PlanDetailPane::PlanDetailPane(BackupStudioViewModel& viewModel, FolderOpener openFolder, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), openFolder_(std::move(openFolder)) {
    setObjectName("planDetailPane");
    if (!openFolder_) openFolder_ = [](const std::string& folder) { showFolderInFileManager(folder); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    emptyState_ = new QWidget(this);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(10);
    empty->addStretch(1);
    auto* emptySymbol = symbolLabel("square.stack.3d.up", 36, vaelQColor(VaelGlassTokens::textMuted));
    empty->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyText_ = textLabel(QString(), QString("color: %1; font-size: 13px;").arg(css(VaelGlassTokens::textSecondary)));
    emptyText_->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText_, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    layout->addWidget(emptyState_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("planDetailScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea#planDetailScroll, QScrollArea#planDetailScroll > QWidget > QWidget { "
                           "background: transparent; }");
    layout->addWidget(scroll_);
    refresh();
}

PlanDetailPane::Inputs PlanDetailPane::readInputs() const {
    Inputs inputs;
    inputs.language = viewModel_.language();
    if (const BackupPlan* plan = viewModel_.selectedPlan()) {
        inputs.plan = *plan;
        const auto& estimate = viewModel_.lastDryRunEstimate();
        if (estimate && estimate->planID == plan->id) inputs.estimate = *estimate;
    }
    return inputs;
}

void PlanDetailPane::refresh() {
    if (acting_ > 0) return;
    Inputs inputs = readInputs();
    if (shownInputs_ == inputs) return;
    rebuild(inputs);
    shownInputs_ = std::move(inputs);
}

void PlanDetailPane::act(const std::function<void()>& action) {
    ++acting_;
    action();
    --acting_;
    refresh();
}

void PlanDetailPane::rebuild(const Inputs& inputs) {
    shown_ = {};
    // The old content holds the button whose click may still be on the stack.
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    emptyState_->setVisible(!inputs.plan);
    scroll_->setVisible(inputs.plan.has_value());
    emptyText_->setText(q(vaelText("Select or create a backup plan.", "Bir yedekleme planı seçin veya oluşturun.",
                                   std::nullopt, inputs.language)));
    if (!inputs.plan) return;

    auto* page = new QWidget;
    auto* blocks = column(page, 16);
    blocks->setContentsMargins(20, 20, 20, 20);
    blocks->addWidget(headerCard(*inputs.plan, inputs.language));
    if (inputs.estimate) blocks->addWidget(estimateCard(*inputs.estimate, inputs.language));
    blocks->addWidget(sourcesCard(*inputs.plan, inputs.language));
    blocks->addWidget(retentionCard(*inputs.plan, inputs.language));
    blocks->addStretch(1);
    scroll_->setWidget(page);
}

VaelButton* PlanDetailPane::actionButton(const std::string& en, const std::string& tr, std::string_view symbolName,
                                         bool primary, VaelLanguage language, std::function<void()> action) {
    const QString text = q(vaelText(en, tr, language));
    VaelButton* button = primary ? new VaelButton(text, VaelPrimaryButtonStyle{})
                                 : new VaelButton(text, VaelGlassButtonStyle{false});
    setPlanButtonSymbol(*button, symbolName);
    // In a narrow window the buttons give way, down to their symbols, before the pane overflows.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, this, [this, action = std::move(action)] { act(action); });
    return button;
}

QWidget* PlanDetailPane::headerCard(const BackupPlan& plan, VaelLanguage language) {
    auto* content = new QWidget;
    auto* lines = column(content, 12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    shown_.title = textLabel(q(plan.name), "color: white; font-weight: bold; font-size: 17px;");
    shown_.destinationLine = textLabel(q(planDestinationLine(plan, language)),
                                       QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    for (QLabel* label : {shown_.title, shown_.destinationLine}) {
        // Long names and summaries give way to the buttons rather than widen the pane.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(140);
        label->setToolTip(label->text());
        names->addWidget(label);
    }
    titleRow->addLayout(names, 1);

    BackupStudioViewModel& vm = viewModel_;
    shown_.test = actionButton("Test", "Test Et", "network.badge.shield.half.filled", false, language,
                               [&vm, plan] { vm.testConnection(plan, std::nullopt); });
    titleRow->addWidget(shown_.test);
    if (plan.secondaryDestination && plan.backupMode == BackupPlanMode::encryptedVault) {
        shown_.sync = actionButton("3-2-1 Sync", "3-2-1 Eşitle", "arrow.triangle.branch", false, language,
                                   [&vm, plan] { vm.replicateNow(plan); });
        titleRow->addWidget(shown_.sync);
    }
    shown_.dryRun = actionButton("Dry-Run", "Kuru Test", "eye", false, language, [&vm, plan] { vm.runDryRunEstimate(plan); });
    shown_.edit = actionButton("Edit", "Düzenle", "pencil", false, language, [&vm, plan] { vm.beginEditingPlan(plan); });
    shown_.backUpNow =
        actionButton("Back Up Now", "Yedekle", "play.fill", true, language, [&vm, plan] { vm.runBackup(plan); });
    for (VaelButton* button : {shown_.dryRun, shown_.edit, shown_.backUpNow}) titleRow->addWidget(button);
    lines->addLayout(titleRow);

    auto* badgeRow = new QWidget;
    auto* flow = new VaelFlowLayout(8, 8, badgeRow);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const PlanFeatureBadge& badge : planFeatureBadges(plan, language)) {
        auto* view = new PlanFeatureBadgeView(badge.symbolName, q(badge.text), badge.tint);
        flow->addWidget(view);
        shown_.badges.push_back(view);
    }
    lines->addWidget(badgeRow);
    return new VaelGlassCard(18, 14, content);
}

QWidget* PlanDetailPane::estimateCard(const BackupDryRunEstimate& estimate, VaelLanguage language) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(symbolLabel("eye.circle.fill", 22, accent()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(textLabel(q(vaelText("Dry-Run Estimate (Zero Disk Writes)", "Kuru Çalıştırma Tahmini (Sıfır Yazma)",
                                          std::nullopt, language)),
                               "color: white; font-weight: bold; font-size: 12px;"));
    shown_.estimateLine = textLabel(q(dryRunEstimateLine(estimate, language)),
                                    QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    texts->addWidget(shown_.estimateLine);
    row->addLayout(texts);
    row->addStretch(1);
    shown_.estimateCard = new VaelGlassCard(14, 14, content);
    return shown_.estimateCard;
}

QWidget* PlanDetailPane::sourcesCard(const BackupPlan& plan, VaelLanguage language) {
    auto* content = new QWidget;
    auto* lines = column(content, 8);
    shown_.sourcesHeading = textLabel(q(sourceFoldersHeading(plan, language)), kHeadline);
    lines->addWidget(shown_.sourcesHeading);
    if (plan.sourcePaths.empty()) {
        shown_.noSources =
            textLabel(q(vaelText("No source folders configured yet.", "Henüz kaynak klasör eklenmedi.", language)),
                      QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::warning)));
        lines->addWidget(shown_.noSources);
    }
    for (const std::string& path : plan.sourcePaths) {
        auto* row = new QWidget;
        row->setObjectName("planSourceRow");
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QString("QWidget#planSourceRow { background: %1; border-radius: 8px; }")
                               .arg(css(VaelGlassTokens::surface1)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 8, 8);
        line->setSpacing(8);
        line->addWidget(symbolLabel("folder.fill", 14, accent()));
        auto* shownPath = textLabel(q(homeAbbreviatedPath(path)),
                                    "color: white; font-family: monospace; font-size: 12.5px; background: transparent;");
        shownPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        shownPath->setToolTip(q(path));
        line->addWidget(shownPath, 1);
        auto* reveal = new QToolButton;
        reveal->setAutoRaise(true);
        reveal->setCursor(Qt::PointingHandCursor);
        reveal->setStyleSheet("QToolButton { border: none; background: transparent; }");
        reveal->setIcon(QIcon(planSymbolPixmap("arrow.up.right.square", 14, vaelQColor(VaelGlassTokens::textMuted), 2)));
        reveal->setIconSize(QSize(14, 14));
        connect(reveal, &QToolButton::clicked, this, [this, path] { openFolder_(path); });
        line->addWidget(reveal);
        lines->addWidget(row);
        shown_.sourcePaths.push_back(shownPath);
        shown_.revealButtons.push_back(reveal);
    }
    return new VaelGlassCard(16, 14, content);
}

QWidget* PlanDetailPane::retentionCard(const BackupPlan& plan, VaelLanguage language) {
    auto* content = new QWidget;
    auto* lines = column(content, 10);
    shown_.retentionHeading = textLabel(q(vaelText("Retention Policy (GFS) & Exclusions",
                                                   "Saklama Politikası (GFS) & Hariç Tutmalar", std::nullopt, language)),
                                        kHeadline);
    lines->addWidget(shown_.retentionHeading);

    auto* pills = new QHBoxLayout;
    pills->setSpacing(12);
    for (const RetentionPill& pill : retentionPills(plan.retention, language)) {
        auto* view = new PlanRetentionPillView(q(pill.label), q(pill.value));
        pills->addWidget(view);
        shown_.pills.push_back(view);
    }
    pills->addStretch(1);
    lines->addLayout(pills);

    shown_.rulesLine = textLabel(q(excludeRulesLine(plan, language)),
                                 QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    lines->addWidget(shown_.rulesLine);

    // The key buttons wrap onto a second row rather than cut their labels short in a narrow window;
    // Remove Plan keeps the trailing edge of the first row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* keyButtons = new QWidget;
    auto* keyFlow = new VaelFlowLayout(10, 10, keyButtons);
    keyFlow->setContentsMargins(0, 0, 0, 0);
    BackupStudioViewModel& vm = viewModel_;
    if (plan.encryptionEnabled) {
        shown_.recoveryKey = actionButton("Recovery Key", "Kurtarma Anahtarı", "key.fill", false, language,
                                          [&vm, plan] { vm.revealRecoveryKey(plan); });
        shown_.rotate = actionButton("Rotate / Recover Passphrase", "Parola Değiştir / Kurtar",
                                     "key.radiowaves.forward.fill", false, language,
                                     [&vm, plan] { vm.setRekeyTargetPlan(plan); });
        keyFlow->addWidget(shown_.recoveryKey);
        keyFlow->addWidget(shown_.rotate);
    }
    shown_.recoveryKit = actionButton("Emergency Recovery Kit (QR)", "Acil Kurtarma Kiti (QR)", "qrcode", false,
                                      language, [&vm, plan] { vm.exportEmergencyRecoveryKit(plan); });
    keyFlow->addWidget(shown_.recoveryKit);
    actions->addWidget(keyButtons, 1);
    auto* remove = new PlanTintedGlassButton(q(vaelText("Remove Plan", "Planı Kaldır", language)), "trash",
                                             VaelGlassTokens::danger);
    remove->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(remove, &QAbstractButton::clicked, this, [this, plan] { act([&] { viewModel_.confirmAndDeletePlan(plan); }); });
    shown_.remove = remove;
    actions->addWidget(remove, 0, Qt::AlignTop);
    lines->addLayout(actions);
    return new VaelGlassCard(16, 14, content);
}

}  // namespace vael

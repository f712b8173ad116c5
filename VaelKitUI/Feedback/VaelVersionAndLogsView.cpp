/*
 * Builds a scrolling column of cards once, in the constructor, and afterwards changes only the
 * release column, the entry list and the looks of a few buttons. Data arrives when the view is
 * shown: release records and log entries are read into the state object, and the show methods then
 * fill the widgets from that state. A filter click, a refresh and a clear take the same path for
 * the log entries alone. The view does not listen to its state's changed() signal, so whoever sets
 * new data here must call the matching show method afterwards.
 */
#include "VaelKitUI/Feedback/VaelVersionAndLogsView.hpp"

#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Versioning/VaelVersionBadge.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Feedback/LogEntryList.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Versioning/VaelVersionBadgeView.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vael {

using namespace feedbackui;

namespace {

// A glass card of inset 16 and corner radius 14 around a column.
VaelGlassCard* card(QWidget* content) { return new VaelGlassCard(16, 14, content); }

struct LevelOption {
    VaelLogLevel level;
    const char* en;
    const char* tr;
};

// In the order the segments are laid out. Each level is handed to the logger as the minimum level;
// debug, labelled All, is also the state's initial level, so that segment is the one marked at
// first. A level may appear only once, since selectLevel marks every segment whose level matches.
constexpr LevelOption kLevelOptions[] = {
    {VaelLogLevel::debug, "All", "T\u00FCm\u00FC"},
    {VaelLogLevel::info, "INFO+", "INFO+"},
    {VaelLogLevel::warn, "WARN+", "WARN+"},
    {VaelLogLevel::error, "ERROR", "ERROR"},
};

// Width of the whole filter, not of one segment: the four segments share it, so it stays the same
// whatever the length of their labels.
constexpr int kFilterWidth = 230;

}  // namespace

// Like the other setters of this state, it stores before it emits, and it emits even when the
// value is the same. It reloads nothing by itself; selectLevel does that.
void VaelVersionLogsViewState::setSelectedMinLevel(VaelLogLevel level) {
    selectedMinLevel_ = level;
    emit changed();
}

void VaelVersionLogsViewState::setEntries(std::vector<VaelLogEntry> entries) {
    entries_ = std::move(entries);
    emit changed();
}

void VaelVersionLogsViewState::setReleases(std::vector<VaelReleaseLogRecord> releases) {
    releases_ = std::move(releases);
    emit changed();
}

void VaelVersionLogsViewState::setCopiedToast(bool copied) {
    copiedToast_ = copied;
    emit changed();
}

// The logger must not be null, because building the summary card already asks it for its file
// name. The state object has to exist before the cards are built, since the level filter and the
// entry list read it; as a child of the view it is deleted with it. No log entries or release
// records are read here.
VaelVersionAndLogsView::VaelVersionAndLogsView(std::string appName, VaelAppVersion version,
                                               std::shared_ptr<VaelAppLogger> logger, VaelProductPalette palette,
                                               VaelLanguage language, std::vector<VaelReleaseLogRecord> fallbackReleases,
                                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      logger_(std::move(logger)),
      palette_(palette),
      language_(language),
      fallbackReleases_(std::move(fallbackReleases)),
      onClose_(std::move(onClose)),
      state_(new VaelVersionLogsViewState(this)) {
    vaelContentLayoutDirection(this, language);

    auto* content = new QWidget;
    auto* stack = column(content, 16, 18);
    // The parameter onClose has been moved from by now, so the test has to read the member.
    if (onClose_) stack->addWidget(titleRow());
    stack->addWidget(versionSummaryCard());
    stack->addWidget(releaseHistoryCard());
    stack->addWidget(runtimeLogsCard());
    // Takes up spare height, so that the cards stay together at the top when the view is taller
    // than they are.
    stack->addStretch(1);

    column(this, 0)->addWidget(clearScrollArea(content, Qt::Vertical));
}

// The language is fixed at construction and the result is a finished string, so labels made from
// it keep their wording for the life of the view.
QString VaelVersionAndLogsView::text(const char* en, const char* tr) const { return qs(vaelText(en, tr, language_)); }

// Called only when there is a close action. The stretch keeps the mark and the title at the
// leading edge and the close button at the trailing one.
QWidget* VaelVersionAndLogsView::titleRow() {
    auto* bar = new QWidget;
    auto* layout = row(bar, 10);
    layout->addWidget(appBrandMark(appName_, 24), 0, Qt::AlignVCenter);
    layout->addWidget(textLabel(qs(appName_) + QStringLiteral(" \u00B7 ") + text("Version & Logs", "S\u00FCr\u00FCm & Loglar"),
                                sizedFont(this, 16, QFont::Bold), Qt::white),
                      0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(closeButton(this, language_, onClose_), 0, Qt::AlignVCenter);
    return bar;
}

// Adds the colon to the title itself, so callers pass the bare word: "Version" and "v1.2" read as
// "Version: v1.2".
QWidget* VaelVersionAndLogsView::infoChip(const QString& title, const QString& value) {
    auto* chip = new Surface(qcolor(VaelGlassTokens::surface2), 6);
    auto* layout = row(chip, 4);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(textLabel(title + ":", textFont(this, TextStyle::caption2), qcolor(VaelGlassTokens::textMuted)));
    layout->addWidget(textLabel(value, textFont(this, TextStyle::caption2, QFont::Bold, true),
                                qcolor(VaelGlassTokens::textPrimary)));
    return chip;
}

QWidget* VaelVersionAndLogsView::versionSummaryCard() {
    const QColor accent = qcolor(accentColor(palette_));
    auto* body = new QWidget;
    auto* layout = column(body, 10);

    auto* heading = new QWidget;
    auto* headingRow = row(heading, 10);
    headingRow->addWidget(symbolLabel(VaelSymbol::tagFill, text("Version & Release Info", "S\u00FCr\u00FCm Bilgileri"),
                                      textFont(this, TextStyle::headline), accent));
    headingRow->addStretch(1);
    headingRow->addWidget(new VaelVersionBadgeView(VaelVersionBadge{version_, true}), 0, Qt::AlignVCenter);
    layout->addWidget(heading);

    layout->addWidget(textLabel(text("Application version details, full release changelog from initial release to "
                                     "latest, and runtime logs.",
                                     "Uygulama s\u00FCr\u00FCm bilgileri, ilk s\u00FCr\u00FCmden son s\u00FCr\u00FCme "
                                     "kadar t\u00FCm de\u011Fi\u015Fiklik ge\u00E7mi\u015Fi ve \u00E7al\u0131\u015Fma "
                                     "loglar\u0131."),
                                textFont(this, TextStyle::caption), qcolor(VaelGlassTokens::textSecondary), true));

    auto* chips = new QWidget;
    auto* chipRow = row(chips, 12);
    chipRow->addWidget(infoChip(text("Version", "S\u00FCr\u00FCm"), "v" + qs(version_.shortVersion)));
    chipRow->addWidget(infoChip(QStringLiteral("Build"), "#" + qs(version_.buildNumber)));
    // The feedback button and the file name form a group of their own, so that the layout below
    // gets two widgets to place, the chips and these extras, rather than four separate ones.
    auto* extras = new QWidget;
    auto* extrasRow = row(extras, 12);
    extrasRow->addWidget(new VaelFeedbackButton(appName_, version_, VaelFeedbackKind::feature, language_,
                                                VaelFeedbackButtonStyle::labeledPill, std::nullopt),
                         0, Qt::AlignVCenter);
    // Shows the last component of the path, without its folder. The name is read once, while the
    // card is built; the reloads leave this label alone.
    auto* fileName = textLabel(QString::fromStdString(logger_->currentLogFileURL().filename().string()),
                               textFont(this, TextStyle::caption2, std::nullopt, true), qcolor(VaelGlassTokens::textMuted));
    fileName->setObjectName(QStringLiteral("logFileName"));
    extrasRow->addWidget(fileName, 0, Qt::AlignVCenter);
    auto* chipsAndExtras = new QWidget;
    new LeadingTrailingLayout(chips, extras, 12, 8, chipsAndExtras);
    layout->addWidget(chipsAndExtras);
    return card(body);
}

// Lays out the heading and an empty column only. The column is remembered in releaseColumn_ and
// stays empty until showReleases fills it on the first showing.
QWidget* VaelVersionAndLogsView::releaseHistoryCard() {
    auto* body = new QWidget;
    auto* layout = column(body, 12);
    layout->addWidget(symbolLabel(VaelSymbol::clockArrowCirclepath,
                                  text("Release History (CHANGELOG)", "S\u00FCr\u00FCm Ge\u00E7mi\u015Fi (De\u011Fi\u015Fiklik Logu)"),
                                  textFont(this, TextStyle::headline), qcolor(VaelGlassTokens::textPrimary)));
    auto* releases = new QWidget;
    releases->setObjectName(QStringLiteral("releaseList"));
    releaseColumn_ = column(releases, 12);
    layout->addWidget(releases);
    return card(body);
}

QWidget* VaelVersionAndLogsView::releaseBlock(const VaelReleaseLogRecord& record) {
    const QColor accent = qcolor(accentColor(palette_));
    auto* block = new Surface(qcolor(VaelGlassTokens::surface1), 10);
    auto* layout = column(block, 5, 10);

    auto* heading = new QWidget;
    auto* headingRow = row(heading, 8);
    headingRow->addWidget(textLabel("v" + qs(record.toVersion), textFont(this, TextStyle::subheadline, QFont::Bold, true),
                                    accent));
    // The last two texts go in through one arg call, which replaces both markers in a single pass;
    // with chained calls a "%3" inside the first text would be taken for a marker. Build 42 with
    // kind "minor" and section "app" gives "Build 42 · minor/app".
    headingRow->addWidget(textLabel(QStringLiteral("Build %1 \u00B7 %2/%3")
                                        .arg(record.toBuild)
                                        .arg(qs(record.bumpKind), qs(record.section)),
                                    textFont(this, TextStyle::caption2, std::nullopt, true),
                                    qcolor(VaelGlassTokens::textSecondary)));
    headingRow->addStretch(1);
    headingRow->addWidget(textLabel(qs(record.shortDate()), textFont(this, TextStyle::caption2, std::nullopt, true),
                                    qcolor(VaelGlassTokens::textMuted)));
    layout->addWidget(heading);

    // A record without a summary in this language gets no label at all, so no blank line is left
    // above its details.
    if (const std::string summary = record.localizedSummary(language_); !summary.empty())
        layout->addWidget(textLabel(qs(summary), textFont(this, TextStyle::caption, QFont::Medium),
                                    qcolor(VaelGlassTokens::textPrimary), true));
    for (const auto& detail : record.localizedDetails(language_))
        layout->addWidget(textLabel(QStringLiteral("\u2022 ") + qs(detail), textFont(this, TextStyle::caption2),
                                    qcolor(VaelGlassTokens::textSecondary), true));
    return block;
}

// Makes one button per option and records it in levelButtons_ next to its level, which is how
// selectLevel finds the buttons to restyle. It must run only once per view, or that list would
// hold two sets.
QWidget* VaelVersionAndLogsView::levelFilter() {
    auto* filter = new QWidget;
    filter->setObjectName(QStringLiteral("levelFilter"));
    filter->setFixedWidth(kFilterWidth);
    auto* layout = row(filter, 2);
    for (const LevelOption& option : kLevelOptions) {
        auto* segment = glassButton(text(option.en, option.tr), std::nullopt, filter);
        segment->setObjectName(QStringLiteral("level.") + qs(std::string(toString(option.level))));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setButtonStyle(VaelGlassButtonStyle{option.level == state_->selectedMinLevel()});
        // The level is copied into the lambda, so the click does not depend on the loop's
        // variable.
        connect(segment, &QAbstractButton::clicked, this, [this, level = option.level] { selectLevel(level); });
        levelButtons_.emplace_back(option.level, segment);
        layout->addWidget(segment);
    }
    return filter;
}

// Creates the widgets that later calls work on: copyButton_ for copyLog, emptyEntries_ and
// entryList_ for showEntries. The buttons' actions run only on a click, by which time all of these
// are set.
QWidget* VaelVersionAndLogsView::runtimeLogsCard() {
    auto* body = new QWidget;
    auto* layout = column(body, 12);

    auto* controls = new QWidget;
    auto* headerRow = row(controls, 8);
    headerRow->addWidget(levelFilter());

    auto* refresh = glassButton(QString(), VaelSymbol::arrowClockwise);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    // The button has a symbol but no text, so the tooltip's wording also serves as its name for
    // screen readers.
    refresh->setToolTip(text("Refresh logs", "Loglar\u0131 yenile"));
    refresh->setAccessibleName(refresh->toolTip());
    connect(refresh, &QAbstractButton::clicked, this, [this] { reloadEntries(); });
    copyButton_ = glassButton(text("Copy", "Kopyala"), VaelSymbol::docOnDoc);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { copyLog(); });
    auto* folder = glassButton(text("Folder", "Klas\u00F6r"), VaelSymbol::folder);
    folder->setObjectName(QStringLiteral("folderButton"));
    connect(folder, &QAbstractButton::clicked, this, [this] { logger_->revealInFinder(); });
    auto* clear = glassButton(text("Clear", "Temizle"), VaelSymbol::trash);
    clear->setObjectName(QStringLiteral("clearButton"));
    connect(clear, &QAbstractButton::clicked, this, [this] { clearLog(); });
    for (QWidget* button : {static_cast<QWidget*>(refresh), static_cast<QWidget*>(copyButton_),
                            static_cast<QWidget*>(folder), static_cast<QWidget*>(clear)})
        headerRow->addWidget(button);
    auto* header = new QWidget;
    new LeadingTrailingLayout(symbolLabel(VaelSymbol::docTextMagnifyingglass,
                                          text("Rotating Runtime Logs", "Uygulama \u00C7al\u0131\u015Fma Loglar\u0131"),
                                          textFont(this, TextStyle::headline), qcolor(VaelGlassTokens::textPrimary)),
                              controls, 8, 8, header);
    layout->addWidget(header);

    emptyEntries_ = textLabel(text("No runtime log entries match the filter yet.",
                                   "Filtreye uyan \u00E7al\u0131\u015Fma logu hen\u00FCz yok."),
                              textFont(this, TextStyle::caption), qcolor(VaelGlassTokens::textSecondary));
    emptyEntries_->setObjectName(QStringLiteral("emptyEntries"));
    emptyEntries_->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(emptyEntries_);
    entryList_ = new LogEntryList(qcolor(accentColor(palette_)));
    entryList_->setObjectName(QStringLiteral("entryList"));
    layout->addWidget(entryList_);
    // Needs both the message and the list to be made and placed in the layout: setVisible(true) on
    // a widget without a parent would open it as a window. The state holds no entries yet, so the
    // card starts with the message shown and the list hidden.
    showEntries();
    return card(body);
}

// Loading here rather than in the constructor means that a view that is built but never shown
// reads no entries, and that each new showing picks up what was logged in between.
void VaelVersionAndLogsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen anew (first shown, a host tab shown again), not a window restored.
    if (!event->spontaneous()) reloadAll();
}

void VaelVersionAndLogsView::paintEvent(QPaintEvent*) {
    // Without a close action nothing is painted, so the host's own background stays visible behind
    // the cards.
    if (!onClose_) return;
    QPainter painter(this);
    VaelGroundBackground::paint(painter, QRectF(rect()), palette_, layoutDirection());
}

void VaelVersionAndLogsView::reloadAll() {
    auto releases = VaelReleaseLogReader::loadBundled(appName_, VaelBundle::main());
    // The loaded records are moved, but the fallback is copied: the member must stay intact
    // because the next showing may need it again. The state is set before showReleases, which
    // reads the records from there.
    state_->setReleases(releases.empty() ? fallbackReleases_ : std::move(releases));
    showReleases();
    reloadEntries();
}

// Replaces the listed entries as a whole, asking for 120 at the selected level. A caller that
// changes the level or the log must do so before calling this.
void VaelVersionAndLogsView::reloadEntries() {
    state_->setEntries(logger_->recentEntries(listedEntries, state_->selectedMinLevel()));
    showEntries();
}

void VaelVersionAndLogsView::selectLevel(VaelLogLevel level) {
    // Stored first, because reloadEntries takes the level from the state. Clicking WARN+ stores
    // warn, marks that one segment, unmarks the other three and then asks the logger for entries
    // from warn up.
    state_->setSelectedMinLevel(level);
    for (auto& [option, button] : levelButtons_) button->setButtonStyle(VaelGlassButtonStyle{option == level});
    reloadEntries();
}

void VaelVersionAndLogsView::copyLog() {
    // Asks the logger anew instead of copying the list on screen. The level is the same but the
    // limit is 250 rather than 120, so the copied text can hold older entries than the list, and
    // lines logged since its last reload.
    const std::string text = logger_->exportPlainText(copiedEntries, state_->selectedMinLevel());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
    state_->setCopiedToast(true);
    // The local string named text hides the method of that name, hence the explicit this.
    copyButton_->setText(this->text("Copied", "Kopyaland\u0131"));
}

// The reload has to follow the clear: the state keeps its own copy of the entries, and the old
// lines would otherwise stay on screen. The level filter is left as it is.
void VaelVersionAndLogsView::clearLog() {
    logger_->clear();
    reloadEntries();
}

void VaelVersionAndLogsView::showReleases() {
    // The column is filled anew on each showing; without emptying it first, the blocks would pile
    // up below those of the last time.
    removeAll(releaseColumn_);
    if (state_->releases().empty()) {
        auto* none = textLabel(text("No release log records found for this build.",
                                    "Bu derleme i\u00E7in s\u00FCr\u00FCm ge\u00E7mi\u015Fi kayd\u0131 bulunamad\u0131."),
                               textFont(this, TextStyle::caption), qcolor(VaelGlassTokens::textSecondary));
        none->setObjectName(QStringLiteral("emptyReleases"));
        releaseColumn_->addWidget(none);
        // With no records, from the bundle or the fallback, the message is the column's only
        // content.
        return;
    }
    for (const auto& record : state_->releases()) {
        QWidget* block = releaseBlock(record);
        block->setObjectName(QStringLiteral("release.") + qs(record.id()));
        releaseColumn_->addWidget(block);
    }
}

// Brings the card in line with the state: the model gets the entries, and exactly one of the
// message and the list is visible. Call it after every setEntries, as nothing else updates these
// widgets.
void VaelVersionAndLogsView::showEntries() {
    entryList_->entryModel()->setEntries(state_->entries());
    emptyEntries_->setVisible(state_->entries().empty());
    entryList_->setVisible(!state_->entries().empty());
}

}  // namespace vael

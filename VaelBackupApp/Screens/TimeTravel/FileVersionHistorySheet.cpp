/*
 * Lets the user look through the saved revisions of one file, restore one, and compare two line by
 * line. The constructor builds the widgets once; from then on user actions and loader answers
 * change ui_, and refresh() carries ui_ over to the widgets. A comparison starts when the sheet
 * first appears or when Compare is pressed, goes out through onLoadDiff_ with a ticket, and comes
 * back in one of two callbacks. The cards, the pickers and the diff depend on payload_.versions
 * keeping its order and length for the sheet's life.
 */
#include "VaelBackupApp/Screens/TimeTravel/FileVersionHistorySheet.hpp"

#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelRowList.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/StudioDates.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Formatting/VaelByteFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Text/VaelElidingComboBox.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vael {

namespace {

using namespace timetravel;

constexpr int diffRowHeight = 20;

// Measuring the widest line and painting the rows both use this font. If they differed, long lines
// would be cut or the list would scroll too far.
QFont diffFont() {
    QFont font;
    font.setFamily("monospace");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    return font;
}

}  // namespace

FileVersionHistorySheet::FileVersionHistorySheet(VersionHistorySheetPayload payload, VaelLanguage language,
                                                 LoadDiff onLoadDiff,
                                                 std::function<void(const FileVersionEntry&)> onRestoreRevision,
                                                 std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      payload_(std::move(payload)),
      language_(language),
      onLoadDiff_(std::move(onLoadDiff)),
      onRestoreRevision_(std::move(onRestoreRevision)),
      onClose_(std::move(onClose)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(840, 560);
    resize(920, 640);
    const auto pair = [&](const char* en, const char* tr) {
        return QString::fromStdString(vaelText(en, tr, language_));
    };

    auto* root = layStudioGround(*this);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(10);
    auto* icon = new QLabel;
    QPixmap clock(24, 24);
    clock.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label; a pixmap should not
        // be copied while it is being painted on.
        QPainter p(&clock);
        p.setRenderHint(QPainter::Antialiasing);
        vaelPaintSymbol(p, VaelSymbol::clockArrowCirclepath, QRectF(0, 0, 24, 24), accent());
    }
    icon->setPixmap(clock);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    title_ = plainLabel("color: white; font-weight: bold; font-size: 14px;");
    title_->setText(q(versionHistoryTitle(payload_.relativePath, language_)));
    titles->addWidget(title_);
    subtitle_ = plainLabel(
        QString("color: %1; font-family: monospace; font-size: 10px;").arg(css(VaelGlassTokens::textSecondary)));
    // The middle is what gives way, so both ends of a long subtitle stay readable; the tooltip has
    // the full text.
    const QString subtitle = q(versionHistorySubtitle(payload_.relativePath, payload_.versions.size(), language_));
    subtitle_->setText(QFontMetrics(subtitle_->font()).elidedText(subtitle, Qt::ElideMiddle, 640));
    subtitle_->setToolTip(subtitle);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    auto* close = new VaelButton(QString(), VaelGlassButtonStyle{false});
    close->setSymbol(VaelSymbol::xmarkCircleFill);
    // Goes through reject(), as the Escape key does, so onClose_ is called either way.
    connect(close, &QAbstractButton::clicked, this, [this] { reject(); });
    header->addWidget(close);
    root->addLayout(header);
    root->addWidget(divider(false));

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    // Revisions.
    auto* left = new QWidget;
    left->setFixedWidth(290);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(14, 14, 14, 14);
    leftLayout->setSpacing(8);
    auto* paneTitle =
        plainLabel(QString("color: %1; font-weight: bold; font-size: 11px;").arg(css(VaelGlassTokens::textMuted)));
    paneTitle->setText(pair("Saved Revisions (Newest First)", "Kayıtlı Sürümler (En Yeni Üstte)"));
    leftLayout->addWidget(paneTitle);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is there from the start keeps the cards at one width, whether or not they fill
    // the pane.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* cardsBox = new QWidget;
    auto* cardsLayout = new QVBoxLayout(cardsBox);
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(8);
    // Cards are made in payload order and nothing sorts them here, so the payload must come newest
    // first for the pane's title to be true. refresh() later pairs cards_[i] with versions[i], so
    // an entry must not be skipped.
    for (const FileVersionEntry& entry : payload_.versions) {
        auto* card = new QFrame;
        // refresh() styles the card by this name. Because the selector names the card, its border
        // does not spread to the labels inside, which are frames too.
        card->setObjectName("versionCard");
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(10, 10, 10, 10);
        lines->setSpacing(5);
        auto* first = new QHBoxLayout;
        auto* date = plainLabel("color: white; font-weight: 600; font-size: 11px; border: none;");
        date->setObjectName("revisionDate");
        date->setText(q(formatStudioDate(entry.snapshotDate, studioLocaleID(language_))));
        first->addWidget(date);
        first->addStretch(1);
        if (entry.snapshotIsPinned) {
            auto* pin = plainLabel("border: none; background: transparent;");
            pin->setObjectName("pinSymbol");
            pin->setPixmap(timeTravelSymbol("pin.fill", 11, vaelQColor(VaelGlassTokens::warning)));
            first->addWidget(pin);
        }
        lines->addLayout(first);
        auto* identity = plainLabel(QString("color: %1; font-family: monospace; font-size: 10px; border: none;")
                                        .arg(css(VaelGlassTokens::textMuted)));
        identity->setText(q(versionCardIdentityLine(entry)));
        lines->addWidget(identity);
        auto* third = new QHBoxLayout;
        auto* size =
            plainLabel(QString("color: %1; font-size: 10px; border: none;").arg(css(VaelGlassTokens::textSecondary)));
        size->setText(q(VaelByteFormatter::format(entry.record.sizeBytes, language_)));
        third->addWidget(size);
        // A revision without a size change to report gets no label at all, and the stretch below
        // closes the gap.
        if (const auto change = versionSizeChange(entry, language_)) {
            auto* delta = plainLabel(
                QString("color: %1; font-weight: bold; font-size: 10px; border: none;").arg(css(change->color)));
            delta->setObjectName("sizeChange");
            delta->setText(q(change->text));
            third->addWidget(delta);
        }
        third->addStretch(1);
        auto* restore = new VaelButton(pair("Restore", "Geri Yükle"), VaelGlassButtonStyle{false});
        // The entry is captured by value, so the button keeps its own revision whatever the loop
        // does next.
        connect(restore, &QAbstractButton::clicked, this, [this, entry] {
            if (onRestoreRevision_) onRestoreRevision_(entry);
        });
        third->addWidget(restore);
        lines->addLayout(third);
        cardsLayout->addWidget(card);
        cards_.push_back(card);
        restoreButtons_.push_back(restore);
    }
    cardsLayout->addStretch(1);
    scroll->setWidget(cardsBox);
    leftLayout->addWidget(scroll, 1);
    body->addWidget(left);
    body->addWidget(divider(true));

    // The line diff.
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(14, 14, 14, 14);
    rightLayout->setSpacing(10);
    // With fewer than two revisions there is nothing to compare, and neither the pickers nor the
    // button are made. Both pickers are made together, so refresh() tests just one of them.
    if (payload_.versions.size() >= 2) {
        auto* pickers = new QHBoxLayout;
        pickers->setSpacing(8);
        const auto picker = [&](const QString& name) {
            auto* labelText = plainLabel("color: white;");
            labelText->setText(name);
            pickers->addWidget(labelText);
            auto* box = new VaelElidingComboBox(Qt::ElideMiddle);
            box->setMaximumWidth(250);
            // The item shows the snapshot's ID but carries the entry's own id as data. The
            // handlers and refresh() use the data, so the visible text can change without breaking
            // the selection.
            for (const FileVersionEntry& entry : payload_.versions) box->addItem(q(entry.snapshotID), q(entry.id()));
            pickers->addWidget(box);
            return box;
        };
        olderPicker_ = picker(pair("Older", "Eski"));
        auto* arrow = plainLabel(QString("color: %1;").arg(css(VaelGlassTokens::textMuted)));
        arrow->setText(QString::fromUtf8("→"));
        pickers->addWidget(arrow);
        newerPicker_ = picker(pair("Newer", "Yeni"));
        // The activated signal comes from the user's choice and not from setCurrentIndex(), so
        // refresh() can set the pickers without running these handlers again. A choice changes the
        // selection and the card highlights; the new comparison waits for Compare.
        connect(olderPicker_, &QComboBox::activated, this, [this](int index) {
            ui_.olderVersionID = olderPicker_->itemData(index).toString().toStdString();
            refresh();
        });
        connect(newerPicker_, &QComboBox::activated, this, [this](int index) {
            ui_.newerVersionID = newerPicker_->itemData(index).toString().toStdString();
            refresh();
        });
        compare_ = new VaelButton(pair("Compare", "Karşılaştır"), VaelPrimaryButtonStyle{});
        connect(compare_, &QAbstractButton::clicked, this, [this] { triggerDiffLoad(); });
        pickers->addWidget(compare_);
        pickers->addStretch(1);
        rightLayout->addLayout(pickers);
    }
    // refresh() casts LineDiffContent to a page index, so the pages must be added in the order of
    // that enumeration's values. A page inserted between them would shift those after it.
    diffStates_ = new QStackedWidget;
    // 0: the one-revision note.
    auto* notePage = new QWidget;
    auto* noteLayout = new QVBoxLayout(notePage);
    noteLayout->setSpacing(10);
    noteLayout->addStretch(1);
    auto* noteIcon = new QLabel;
    noteIcon->setObjectName("noteSymbol");
    noteIcon->setPixmap(timeTravelSymbol("doc.text.magnifyingglass", 32, vaelQColor(VaelGlassTokens::textMuted)));
    noteLayout->addWidget(noteIcon, 0, Qt::AlignHCenter);
    note_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::textSecondary)));
    note_->setObjectName("oneRevisionNote");
    note_->setText(q(oneRevisionNote(language_)));
    note_->setWordWrap(true);
    note_->setAlignment(Qt::AlignCenter);
    // Centred, a layout gives the label the width it hints, not the one its lines need: it gets a
    // width of its own and the height its wrapped lines take in its own font.
    note_->setFixedWidth(360);
    // The style sheet's font reaches the label when it is polished; measured before that, the
    // height could be that of another font.
    note_->ensurePolished();
    note_->setMinimumHeight(note_->heightForWidth(360));
    noteLayout->addWidget(note_, 0, Qt::AlignHCenter);
    noteLayout->addStretch(1);
    diffStates_->addWidget(notePage);
    // 1: loading.
    auto* loadingPage = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    auto* progress = new QProgressBar;
    // An empty range makes the bar run without a percentage, since the length of a comparison is
    // not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(progress, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    diffStates_->addWidget(loadingPage);
    // 2: the error.
    auto* errorPage = new QWidget;
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->setContentsMargins(0, 12, 0, 0);
    error_ = plainLabel(QString("color: %1; font-size: 11px;").arg(css(VaelGlassTokens::warning)));
    error_->setWordWrap(true);
    errorLayout->addWidget(error_);
    errorLayout->addStretch(1);
    diffStates_->addWidget(errorPage);
    // 3: the lines, on their dark panel; every row one height, the list as wide as its widest line.
    auto* panel = new QFrame;
    panel->setObjectName("diffPanel");
    panel->setStyleSheet("QFrame#diffPanel { background: rgba(0,0,0,0.32); border-radius: 10px; }");
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 4, 0, 4);
    diffList_ = new TimeTravelRowList(diffRowHeight, 1);
    diffList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    panelLayout->addWidget(diffList_);
    diffStates_->addWidget(panel);
    rightLayout->addWidget(diffStates_, 1);
    body->addWidget(right, 1);
    root->addLayout(body, 1);

    // A clicked line is copied with the platform's copy keys.
    auto* copy = new QShortcut(QKeySequence::Copy, this);
    connect(copy, &QShortcut::activated, this, [this] {
        // The chosen row is kept as a property on the list: unset before the first diff, -1 when a
        // new diff has no choice yet. In those cases the shortcut does nothing. With three lines,
        // rows 0 to 2 pass the test, and the line's text is copied without its numbers or sign.
        const QVariant row = diffList_->property("chosenLine");
        if (row.isValid() && row.toInt() >= 0 && row.toInt() < int(shownLines_.size()))
            QApplication::clipboard()->setText(q(shownLines_[std::size_t(row.toInt())].text));
    });
    // The last step, because refresh() touches widgets from both panes. It gives the cards their
    // first style and picks the first page before the sheet is shown.
    refresh();
}

FileVersionHistorySheet::~FileVersionHistorySheet() { *alive_ = false; }

void FileVersionHistorySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event can come again, for instance after the dialog was hidden; the flag keeps the
    // first comparison from being requested twice.
    if (appeared_) return;
    appeared_ = true;
    startRequest(ui_.appear(payload_.versions));
    refresh();
}

void FileVersionHistorySheet::reject() {
    // Called before the base class hides the dialog and emits finished, so the owner has heard of
    // the closing by the time finished handlers run.
    if (onClose_) onClose_();
    QDialog::reject();
}

void FileVersionHistorySheet::triggerDiffLoad() {
    startRequest(ui_.triggerDiffLoad(payload_.versions));
    // Run after the request has gone out, so the page follows the state ui_ has moved to. If the
    // loader answered at once, refresh() has already run and this second call changes nothing.
    refresh();
}

// Sends a comparison to the loader and routes its answer back into ui_. An empty request or a
// missing loader ends it here. The loader must call back on the GUI thread, because both callbacks
// change widgets.
void FileVersionHistorySheet::startRequest(std::optional<FileVersionTimelineUIState::DiffRequest> request) {
    if (!request || !onLoadDiff_) return;
    // The number goes back to ui_ with the answer and tells it which request is being answered.
    // Without it, a slow answer to an earlier comparison could not be told from the one the user
    // is waiting for.
    const std::uint64_t ticket = request->ticket;
    // The loader may answer after the sheet is gone. The callbacks hold a weak pointer, which does
    // not keep alive_ going, and test it before they touch this; a strong pointer here would
    // defeat the test.
    std::weak_ptr<bool> alive = alive_;
    onLoadDiff_(
        request->older, request->newer,
        [this, alive, ticket](std::vector<TextDiffLine> lines) {
            if (alive.expired()) return;
            ui_.finishDiffLoad(ticket, std::move(lines));
            refresh();
        },
        [this, alive, ticket](std::string description) {
            if (alive.expired()) return;
            ui_.failDiffLoad(ticket, std::move(description));
            refresh();
        });
}

// Brings the widgets in line with ui_. It may be called as often as needed: the selection is
// simply set again, and the costly part, measuring and replacing the diff rows, runs only when the
// lines have changed.
void FileVersionHistorySheet::refresh() {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        const VersionCardHighlight highlight = versionCardHighlight(payload_.versions[i], ui_);
        const QString fill =
            css(highlight == VersionCardHighlight::newer ? VaelGlassTokens::surface2 : VaelGlassTokens::surface1);
        const QString border = highlight == VersionCardHighlight::newer   ? accent().name(QColor::HexArgb)
                               : highlight == VersionCardHighlight::older ? css(VaelGlassTokens::warning)
                                                                          : css(VaelGlassTokens::borderSubtle);
        cards_[i]->setProperty("highlight", int(highlight));
        cards_[i]->setStyleSheet(
            QString("QFrame#versionCard { background: %1; border: 1px solid %2; border-radius: 9px; }")
                .arg(fill, border));
    }
    if (olderPicker_) {
        // findData() gives -1 for an id that is not in the list, and the picker then shows no
        // selection instead of a wrong one.
        olderPicker_->setCurrentIndex(olderPicker_->findData(q(ui_.olderVersionID)));
        newerPicker_->setCurrentIndex(newerPicker_->findData(q(ui_.newerVersionID)));
    }
    const LineDiffContent content = lineDiffContent(payload_.versions.size(), ui_);
    diffStates_->setCurrentIndex(int(content));
    error_->setText(q(ui_.diffError.value_or("")));
    // Unchanged lines keep the rows and the chosen line as they are, so picking another revision
    // does not lose them. shownLines_ also stays as it was while another page is in front.
    if (content != LineDiffContent::lines || ui_.diffLines == shownLines_) return;
    shownLines_ = ui_.diffLines;
    // The widest line is measured once, when the lines arrive.
    const QFontMetrics metrics(diffFont());
    int widest = 0;
    for (const TextDiffLine& line : shownLines_) widest = std::max(widest, metrics.horizontalAdvance(q(line.text)));
    // The columns from left to right: margin 8, old number 34, gap 8, new number 34, gap 8, sign
    // 12, gap 8, so the text starts at 112. Text 300 wide gives 112 + 300 + 24 = 436. The painter
    // below steps through the same numbers, so a changed column must be changed in both places.
    diffWidth_ = 8 + 34 + 8 + 34 + 8 + 12 + 8 + widest + 16 + 8;
    diffList_->setRowWidth(diffWidth_);
    // The old choice was a row of the previous diff; kept, it would mark and copy an unrelated
    // line of the new one.
    diffList_->setProperty("chosenLine", -1);
    diffList_->setRows(
        int(shownLines_.size()),
        [this](int row, QPainter& p, const QRect& rect) {
            // The line is read from shownLines_ at each paint, not captured, so shownLines_ must
            // not be replaced without calling setRows() with the new count.
            const TextDiffLine& line = shownLines_[std::size_t(row)];
            const LineDiffSign sign = lineDiffSign(line.kind);
            // At least the full content width, so the tint reaches the end of the longest line
            // when the list is scrolled sideways, and the whole row when the list is wider than
            // that.
            const QRect box(rect.left(), rect.top(), std::max(rect.width(), diffWidth_), diffRowHeight);
            if (sign.rowTint) p.fillRect(box, vaelQColor(*sign.rowTint));
            // Laid over the tint as translucent white, so a chosen line still shows its kind; the
            // text comes last and stays clear.
            if (diffList_->property("chosenLine").toInt() == row) p.fillRect(box, QColor(255, 255, 255, 30));
            p.setFont(diffFont());
            int x = box.left() + 8;
            // Draws one number, right-aligned, and moves x on by 42: from 8 to 50, then to 92. A
            // line without a number on one side leaves that column blank, but x still moves, so
            // signs and text stay in line.
            const auto number = [&](const std::optional<std::int64_t>& value) {
                p.setPen(vaelQColor(VaelGlassTokens::textMuted));
                p.drawText(QRect(x, box.top(), 34, diffRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                           value ? QString::number(*value) : QString());
                x += 34 + 8;
            };
            number(line.oldLineNumber);
            number(line.newLineNumber);
            QFont bold = diffFont();
            bold.setBold(true);
            p.setFont(bold);
            p.setPen(vaelQColor(sign.color));
            p.drawText(QRect(x, box.top(), 12, diffRowHeight), Qt::AlignCenter, q(sign.sign));
            x += 12 + 8;
            p.setFont(diffFont());
            p.setPen(Qt::white);
            // box.right() is the last pixel inside the box. In the example above the text gets 435
            // - 112 = 323 pixels, enough for the widest line of 300.
            p.drawText(QRect(x, box.top(), box.right() - x, diffRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       q(line.text));
        },
        [this](int row, const QPoint&, const QSize&) {
            // Setting the property does not redraw anything by itself, so the rows are repainted
            // to move the highlight from the old line to the new one.
            diffList_->setProperty("chosenLine", row);
            diffList_->repaintRows();
        });
}

}  // namespace vael

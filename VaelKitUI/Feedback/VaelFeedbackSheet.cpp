/*
 * Shows a feedback form, sends the note from a worker thread and replaces the form with a receipt
 * when that succeeds. The inputs write into one state object, and its changed signal runs refresh,
 * which brings the widgets in line with the state; click handlers therefore change the state and
 * leave the display alone. Sending works on a copy of the note and reports back through the GUI
 * thread's event queue. Pasted and chosen images pass a count and a size check before they enter
 * the state.
 */
#include "VaelKitUI/Feedback/VaelFeedbackSheet.hpp"

#include "Platform/FileIO.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackPasteboard.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vael {

using namespace feedbackui;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Takes the colour by value, so the caller's own colour keeps its alpha. The range is 0 for clear
// to 1 for opaque.
QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// A picture may claim far more pixels than its file's size suggests (a 5 MB PNG can declare
// gigapixels), and the decoder's time grows with what it claims: a picture larger than an 8K
// screen, or one needing more memory than this to decode, is shown without a thumbnail.
constexpr qint64 kThumbnailSourcePixelLimit = 40'000'000;
// In megabytes, the unit of QImageReader::setAllocationLimit. A picture of 40,000,000 pixels at 4
// bytes each needs about 153 MB and fits; at 8 bytes each, a full decode needs about 305 MB and
// goes over.
constexpr int kThumbnailAllocationLimitMB = 256;

// The chosen file's bytes, read no further than one byte past the limit; nullopt when it cannot
// be read.
std::optional<Bytes> readBounded(const std::filesystem::path& file, std::int64_t limit) {
    // The extra byte lets the caller tell "too large" from "exactly at the limit". With a limit of
    // 100, a file of 100 bytes gives 100, while a longer one gives 101.
    return platform::readFileHead(platform::FileSystem::real(), file, std::size_t(limit + 1));
}

// Judges by the name alone and does not look at the bytes. "Shot.JPG" loses its dot, is lowered to
// "jpg" and gives image/jpeg; an unknown or absent extension ends at image/png.
std::string mimeTypeForExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 can
    // be negative, hence the cast.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "webp") return "image/webp";
    if (extension == "gif") return "image/gif";
    return "image/png";
}

// Blocks until the dialog is answered. Cancelling gives an empty list, returned as nullopt so that
// the caller stops there. The filter offers the extensions that mimeTypeForExtension can name.
std::optional<std::vector<std::filesystem::path>> chooseWithDialog(QWidget* parent, VaelLanguage language) {
    const QStringList files = QFileDialog::getOpenFileNames(
        parent, QString::fromStdString(vaelText("Choose screenshots to attach", "Eklenecek ekran görüntülerini seçin",
                                                language)),
        QDir::homePath(), QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif)"));
    if (files.isEmpty()) return std::nullopt;
    std::vector<std::filesystem::path> paths;
    for (const QString& file : files) paths.emplace_back(file.toStdString());
    return paths;
}

// One cell of the kind picker: the kind's symbol and title on a rounded rectangle, brighter and
// edged in the accent while selected.
class KindCell : public QAbstractButton {
public:
    KindCell(VaelFeedbackKind kind, VaelLanguage language, QColor accent, QWidget* parent)
        : QAbstractButton(parent), kind_(kind), accent_(accent) {
        setText(qs(title(kind, language)));
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("kind.") + qs(std::string(rawValue(kind))));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setSelected(bool selected) {
        // refresh calls this for all cells whenever the state changes, so an unchanged cell must
        // not ask for a repaint.
        if (selected_ == selected) return;
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }

    // Measured with the heavier font of the selected state, so the hint stays the same when the
    // selection moves. The additions match the insets in paintEvent: a title 60 wide beside a
    // symbol 14 wide asks for 60 + 14 + 8 for the gap + 20 for both sides = 102.
    QSize sizeHint() const override {
        const QFontMetricsF m(font(true));
        return {int(std::ceil(m.horizontalAdvance(text()) + symbolSide() + 8 + 20)),
                int(std::ceil(std::max(m.height(), symbolSide()) + 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown()) painter.setOpacity(0.8);
        const QRectF bounds(rect());
        vaelFillContinuous(painter, bounds, 10,
                           qcolor(selected_ ? VaelGlassTokens::surface3 : VaelGlassTokens::surface1));
        vaelStrokeBorderInside(painter, bounds, 10,
                               selected_ ? withAlpha(accent_, 0.85) : qcolor(VaelGlassTokens::borderSubtle));
        const QRectF inner = bounds.adjusted(10, 8, -10, -8);
        // A painter does not follow the widget's layout direction, so mirroring is done by hand:
        // in a right-to-left layout the symbol sits at the right edge and the text ends 8 before
        // it.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const qreal side = symbolSide();
        const QRectF symbolBox(rtl ? inner.right() - side : inner.left(), inner.center().y() - side / 2, side, side);
        // A kind whose symbol name is not known still gets a picture.
        const auto symbol = vaelSymbolNamed(symbolName(kind_)).value_or(VaelSymbol::sparkles);
        vaelPaintSymbol(painter, symbol, symbolBox,
                        selected_ ? accent_ : qcolor(VaelGlassTokens::textSecondary));
        painter.setFont(font(selected_));
        painter.setPen(Qt::white);
        const QRectF textBox = rtl ? inner.adjusted(0, 0, -(side + 8), 0) : inner.adjusted(side + 8, 0, 0, 0);
        // The title is shortened with the same font it is drawn in, so a cell narrower than its
        // hint ends in an ellipsis instead of a cut letter.
        painter.drawText(textBox, int((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter) | Qt::TextSingleLine,
                         QFontMetricsF(font(selected_)).elidedText(text(), Qt::ElideRight, textBox.width()));
    }

private:
    QFont font(bool selected) const {
        return textFont(this, TextStyle::caption, selected ? QFont::DemiBold : QFont::Medium);
    }
    // Follows the font instead of being a fixed size: a line height of 16 gives 14.4, rounded to
    // 14. Both sizeHint and paintEvent use it, which keeps measuring and drawing in step.
    qreal symbolSide() const { return std::round(QFontMetricsF(sizedFont(this, 13, QFont::Normal)).height() * 0.9); }

    VaelFeedbackKind kind_;
    QColor accent_;
    bool selected_ = false;
};

// The picture of a tile, cut to a rounded rectangle.
class Thumbnail : public QWidget {
public:
    Thumbnail(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setFixedSize(VaelFeedbackSheet::thumbnailSize);
        setObjectName(QStringLiteral("thumbnail"));
    }

protected:
    // VaelFeedbackSheet::thumbnail crops the image to the fixed size of this widget, so filling
    // the whole rectangle does not distort it. The clip has to be set before the image is drawn
    // for the corners to be cut.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipPath(vaelContinuousRoundedRect(QRectF(rect()), 8));
        painter.drawImage(QRectF(rect()), image_);
    }

private:
    QImage image_;
};

}  // namespace

VaelFeedbackSheet::VaelFeedbackSheet(std::string appName, VaelAppVersion version, VaelProductPalette palette,
                                     VaelLanguage language, std::optional<std::string> baseURL,
                                     std::function<void()> onClose, ImageFileChooser chooseImageFiles, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      palette_(palette),
      language_(language),
      baseURL_(std::move(baseURL)),
      onClose_(std::move(onClose)),
      chooseImageFiles_(chooseImageFiles ? std::move(chooseImageFiles)
                                         : ImageFileChooser([language](QWidget* parent) {
                                               // Stands in when the caller passes no chooser, so
                                               // pickScreenshotsFromDisk can call chooseImageFiles_
                                               // without testing it. The language is copied into
                                               // the function and does not depend on the sheet.
                                               return chooseWithDialog(parent, language);
                                           })),
      state_(new VaelFeedbackSheetState(this)) {
    vaelContentLayoutDirection(this, language);
    setMinimumSize(sheetMinimumWidth, sheetMinimumHeight);

    auto* content = new QWidget;
    auto* stack = column(content, 16, 20);
    stack->addWidget(headerRow());
    composer_ = composerForm();
    stack->addWidget(composer_);
    receiptHolder_ = new QWidget;
    // Holds one row at most: refresh gives it either an empty list or the single receipt.
    receiptCard_.emplace(VaelRowPlacement(column(receiptHolder_, 0)));
    stack->addWidget(receiptHolder_);
    // Takes up the spare height, so the cards stay together at the top of a tall window.
    stack->addStretch(1);

    column(this, 0)->addWidget(clearScrollArea(content, Qt::Vertical));

    // Connected only after the composer and the receipt holder exist, because refresh writes
    // through their widget pointers without null checks. The direct call then brings the new
    // widgets in line with the initial state, hiding for instance the receipt holder and the empty
    // strip.
    connect(state_, &VaelFeedbackSheetState::changed, this, [this] { refresh(); });
    refresh();
}

QString VaelFeedbackSheet::text(const char* en, const char* tr) const { return qs(vaelText(en, tr, language_)); }

void VaelFeedbackSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    VaelGroundBackground::paint(painter, QRectF(rect()), palette_, layoutDirection());
}

QWidget* VaelFeedbackSheet::headerRow() {
    auto* header = new QWidget;
    auto* layout = row(header, 12);
    layout->addWidget(appBrandMark(appName_, 28), 0, Qt::AlignTop);
    auto* titles = new QWidget;
    auto* titleColumn = column(titles, 4);
    titleColumn->addWidget(textLabel(text("We continuously improve our programs by listening to you",
                                          "Sizi dinleyerek programlar\u0131m\u0131z\u0131 s\u00FCrekli geli\u015Ftiriyoruz"),
                                     sizedFont(this, 16, QFont::Bold), Qt::white, true));
    const QString subtitle = qs(vaelText(
        "Spotted a bug in " + appName_ +
            ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
        appName_ + " i\u00E7inde bir hata m\u0131 g\u00F6rd\u00FCn\u00FCz, \u00F6zellik \u00F6neriniz ya da yeni bir "
                   "program fikriniz mi var? E-postan\u0131z ve ekran g\u00F6r\u00FCnt\u00FCs\u00FCyle bize yaz\u0131n.",
        std::nullopt, language_));
    titleColumn->addWidget(
        textLabel(subtitle, textFont(this, TextStyle::caption), qcolor(VaelGlassTokens::textSecondary), true));
    layout->addWidget(titles, 1);
    // Without a callback there is nothing to call on closing, so this button is left out, as is
    // the receipt's Done button.
    if (onClose_) layout->addWidget(closeButton(this, language_, onClose_), 0, Qt::AlignTop);
    return header;
}

// The helpers do more than return widgets: they also fill members such as kindCells_, hint_,
// banner_ and sendButton_. All five must have run before the first refresh.
QWidget* VaelFeedbackSheet::composerForm() {
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("composer"));
    auto* layout = column(form, 14);
    layout->addWidget(kindCard());
    layout->addWidget(fieldsCard());
    layout->addWidget(screenshotCard());
    layout->addWidget(errorBanner());
    layout->addWidget(actionRow());
    return form;
}

QWidget* VaelFeedbackSheet::kindCard() {
    auto* body = new QWidget;
    auto* layout = column(body, 10);
    layout->addWidget(textLabel(text("What is this about?", "Konu t\u00FCr\u00FC"),
                                textFont(this, TextStyle::caption, QFont::DemiBold), qcolor(VaelGlassTokens::textSecondary)));
    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(8);
    const QColor accent = qcolor(accentColor(palette_));
    int index = 0;
    for (VaelFeedbackKind kind : allFeedbackKinds()) {
        auto* cell = new KindCell(kind, language_, accent, grid);
        // The click changes only the state. The highlight follows when refresh compares the kind
        // of each cell with the one in the state.
        connect(cell, &QAbstractButton::clicked, this, [this, kind] { state_->setKind(kind); });
        // Two columns filled row by row: index 0 goes to row 0, column 0, and index 3 to row 1,
        // column 1.
        cells->addWidget(cell, index / 2, index % 2);
        kindCells_.emplace_back(kind, cell);
        ++index;
    }
    // Equal stretch gives both columns the same share of spare width, whatever the length of their
    // titles.
    cells->setColumnStretch(0, 1);
    cells->setColumnStretch(1, 1);
    layout->addWidget(grid);
    return new VaelGlassCard(14, 14, body);
}

QWidget* VaelFeedbackSheet::fieldsCard() {
    const auto field = [&](const QString& label, QWidget* input) {
        auto* box = new QWidget;
        auto* layout = column(box, 4);
        layout->addWidget(textLabel(label, textFont(this, TextStyle::caption, QFont::DemiBold),
                                    qcolor(VaelGlassTokens::textSecondary)));
        layout->addWidget(input);
        return box;
    };
    // The setter is a pointer to a member function of the state, called with the whole text as
    // UTF-8. textChanged also fires when setText is called from code, so a value written back by
    // refresh passes through here again; it then equals what the state already holds.
    const auto lineEdit = [&](const char* name, const QString& placeholder, auto setter) {
        auto* edit = vaelGlassInputField(new QLineEdit, 6, 8, 5);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(placeholder);
        connect(edit, &QLineEdit::textChanged, this, [this, setter](const QString& value) { (state_->*setter)(utf8(value)); });
        return edit;
    };
    emailField_ = lineEdit("emailField", text("name@example.com", "adiniz@ornek.com.tr"), &VaelFeedbackSheetState::setEmail);
    nameField_ = lineEdit("nameField", text("Optional", "Opsiyonel"), &VaelFeedbackSheetState::setSenderName);
    subjectField_ = lineEdit("subjectField", text("Summarize in one line\u2026", "Konuyu tek c\u00FCmlede \u00F6zetleyin\u2026"),
                             &VaelFeedbackSheetState::setSubject);

    messageEditor_ = new QPlainTextEdit;
    messageEditor_->setObjectName(QStringLiteral("messageEditor"));
    messageEditor_->setFrameShape(QFrame::NoFrame);
    messageEditor_->setFont(sizedFont(this, 13, QFont::Normal));
    // The viewport is a widget of its own with its own background fill, and Base is the palette
    // colour a text editor fills with. Both are turned off so that the rounded frame created below
    // shows through behind the text.
    messageEditor_->viewport()->setAutoFillBackground(false);
    messageEditor_->setAttribute(Qt::WA_TranslucentBackground);
    QPalette editorPalette = messageEditor_->palette();
    editorPalette.setColor(QPalette::Base, Qt::transparent);
    editorPalette.setColor(QPalette::Text, qcolor(VaelGlassTokens::textPrimary));
    messageEditor_->setPalette(editorPalette);
    // Unlike the signal of QLineEdit, this one carries no text, so the whole document is read back
    // after each change.
    connect(messageEditor_, &QPlainTextEdit::textChanged, this,
            [this] { state_->setMessage(utf8(messageEditor_->toPlainText())); });
    auto* editorFrame = new Surface(qcolor(VaelGlassTokens::surface1), 8, qcolor(VaelGlassTokens::borderSubtle));
    column(editorFrame, 0, 6)->addWidget(messageEditor_);
    // At least 105 tall; free room in a tall window goes below the composer, not into the editor.
    messageEditor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    editorFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // With the editor's own height hint ignored, this minimum is what gives it room; without it
    // the layout could squeeze the frame down to little more than its margins.
    editorFrame->setMinimumHeight(105);

    auto* body = new QWidget;
    auto* layout = column(body, 12);
    auto* pair = new QWidget;
    auto* pairRow = row(pair, 10);
    pairRow->addWidget(field(text("Your Email *", "E-posta Adresiniz *"), emailField_), 1);
    pairRow->addWidget(field(text("Name (optional)", "Ad\u0131n\u0131z (opsiyonel)"), nameField_), 1);
    layout->addWidget(pair);
    layout->addWidget(field(text("Short Title *", "K\u0131sa Ba\u015Fl\u0131k *"), subjectField_));
    layout->addWidget(field(text("Details *", "Detaylar / Fikriniz *"), editorFrame));
    return new VaelGlassCard(14, 14, body);
}

QWidget* VaelFeedbackSheet::screenshotCard() {
    auto* body = new QWidget;
    auto* layout = column(body, 10);
    auto* buttons = new QWidget;
    auto* buttonRow = row(buttons, 8);
    auto* paste = glassButton(text("Paste Clipboard", "Panodan Yap\u0131\u015Ft\u0131r"), VaelSymbol::docOnClipboard);
    paste->setObjectName(QStringLiteral("pasteButton"));
    connect(paste, &QAbstractButton::clicked, this, [this] { pasteFromClipboard(); });
    auto* choose = glassButton(text("Choose Image\u2026", "G\u00F6rsel Se\u00E7\u2026"), VaelSymbol::plusCircle);
    choose->setObjectName(QStringLiteral("chooseButton"));
    connect(choose, &QAbstractButton::clicked, this, [this] { pickScreenshotsFromDisk(); });
    buttonRow->addWidget(paste);
    buttonRow->addWidget(choose);
    auto* header = new QWidget;
    new LeadingTrailingLayout(symbolLabel(VaelSymbol::photoOnRectangleAngled,
                                          text("Screenshots (optional, up to 5)",
                                               "Ekran G\u00F6r\u00FCnt\u00FCleri (opsiyonel, en fazla 5)"),
                                          textFont(this, TextStyle::caption, QFont::DemiBold), Qt::white),
                              buttons, 8, 8, header);
    layout->addWidget(header);

    // Starts empty; refresh fills it and hides it again when the state has no hint.
    hint_ = textLabel(QString(), textFont(this, TextStyle::caption2), qcolor(VaelGlassTokens::textSecondary), true);
    hint_->setObjectName(QStringLiteral("statusHint"));
    layout->addWidget(hint_);

    auto* tiles = new QWidget;
    stripRow_ = row(tiles, 10);
    // This stretch is a layout item without a widget, which is why refreshStrip tests for a widget
    // before it measures an item.
    stripRow_->addStretch(1);
    stripTiles_.emplace(VaelRowPlacement(stripRow_));
    strip_ = clearScrollArea(tiles, Qt::Horizontal, false);
    strip_->setObjectName(QStringLiteral("screenshotStrip"));
    layout->addWidget(strip_);
    return new VaelGlassCard(14, 14, body);
}

// Builds the tile for one attachment: the picture if there is one, then its size and a remove
// button. stripTiles_ calls it through refreshStrip.
QWidget* VaelFeedbackSheet::screenshotTile(const VaelFeedbackScreenshot& screenshot) {
    auto* tile = new Surface(qcolor(VaelGlassTokens::surface1), 10);
    tile->setObjectName(QStringLiteral("tile.") + qs(screenshot.id.string()));
    tile->setFixedWidth(124);
    auto* layout = column(tile, 4, 6);
    auto cached = thumbnails_.find(screenshot.id);
    // Decoded once per id. A null result is stored as well, so a picture that cannot be shown is
    // not decoded again when its tile is rebuilt.
    if (cached == thumbnails_.end()) cached = thumbnails_.emplace(screenshot.id, thumbnail(screenshot.data)).first;
    // Without a picture the tile has only its footer and is shorter, but the attachment can still
    // be removed.
    if (!cached->second.isNull()) layout->addWidget(new Thumbnail(cached->second, tile));

    auto* footer = new QWidget;
    auto* footerRow = row(footer, 4);
    footerRow->addWidget(textLabel(qs(screenshot.formattedSize()), textFont(this, TextStyle::caption2, std::nullopt, true),
                                   qcolor(VaelGlassTokens::textMuted)));
    footerRow->addStretch(1);
    auto* remove = new SymbolButton(VaelSymbol::xmarkCircleFill, 11, qcolor(VaelGlassTokens::danger));
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAccessibleName(text("Remove", "Kald\u0131r"));
    // The id is copied into the handler, because the screenshot reference is only good during this
    // call while the click comes later.
    connect(remove, &QAbstractButton::clicked, this, [this, id = screenshot.id] { state_->removeScreenshot(id); });
    footerRow->addWidget(remove);
    layout->addWidget(footer);
    return tile;
}

// Built without a message. refresh sets the text and shows the banner only while the state holds
// an error.
QWidget* VaelFeedbackSheet::errorBanner() {
    banner_ = new Surface(withAlpha(qcolor(VaelGlassTokens::danger), 0.22), 10);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    auto* layout = row(banner_, 8);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new SymbolView(VaelSymbol::exclamationmarkTriangleFill, 13, qcolor(VaelGlassTokens::warning)), 0,
                      Qt::AlignVCenter);
    bannerText_ = textLabel(QString(), textFont(this, TextStyle::caption), Qt::white, true);
    layout->addWidget(bannerText_, 1);
    return banner_;
}

QWidget* VaelFeedbackSheet::actionRow() {
    auto* actions = new QWidget;
    auto* layout = row(actions, 10);
    auto* browser = glassButton(text("Open in Browser", "Taray\u0131c\u0131da A\u00E7"), VaelSymbol::safari);
    browser->setObjectName(QStringLiteral("browserButton"));
    connect(browser, &QAbstractButton::clicked, this, [this] { openWebForm(); });
    layout->addWidget(browser);
    layout->addStretch(1);
    layout->addWidget(textLabel(qs(appName_) + " v" + qs(version_.shortVersion),
                                textFont(this, TextStyle::caption2, std::nullopt, true), qcolor(VaelGlassTokens::textMuted)));
    // The resting title. refresh swaps it for the sending text during an upload and puts it back
    // afterwards.
    sendButton_ = new ProminentButton(text("Send Feedback", "Geri Bildirimi G\u00F6nder"), qcolor(accentColor(palette_)),
                                      QMarginsF(14, 7, 14, 7));
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { submitFeedback(); });
    layout->addWidget(sendButton_);
    return actions;
}

// Builds the card for one receipt from values that do not change afterwards, so a different
// receipt needs a new card. refresh asks for it through receiptCard_.
QWidget* VaelFeedbackSheet::receiptCard(const VaelFeedbackReceipt& receipt) {
    auto* body = new QWidget;
    auto* layout = column(body, 12);
    auto* thanks = new QWidget;
    auto* thanksRow = row(thanks, 8);
    thanksRow->addWidget(new SymbolView(VaelSymbol::checkmarkSealFill, 24, qcolor(VaelGlassTokens::success)), 0,
                         Qt::AlignVCenter);
    thanksRow->addWidget(textLabel(text("Thank you for sharing!", "Zaman ay\u0131r\u0131p yazd\u0131\u011F\u0131n\u0131z i\u00E7in "
                                                                  "te\u015Fekk\u00FCrler!"),
                                   textFont(this, TextStyle::headline), Qt::white),
                         1, Qt::AlignVCenter);
    layout->addWidget(thanks);
    auto* message = textLabel(qs(receipt.message), textFont(this, TextStyle::callout),
                              qcolor(VaelGlassTokens::textSecondary), true);
    message->setObjectName(QStringLiteral("receiptMessage"));
    layout->addWidget(message);

    auto* reference = new QWidget;
    auto* referenceRow = row(reference, 10);
    auto* chip = new Surface(qcolor(VaelGlassTokens::surface2), 8);
    auto* chipRow = row(chip, 0);
    chipRow->setContentsMargins(10, 5, 10, 5);
    auto* code = textLabel(text("Reference", "Takip Kodu") + ": " + qs(receipt.referenceCode),
                           textFont(this, TextStyle::caption, QFont::Bold, true), qcolor(VaelGlassTokens::textPrimary));
    code->setObjectName(QStringLiteral("receiptReference"));
    chipRow->addWidget(code);
    referenceRow->addWidget(chip);
    // The count appears only if at least one image arrived with the note; a receipt with 0
    // attachments shows just the reference.
    if (receipt.attachmentsCount >= 1) {
        auto* count = textLabel(QStringLiteral("\U0001F4F7 %1").arg(receipt.attachmentsCount), textFont(this, TextStyle::caption),
                                qcolor(VaelGlassTokens::textSecondary));
        count->setObjectName(QStringLiteral("receiptAttachments"));
        referenceRow->addWidget(count);
    }
    referenceRow->addStretch(1);
    layout->addWidget(reference);

    auto* actions = new QWidget;
    // Inside this function the local name hides the member function actionRow; this is the card's
    // own row of buttons.
    auto* actionRow = row(actions, 8);
    actionRow->setContentsMargins(0, 4, 0, 0);
    auto* another = glassButton(text("Send Another Note", "Yeni Bildirim G\u00F6nder"), std::nullopt);
    another->setObjectName(QStringLiteral("anotherButton"));
    connect(another, &QAbstractButton::clicked, this, [this] { startAnotherNote(); });
    actionRow->addWidget(another);
    actionRow->addStretch(1);
    if (onClose_) {
        auto* done = new ProminentButton(text("Done", "Tamam"), qcolor(accentColor(palette_)), QMarginsF(14, 6, 14, 6));
        done->setObjectName(QStringLiteral("doneButton"));
        connect(done, &QAbstractButton::clicked, this, [this] { onClose_(); });
        actionRow->addWidget(done);
    }
    layout->addWidget(actions);
    auto* card = new VaelGlassCard(20, 14, body);
    card->setObjectName(QStringLiteral("receiptCard"));
    return card;
}

// Scales the picture until it covers thumbnailSize, then cuts out the centre. For a target of 100
// by 50 and a picture of 400 by 400 the ratios are 0.25 and 0.125; the larger gives 100 by 100,
// and the copy starts at row 25. Returns a null image for data that cannot be decoded or goes over
// the limits.
QImage VaelFeedbackSheet::thumbnail(const Bytes& data) {
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    // The reader pulls from the buffer and the buffer from the byte array, so both are declared
    // first and outlive the reader.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kThumbnailAllocationLimitMB);
    const QSize size = reader.size();
    // The claimed size is checked before read() does the costly work; a format that reports no
    // size is turned down here too. The product is taken in 64 bits because 100,000 by 100,000
    // makes 10,000,000,000, more than a 32-bit int holds.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kThumbnailSourcePixelLimit) return {};
    const QSize target = thumbnailSize;
    // The larger ratio makes the picture cover the target in both directions; the smaller one
    // would leave an empty band.
    const qreal scale = std::max(qreal(target.width()) / size.width(), qreal(target.height()) / size.height());
    // Rounding up and the lower bound make up for floating-point error. One pixel too few would
    // let the crop reach outside the image, where copy() fills in blank pixels.
    const QSize scaled(std::max(target.width(), int(std::ceil(size.width() * scale))),
                       std::max(target.height(), int(std::ceil(size.height() * scale))));
    reader.setScaledSize(scaled);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return image.copy(QRect(QPoint((image.width() - target.width()) / 2, (image.height() - target.height()) / 2), target));
}

// Clears the previous error first, so that it does not stay beside the result of this attempt. The
// count is checked before the clipboard is read, since a full list makes the reading and encoding
// pointless.
void VaelFeedbackSheet::pasteFromClipboard() {
    state_->setErrorMessage(std::nullopt);
    if (std::int64_t(state_->screenshots().size()) >= VaelFeedbackService::maxScreenshots) {
        state_->setErrorMessage(VaelFeedbackError::tooManyScreenshots(VaelFeedbackService::maxScreenshots).errorDescription());
        return;
    }
    auto screenshot = VaelFeedbackService::readScreenshotFromPasteboard();
    // An empty clipboard is reported as a hint and not as an error, so the red banner stays
    // hidden.
    if (!screenshot) {
        state_->setStatusHint(vaelText("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                                       "Panoda g\u00F6rsel bulunamad\u0131. \u00D6nce ekran g\u00F6r\u00FCnt\u00FCs\u00FC "
                                       "al\u0131p ard\u0131ndan Panodan Yap\u0131\u015Ft\u0131r'a t\u0131klay\u0131n.",
                                       std::nullopt, language_));
        return;
    }
    // This measures the PNG and not what the clipboard offered: a TIFF counts with its size after
    // encoding. The check must precede the move below, which gives the bytes away.
    if (std::int64_t(screenshot->data.size()) > VaelFeedbackService::maxScreenshotBytes) {
        state_->setErrorMessage(VaelFeedbackError::screenshotTooLarge(5).errorDescription());
        return;
    }
    state_->appendScreenshot(std::move(*screenshot));
    state_->setStatusHint(vaelText("Screenshot pasted from clipboard.", "Panodaki ekran g\u00F6r\u00FCnt\u00FCs\u00FC eklendi.",
                                   std::nullopt, language_));
}

// Takes the files in the order chosen. A full list ends the loop, while a file that is too large
// sets the error and the next one is still tried. With a limit of 5 and 3 images attached, three
// small files add two and the third reports the limit.
void VaelFeedbackSheet::pickScreenshotsFromDisk() {
    state_->setErrorMessage(std::nullopt);
    const auto chosen = chooseImageFiles_(this);
    if (!chosen) return;
    for (const auto& file : *chosen) {
        // Tested again for each file, because the append at the end of the previous round may have
        // filled the last place.
        if (std::int64_t(state_->screenshots().size()) >= VaelFeedbackService::maxScreenshots) {
            state_->setErrorMessage(VaelFeedbackError::tooManyScreenshots(VaelFeedbackService::maxScreenshots).errorDescription());
            return;
        }
        // Measured before it is read, and read no further than the limit allows: choosing a huge
        // file costs nothing.
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        // On failure file_size returns the largest uintmax_t, which would pass for a huge file, so
        // the error code is tested first.
        const bool tooLarge = !ec && size > std::uintmax_t(VaelFeedbackService::maxScreenshotBytes);
        std::optional<Bytes> data;
        if (!ec && !tooLarge) data = readBounded(file, VaelFeedbackService::maxScreenshotBytes);
        // The second test covers a file that grew after it was measured: readBounded then returns
        // one byte more than the limit.
        if (tooLarge || (data && std::int64_t(data->size()) > VaelFeedbackService::maxScreenshotBytes)) {
            state_->setErrorMessage(VaelFeedbackError::screenshotTooLarge(5).errorDescription());
            continue;
        }
        // Covers a file that could not be measured, one that could not be read and one without
        // content. They are skipped and the loop goes on.
        if (!data || data->empty()) continue;
        // Only the last part of the path becomes the attachment's name; the folders are left out.
        state_->appendScreenshot({Uuid::random(), file.filename().string(), mimeTypeForExtension(file), std::move(*data)});
    }
}

// Starts the upload and returns at once. The submitting state set here lasts until
// finishSubmission clears it on the GUI thread.
void VaelFeedbackSheet::submitFeedback() {
    state_->setErrorMessage(std::nullopt);
    state_->setSubmitting(true);
    // The note as it is now; later edits belong to the next one.
    struct Note {
        // Held by value because the worker must not read the sheet or its state: both belong to
        // the GUI thread, and the sheet may be destroyed during the upload.
        std::string appName;
        VaelAppVersion version;
        VaelFeedbackKind kind;
        std::string email, senderName, subject, message;
        std::vector<VaelFeedbackScreenshot> screenshots;
        VaelLanguage language;
        std::optional<std::string> baseURL;
    };
    // The values must follow the field order of Note. Email, sender name, subject and message are
    // all strings, so the compiler would accept two of them swapped.
    Note note{appName_,           version_,           state_->kind(),        state_->email(),
              state_->senderName(), state_->subject(), state_->message(),     state_->screenshots(),
              language_,          baseURL_};
    // Becomes null when the sheet is destroyed. The worker only carries it along; it is tested and
    // used on the GUI thread.
    QPointer<VaelFeedbackSheet> sheet(this);
    uploadThreads().start([sheet, note = std::move(note)] {
        std::optional<VaelFeedbackReceipt> receipt;
        std::optional<VaelFeedbackError> serviceError;
        std::string otherError;
        // An exception must not escape from a function run by QThreadPool, so failures are turned
        // into values that can travel to the GUI thread.
        try {
            receipt = VaelFeedbackService::submit(note.appName, note.version, note.kind, note.email, note.senderName,
                                                  note.subject, note.message, note.screenshots, note.language,
                                                  note.baseURL ? std::optional<std::string_view>(*note.baseURL)
                                                               : std::nullopt);
        } catch (const VaelFeedbackError& e) {
            // Kept as a typed error, so that finishSubmission can show its errorDescription();
            // other exceptions leave just their what() text.
            serviceError = e;
        } catch (const std::exception& e) {
            otherError = e.what();
        }
        // Back on the GUI thread, where the sheet is closed too: a closed sheet drops the result.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sheet, receipt = std::move(receipt), serviceError = std::move(serviceError),
             otherError = std::move(otherError)] {
                // The application is the context object of this call, since naming the sheet there
                // would mean using its pointer on the worker thread. The test and the call run in
                // the same thread that closes the sheet, so it cannot vanish between them.
                if (sheet) sheet->finishSubmission(receipt, serviceError, otherError);
            },
            Qt::QueuedConnection);
    });
}

// One pool for the process, created on the first call and shared by all sheets. Two uploads run at
// a time and a third waits in the queue. Keeping them off Qt's global pool means slow uploads do
// not occupy its threads. At exit the pool's destructor waits for running uploads.
QThreadPool& VaelFeedbackSheet::uploadThreads() {
    struct UploadPool : QThreadPool {
        UploadPool() { setMaxThreadCount(2); }
    };
    static UploadPool pool;
    return pool;
}

void VaelFeedbackSheet::finishSubmission(std::optional<VaelFeedbackReceipt> receipt,
                                         std::optional<VaelFeedbackError> serviceError, std::string otherError) {
    // Cleared for success and failure alike; otherwise the send button would stay disabled after
    // an error and the note could not be sent again.
    state_->setSubmitting(false);
    if (receipt) {
        // The typed texts stay in the state behind the receipt; startAnotherNote is what empties
        // them.
        state_->setReceipt(std::move(receipt));
        return;
    }
    // On failure the form keeps its contents, so the user can try again without retyping.
    state_->setErrorMessage(serviceError ? serviceError->errorDescription() : std::move(otherError));
}

// Dropping the receipt brings the form back. The email, the name and the kind are kept on purpose
// of the next note; only the subject, the message, the images and the error are cleared.
void VaelFeedbackSheet::startAnotherNote() {
    state_->setReceipt(std::nullopt);
    state_->setSubject({});
    state_->setMessage({});
    state_->clearScreenshots();
    state_->setErrorMessage(std::nullopt);
}

// Of the form's contents only the kind goes along; the typed texts and the images are not passed
// to the browser.
void VaelFeedbackSheet::openWebForm() const {
    VaelFeedbackService::openInBrowser(appName_, version_, state_->kind(), language_,
                                       baseURL_ ? std::optional<std::string_view>(*baseURL_) : std::nullopt);
}

// Runs on the changed signal, which typing can trigger, and once from the constructor. Costly or
// disruptive steps are therefore guarded: the receipt, the field texts and the strip are compared
// with what is shown before they are touched.
void VaelFeedbackSheet::refresh() {
    const auto& receipt = state_->receipt();
    composer_->setVisible(!receipt);
    receiptHolder_->setVisible(receipt.has_value());
    if (receipt != shownReceipt_) {
        std::vector<VaelFeedbackReceipt> shown;
        if (receipt) shown.push_back(*receipt);
        // The receipt itself serves as the row's key. The last function is empty because a
        // finished card has nothing to update.
        receiptCard_->show(
            shown, [](const VaelFeedbackReceipt& r) { return r; },
            [this](const VaelFeedbackReceipt& r) { return receiptCard(r); },
            [](QWidget*, const VaelFeedbackReceipt&) {});
        shownReceipt_ = receipt;
    }

    // The cast holds because kindCard puts nothing but KindCell objects into kindCells_.
    for (auto& [kind, cell] : kindCells_) static_cast<KindCell*>(cell)->setSelected(kind == state_->kind());
    // The fields write the state as typed; only a change made elsewhere (a new note) is written back.
    const auto sync = [](QLineEdit* field, const std::string& value) {
        // setText moves the cursor to the end and clears the undo history, so writing on each
        // keystroke would disturb someone editing in the middle of a word.
        if (utf8(field->text()) != value) field->setText(qs(value));
    };
    sync(emailField_, state_->email());
    sync(nameField_, state_->senderName());
    sync(subjectField_, state_->subject());
    // The same guard as for the line fields: setPlainText also resets the cursor and the undo
    // history.
    if (utf8(messageEditor_->toPlainText()) != state_->message()) messageEditor_->setPlainText(qs(state_->message()));

    hint_->setVisible(state_->statusHint().has_value());
    hint_->setText(qs(state_->statusHint().value_or("")));
    banner_->setVisible(state_->errorMessage().has_value());
    bannerText_->setText(qs(state_->errorMessage().value_or("")));
    // A disabled button emits no clicks, which keeps the same note from being sent twice while an
    // upload runs.
    sendButton_->setEnabled(!state_->isSubmitting());
    sendButton_->setBusy(state_->isSubmitting());
    sendButton_->setText(state_->isSubmitting() ? text("Sending\u2026", "G\u00F6nderiliyor\u2026")
                                                : text("Send Feedback", "Geri Bildirimi G\u00F6nder"));
    refreshStrip();
}

void VaelFeedbackSheet::refreshStrip() {
    std::vector<Uuid> ids;
    for (const auto& screenshot : state_->screenshots()) ids.push_back(screenshot.id);
    // Must come before the early return. On the first refresh both lists are empty and count as
    // equal, yet the strip still has to be hidden.
    strip_->setVisible(!ids.empty());
    // The same ids in the same order mean the strip is already right, so typing in a field does
    // not rebuild it.
    if (ids == shownTiles_) return;
    stripTiles_->show(
        state_->screenshots(), [](const VaelFeedbackScreenshot& screenshot) { return screenshot.id; },
        [this](const VaelFeedbackScreenshot& screenshot) { return screenshotTile(screenshot); },
        [](QWidget*, const VaelFeedbackScreenshot&) {});
    // Frees the decoded pictures of removed attachments. It reads ids, so it must run before the
    // list is moved away below.
    std::erase_if(thumbnails_, [&](const auto& entry) { return std::find(ids.begin(), ids.end(), entry.first) == ids.end(); });
    shownTiles_ = std::move(ids);
    // The strip gets the height of its tallest tile: tiles of 90 and 30 make it 90. Without tiles
    // the height is 0, and the strip is hidden by then.
    int height = 0;
    for (int i = 0; i < stripRow_->count(); ++i)
        if (QWidget* tile = stripRow_->itemAt(i)->widget()) height = std::max(height, tile->sizeHint().height());
    strip_->setFixedHeight(height);
}

}  // namespace vael

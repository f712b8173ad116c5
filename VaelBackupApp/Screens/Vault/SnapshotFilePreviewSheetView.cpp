/*
 * Renders one preview as a dialog with a fixed header above a body chosen by the kind of preview.
 * The constructor visits the preview's variant once and calls the matching builder, which also
 * fills the widget pointers for that case and leaves the rest null. A picture is decoded at that
 * point, and a failed decode turns into a centred message. After construction the content no
 * longer changes, and user actions go out through the two callbacks.
 */
#include "VaelBackupApp/Screens/Vault/SnapshotFilePreviewSheetView.hpp"

#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"

#include <QBuffer>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace vael {

namespace {

using namespace timetravel;

// The style hint makes Qt look for another fixed-pitch font when no family of that name is
// installed. Sizes are rounded to whole pixels, so 11.5 becomes 12.
QFont monospaced(qreal pixelSize) {
    QFont font;
    font.setFamily("monospace");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(qRound(pixelSize));
    return font;
}

// The alpha of 82 out of 255 is about 32 percent black, so the ground shows through. The selector
// keeps the rule from applying to child widgets of other types.
QString darkPanelStyle(const char* selector) {
    return QString("%1 { background: rgba(0, 0, 0, 82); border: none; border-radius: 10px; }").arg(selector);
}

// One line of text shortened in the middle to the width it is given; the full text is its tool tip.
class MiddleElidedLabel : public QLabel {
public:
    explicit MiddleElidedLabel(QString text) : full_(std::move(text)) {
        // Without this a QLabel guesses the format, and a path that looks like markup would be
        // rendered instead of shown literally.
        setTextFormat(Qt::PlainText);
        setToolTip(full_);
        // The ignored width and the zero minimum keep a long path from widening the sheet; the
        // label takes what the layout leaves it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(0);
        QLabel::setText(full_);
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Shortens from `full_` rather than from the text shown, so widening the sheet brings the
        // missing middle back.
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width()));
        QLabel::resizeEvent(event);
    }

private:
    QString full_;
};

// The decoded picture scaled to fit, its aspect ratio kept, centred with 18 points all round.
class FittedImage : public QWidget {
public:
    explicit FittedImage(QImage image) : image_(std::move(image)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // In a widget of 780 by 500 the area is 744 by 464. A picture of 1000 by 500 then becomes
        // 744 by 372, with its left edge at 18 and its top at 64. Pictures smaller than the area
        // are enlarged in the same way.
        const QRectF area = QRectF(rect()).adjusted(18, 18, -18, -18);
        // A widget 36 pixels wide or high, or less, has no area left inside the margins.
        if (area.isEmpty() || image_.isNull()) return;
        QSizeF size = image_.size();
        size.scale(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(),
                            size.height());
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Each paint scales the original picture, so repeated resizing does not add up any loss of
        // quality.
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

}  // namespace

// Reads the picture straight from the caller's bytes through an in-memory device; the format is
// detected by the reader. The returned image owns its pixels, so `data` need not outlive the call.
std::optional<QImage> SnapshotFilePreviewSheetView::decodeImage(const Bytes& data) {
    // Wraps the bytes without copying them. This holds because `data` outlives the local reader,
    // and the reader and buffer are destroyed before the array they read from.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A few bytes may declare a picture of gigabytes; it is refused rather than allocated.
    reader.setAllocationLimit(imageAllocationLimitMB);
    // Applies the orientation stored in the file, as cameras write it, so that a photo appears
    // upright. It has to be set before the read.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // An unknown format, damaged data and an exceeded limit all end here as a null image.
    if (image.isNull()) return std::nullopt;
    return image;
}

// The record and the preview are moved into members first, and the body reads only those members,
// since the parameters are empty shells by then. No builder may run before the variant is in
// `preview_`.
SnapshotFilePreviewSheetView::SnapshotFilePreviewSheetView(BackupFileRecord fileRecord, SnapshotFilePreview preview,
                                                           VaelLanguage language, std::function<void()> onRestoreThisFile,
                                                           std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      fileRecord_(std::move(fileRecord)),
      preview_(std::move(preview)),
      language_(language),
      onRestoreThisFile_(std::move(onRestoreThisFile)),
      onClose_(std::move(onClose)) {
    setObjectName("filePreviewSheet");
    setWindowTitle(q(fileRecord_.fileName()));
    auto* root = layStudioGround(*this);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(10);
    auto* eye = new QLabel;
    eye->setPixmap(studioSymbolPixmap("eye.fill", 18, accent(), eye->devicePixelRatioF()));
    header->addWidget(eye, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    fileName_ = plainLabel("color: white; font-weight: 600; font-size: 13px;");
    fileName_->setObjectName("previewFileName");
    fileName_->setText(q(fileRecord_.fileName()));
    titles->addWidget(fileName_);
    detail_ = new MiddleElidedLabel(q(previewDetailLine(fileRecord_, preview_)));
    detail_->setObjectName("previewDetailLine");
    detail_->setFont(monospaced(10));
    detail_->setStyleSheet(QString("color: %1;").arg(css(VaelGlassTokens::textSecondary)));
    titles->addWidget(detail_);
    header->addLayout(titles, 1);
    restore_ = new VaelButton(q(vaelText("Restore This File…", "Bu Dosyayı Geri Yükle…", language_)),
                              VaelPrimaryButtonStyle{});
    restore_->setObjectName("restoreThisFileButton");
    header->addWidget(restore_, 0, Qt::AlignVCenter);
    auto* close = new QToolButton;
    close->setObjectName("closePreviewButton");
    close->setAutoRaise(true);
    close->setStyleSheet("QToolButton { border: none; background: transparent; }");
    close->setIcon(QIcon(studioSymbolPixmap("xmark.circle.fill", 20, vaelQColor(VaelGlassTokens::textSecondary), 2)));
    close->setIconSize(QSize(20, 20));
    close->setCursor(Qt::PointingHandCursor);
    // Kept as the base class the header declares; the setters specific to a tool button are called
    // through the local pointer above.
    close_ = close;
    header->addWidget(close_, 0, Qt::AlignVCenter);
    root->addLayout(header);
    root->addWidget(divider(false));

    // Picks the body at compile time for each alternative of the variant. The return type is
    // spelled out because the builders are reached through separate branches, and a new kind of
    // preview needs a branch of its own here.
    QWidget* content = std::visit(
        [this](const auto& value) -> QWidget* {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, SnapshotFilePreview::Text>) return buildText(value);
            if constexpr (std::is_same_v<Case, SnapshotFilePreview::Image>) return buildImage(value);
            if constexpr (std::is_same_v<Case, SnapshotFilePreview::BinarySummary>) return buildBinary(value);
            if constexpr (std::is_same_v<Case, SnapshotFilePreview::TooLarge>) return buildTooLarge(value);
        },
        preview_.value);
    // The stretch gives the body all the height the header leaves.
    root->addWidget(content, 1);

    // Does not close the sheet; the callback decides what happens to it.
    connect(restore_, &QAbstractButton::clicked, this, [this] {
        if (onRestoreThisFile_) onRestoreThisFile_();
    });
    connect(close_, &QAbstractButton::clicked, this, [this] { reject(); });
}

// The label's own text may be shortened, hence the way through the class that keeps the full
// string. The static cast holds because the constructor puts nothing but a MiddleElidedLabel into
// `detail_`.
QString SnapshotFilePreviewSheetView::detailText() const {
    return static_cast<const MiddleElidedLabel*>(detail_)->fullText();
}

// The base implementation is deliberately not called, so the dialog does not hide itself. It stays
// until the callback's owner closes it, and without a callback it stays open.
void SnapshotFilePreviewSheetView::reject() {
    if (onClose_) onClose_();
}

void SnapshotFilePreviewSheetView::closeEvent(QCloseEvent* event) {
    // The window's own close button: the presenter forgets the preview; the window goes either way.
    if (onClose_) onClose_();
    // The event is accepted here because QDialog's own handler goes through reject() and ignores
    // the event while the dialog is still visible, which would keep the window open.
    event->accept();
}

// Puts a row of notes above the text. `truncation_` is created only when the content was cut, so a
// null pointer there means that the text is complete.
QWidget* SnapshotFilePreviewSheetView::buildText(const SnapshotFilePreview::Text& text) {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    auto* info = new QHBoxLayout;
    lines_ = plainLabel(QString("color: %1; font-size: 10px;").arg(css(VaelGlassTokens::textMuted)));
    lines_->setObjectName("previewLines");
    lines_->setText(q(previewLinesText(text.lineCount, language_)));
    info->addWidget(lines_);
    if (text.truncated) {
        truncation_ = plainLabel(QString("color: %1; font-size: 10px;").arg(css(VaelGlassTokens::warning)));
        truncation_->setObjectName("previewTruncationNote");
        truncation_->setText(q(previewTruncationNote(language_)));
        info->addWidget(truncation_);
    }
    // Takes the spare width, so the notes stay together on the left.
    info->addStretch(1);
    column->addLayout(info);

    // Read-only and selectable; long lines run on sideways and are reached by scrolling.
    text_ = new QPlainTextEdit;
    text_->setObjectName("previewText");
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setFont(monospaced(12));
    text_->setFrameShape(QFrame::NoFrame);
    // Two rules for the same selector are joined: the first gives the panel, the second only the
    // text colour.
    text_->setStyleSheet(darkPanelStyle("QPlainTextEdit") + " QPlainTextEdit { color: white; }");
    text_->document()->setDocumentMargin(12);
    // Plain text keeps markup in the file literal. The bytes are read as UTF-8, and invalid
    // sequences show as replacement characters.
    text_->setPlainText(QString::fromStdString(text.content));
    column->addWidget(text_, 1);
    return area;
}

// Fills the whole body with one message and records it in `message_`. buildImage() falls back to
// it, so after a failed decode messageLabel() is set while imageView() stays null.
QWidget* SnapshotFilePreviewSheetView::centredMessage(const QString& text) {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    message_ = plainLabel(QString("color: %1;").arg(css(VaelGlassTokens::textSecondary)));
    message_->setObjectName("previewMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setText(text);
    column->addWidget(message_, 1, Qt::AlignCenter);
    return area;
}

// The decoded picture is moved into the widget, which gets its parent when the constructor adds it
// to the layout. `image_` is set only after a successful decode.
QWidget* SnapshotFilePreviewSheetView::buildImage(const SnapshotFilePreview::Image& image) {
    std::optional<QImage> decoded = decodeImage(image.data);
    if (!decoded) return centredMessage(q(previewImageFailureText(language_)));
    image_ = new FittedImage(std::move(*decoded));
    image_->setObjectName("previewImage");
    return image_;
}

QWidget* SnapshotFilePreviewSheetView::buildBinary(const SnapshotFilePreview::BinarySummary& binary) {
    auto* area = new QWidget;
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto* heading = plainLabel("color: white; font-weight: bold; font-size: 12px;");
    heading->setObjectName("previewBinaryHeading");
    heading->setText(q(previewBinaryHeading(binary.totalBytes, language_)));
    column->addWidget(heading);
    // Both rules address QLabel, one for the dark panel and one for colour and padding, so the
    // padding lies inside the rounded background.
    hex_ = plainLabel(darkPanelStyle("QLabel") +
                      QString(" QLabel { color: %1; padding: 12px; }").arg(css(VaelGlassTokens::textSecondary)));
    hex_->setObjectName("previewHex");
    hex_->setFont(monospaced(11.5));
    // Lets the hex break onto further lines instead of demanding the width of its longest line.
    hex_->setWordWrap(true);
    hex_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hex_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hex_->setText(q(binary.hexPreview));
    column->addWidget(hex_);
    // Keeps the heading and the hex at the top when the sheet is taller than they need.
    column->addStretch(1);
    return area;
}

// Stacks a symbol and a message between two equal stretches, which centres them vertically. The
// message names both the file's size and the preview limit, taken from the case itself.
QWidget* SnapshotFilePreviewSheetView::buildTooLarge(const SnapshotFilePreview::TooLarge& tooLarge) {
    auto* area = new QWidget;
    auto* outer = new QVBoxLayout(area);
    outer->addStretch(1);
    auto* symbol = new QLabel;
    symbol->setPixmap(studioSymbolPixmap("doc.zipper", 36, vaelQColor(VaelGlassTokens::warning), symbol->devicePixelRatioF()));
    outer->addWidget(symbol, 0, Qt::AlignHCenter);
    outer->addSpacing(10);
    message_ = plainLabel(QString("color: %1; font-size: 12px;").arg(css(VaelGlassTokens::textSecondary)));
    message_->setObjectName("previewMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMaximumWidth(440);
    message_->setText(q(previewTooLargeText(tooLarge.totalBytes, tooLarge.maxPreviewBytes, language_)));
    // Centred between stretches rather than by alignment: an aligned label is laid out at its
    // preferred width but given the height of the whole width, which cuts its last lines.
    auto* messageRow = new QHBoxLayout;
    messageRow->addStretch(1);
    // The weight of 100 against 1 and 1 gives the label nearly the whole row until it reaches its
    // maximum. A row of 408 pixels is split into 4, 400 and 4; in a row of 740 the label stops at
    // 440 and each side gets 150.
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    outer->addLayout(messageRow);
    outer->addStretch(1);
    return area;
}

}  // namespace vael

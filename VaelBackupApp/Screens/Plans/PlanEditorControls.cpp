/*
 * Builds and paints the plan editor's custom controls and turns their clicks into callbacks. The
 * stepper and the segments pass a click to onStep or onChoose and change their look only when the
 * owner calls show or showChosen. The switch and the disclosure instead rest on Qt's checked
 * state, which drives the painting of one and the opening of the other. The field mark and the
 * elided label follow size changes, one through an event filter on its control, the other through
 * its own resize event.
 */
#include "VaelBackupApp/Screens/Plans/PlanEditorControls.hpp"

#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vael {

namespace {

// The size hint and the painting both use this track size, so the room asked for matches what is
// drawn.
constexpr int kSwitchWidth = 34;
constexpr int kSwitchHeight = 20;

QToolButton* stepButton(const char* name, const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setFixedSize(24, 20);
    // Holding the button down emits clicked again and again, so onStep may run many times for one
    // press.
    button->setAutoRepeat(true);
    return button;
}

}  // namespace

// The click handlers look at onStep when they run, so it can be set after construction; until then
// a click does nothing.
PlanEditorStepper::PlanEditorStepper(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    label_ = new QLabel(this);
    label_->setObjectName("label");
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_);
    row->addStretch(1);
    down_ = stepButton("stepDown", QString::fromUtf8("\u2212"), this);
    up_ = stepButton("stepUp", "+", this);
    row->addWidget(down_);
    row->addWidget(up_);
    connect(down_, &QToolButton::clicked, this, [this] {
        if (onStep) onStep(false);
    });
    connect(up_, &QToolButton::clicked, this, [this] {
        if (onStep) onStep(true);
    });
}

// This hides QWidget::show(), so a stepper cannot be shown by calling show() without arguments;
// setVisible(true) still works. The value only decides which buttons are enabled, and the text
// comes wholly from the label passed in.
void PlanEditorStepper::show(std::int64_t value, StepperRange range, const QString& label) {
    label_->setText(label);
    down_->setEnabled(canStepDown(value, range));
    up_->setEnabled(canStepUp(value, range));
}

PlanEditorSwitch::PlanEditorSwitch(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

// Text 100 wide and 16 high gives 100 + 8 + 34 = 142 by 20, since the track is the taller part.
QSize PlanEditorSwitch::sizeHint() const {
    const QSize textSize = fontMetrics().size(Qt::TextSingleLine, text());
    return {textSize.width() + 8 + kSwitchWidth, std::max(textSize.height(), kSwitchHeight)};
}

void PlanEditorSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track sits at the right edge, centred vertically; in a widget 30 high its top is at 5.
    const QRectF track(width() - kSwitchWidth, (height() - kSwitchHeight) / 2.0, kSwitchWidth, kSwitchHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? QColor(52, 199, 89) : vaelQColor(VaelGlassTokens::borderSubtle));
    painter.drawRoundedRect(track, kSwitchHeight / 2.0, kSwitchHeight / 2.0);
    const qreal knob = kSwitchHeight - 4;
    // The 16-pixel knob keeps 2 pixels from the track's edge. At a width of 142 the track runs
    // from 108 to 142, so the knob starts at 124 when on and at 110 when off.
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, 0, track.left() - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The stock check box takes clicks only where its style places the indicator and text. The track
// is painted elsewhere, so the whole widget has to count as a hit.
bool PlanEditorSwitch::hitButton(const QPoint& position) const { return rect().contains(position); }

PlanEditorSegments::PlanEditorSegments(const std::vector<std::pair<std::string, QString>>& tagsAndLabels,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (const auto& [tag, text] : tagsAndLabels) {
        auto* button = new VaelButton(text, VaelGlassButtonStyle{false}, this);
        button->setObjectName(QString::fromStdString("segment-" + tag));
        button->setLabelFontOverride(std::pair<qreal, QFont::Weight>{11.5, QFont::Medium});
        // Each handler keeps its own copy of the tag, because the list passed in may be gone by
        // the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, tag = tag] {
            if (onChoose) onChoose(tag);
        });
        row->addWidget(button);
        buttons_.emplace_back(tag, button);
    }
    row->addStretch(1);
}

// A tag that matches no button leaves them all inactive.
void PlanEditorSegments::showChosen(const std::string& tag) {
    for (const auto& [buttonTag, button] : buttons_) button->setButtonStyle(VaelGlassButtonStyle{buttonTag == tag});
}

// The checkable header button holds the open state, and the caller fills the body through
// contentLayout(). A click on the title only toggles the header, so both ways in end in the
// toggled handler below.
PlanEditorDisclosure::PlanEditorDisclosure(const QString& title, const std::string& symbolName, int titlePixelSize,
                                           QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The chevron is the control; the symbol and the title beside it open and close it too.
    const QString look = QString("QToolButton { color: white; font-weight: bold; font-size: %1px; border: none; "
                                 "padding: 2px 0px; background: transparent; }")
                             .arg(titlePixelSize);
    header_ = new QToolButton(this);
    header_->setObjectName("disclosureHeader");
    header_->setCheckable(true);
    header_->setAutoRaise(true);
    header_->setText(QString::fromUtf8("\u25B8"));
    header_->setStyleSheet(look);
    auto* label = new QToolButton(this);
    label->setAutoRaise(true);
    label->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    label->setIcon(QIcon(studioSymbolPixmap(symbolName, 16, Qt::white, devicePixelRatioF())));
    label->setText(withoutMnemonic(title));
    label->setStyleSheet(look);
    connect(label, &QToolButton::clicked, header_, &QToolButton::toggle);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(4);
    headerRow->addWidget(header_);
    headerRow->addWidget(label);
    headerRow->addStretch(1);
    column->addLayout(headerRow);
    content_ = new QWidget(this);
    contentLayout_ = new QVBoxLayout(content_);
    // The gap under the header belongs to the content, so it disappears with it when the group is
    // closed.
    contentLayout_->setContentsMargins(0, 8, 0, 0);
    contentLayout_->setSpacing(8);
    contentLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    column->addWidget(content_);
    // The header starts unchecked without emitting toggled, so the content has to be hidden by
    // hand to match.
    content_->setVisible(false);
    connect(header_, &QToolButton::toggled, this, [this](bool on) {
        header_->setText(QString::fromUtf8(on ? "\u25BE" : "\u25B8"));
        content_->setVisible(on);
    });
}

bool PlanEditorDisclosure::isExpanded() const { return header_->isChecked(); }

void PlanEditorDisclosure::setExpanded(bool expanded) { header_->setChecked(expanded); }

// Qt does not show a child added to a parent that is already visible, so in that case the creator
// must show the mark.
PlanEditorFieldMark::PlanEditorFieldMark(QWidget* control) : QWidget(control) {
    setObjectName("fieldMark");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(control->rect());
    control->installEventFilter(this);
    raise();
}

void PlanEditorFieldMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(vaelQColor(VaelGlassTokens::danger), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The inset is half the 1.5 pen width, which keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

bool PlanEditorFieldMark::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
    // Returning false lets the control handle its own events as usual.
    return false;
}

PlanEditorElidedLabel::PlanEditorElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    // Ignoring the text's width keeps a long path from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
    setText(text);
}

// The stock minimum would follow the text now shown and could stop the label from shrinking again.
QSize PlanEditorElidedLabel::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

void PlanEditorElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Cutting starts from full_ each time, so a label that grows wider gets its lost characters back.
void PlanEditorElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

}  // namespace vael

/*
 * Offers the language rows as a combo box with a caption and as a pill button with a menu. Both
 * controls pass a pick to their VaelLanguageChoice, which updates the preference and then calls
 * the owner's callback; afterwards the control redraws its mark from the follow-system flag and
 * its own language_. That member changes only through setLanguage, so the owner has the last word
 * on what is marked. Both re-read the follow-system flag when shown.
 */
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"
#include "VaelKitUI/Style/VaelFocusRing.hpp"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vael {
namespace {

constexpr int kUnlabelledMinWidth = 190;
constexpr int kUnlabelledMaxWidth = 260;
// Item data of the system row. Language rows hold their enum value in the same role, so no
// language may have the value -1.
constexpr int kSystemRow = -1;

// Pill metrics of the menu button, in points.
constexpr qreal kPillHorizontalPadding = 8;
constexpr qreal kPillVerticalPadding = 4;
constexpr qreal kPillSpacing = 4;
// Serves as the globe's side and, through pillFont, as the pixel size of the code beside it.
constexpr qreal kPillGlyphSize = 11;

QColor tokenColour(const VaelColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity); }
// Primary glass text colour; the shared token table does not carry it yet.
const VaelColor kTextPrimary{1, 1, 1, 0.96};

// A string_view need not end in a null character, so the length is passed explicitly.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont pillFont(QFont base) {
    base.setPixelSize(static_cast<int>(kPillGlyphSize));
    base.setWeight(QFont::DemiBold);
    return base;
}

// A globe outline: the rim, one meridian and the equator.
void drawGlobe(QPainter& painter, const QRectF& box) {
    // The button draws with a 1.1 pen, which reaches 0.55 outside the path; the inset of 0.75
    // keeps the stroke inside the box.
    const qreal inset = 0.75;
    const QRectF r = box.adjusted(inset, inset, -inset, -inset);
    painter.drawEllipse(r);
    // The meridian is an ellipse 0.44 times the rim's width around the same centre: an 11-wide box
    // gives a rim of 9.5 and a meridian of 4.18.
    painter.drawEllipse(QRectF(r.center().x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
    painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

}  // namespace

Qt::LayoutDirection vaelLayoutDirection(VaelLanguage language) {
    return isRTL(language) ? Qt::RightToLeft : Qt::LeftToRight;
}

// Setting a locale does not change a widget's reading direction, so a right-to-left language also
// needs vaelContentLayoutDirection.
void vaelLocaleEnvironment(QWidget* widget, VaelLanguage language) {
    widget->setLocale(QLocale(qs(localeIdentifier(language))));
}

void vaelContentLayoutDirection(QWidget* widget, VaelLanguage language) {
    widget->setLayoutDirection(vaelLayoutDirection(language));
}

namespace detail {

VaelLanguageChoice::VaelLanguageChoice() : isFollowingSystem_(isFollowingSystemLanguage()) {}

bool VaelLanguageChoice::syncFromDefaults() {
    const bool following = isFollowingSystemLanguage();
    if (following == isFollowingSystem_) return false;
    isFollowingSystem_ = following;
    return true;
}

// The preference and the flag are updated before the callback runs, because the callback may call
// setLanguage on the control, which redraws its mark from this flag. With the flag still set, that
// redraw would mark the system row.
void VaelLanguageChoice::chooseLanguage(VaelLanguage language, const std::function<void(VaelLanguage)>& onSelect) {
    setCurrentLanguage(language);
    isFollowingSystem_ = false;
    if (onSelect) onSelect(language);
}

void VaelLanguageChoice::chooseSystem(const std::function<void(VaelLanguage)>& onSelect) {
    // Set before the callback for the same reason as in chooseLanguage: a redraw from inside
    // onSelect must already find the system row chosen.
    isFollowingSystem_ = true;
    // Stores "system", then keeps the owner's own setCurrentLanguage inside onSelect from
    // overwriting it; the suppression is undone even when onSelect throws.
    applyFollowSystemLanguage([&] {
        // The owner receives a concrete language, so its callback needs no separate case for
        // following the system.
        const VaelLanguage resolved = systemResolvedLanguage();
        if (onSelect) onSelect(resolved);
    });
}

QString languageTitle(VaelLanguage uiLanguage) { return QString::fromStdString(vaelText("Language", "Dil", std::nullopt, uiLanguage)); }

QString systemRowText(VaelLanguage uiLanguage) {
    return QString::fromStdString(vaelText("System Language", "Sistem Dili", std::nullopt, uiLanguage)) + " (" +
           qs(nativeName(systemResolvedLanguage())) + ")";
}

// The coverage is that of `language`, but the sentence about it is written in `uiLanguage`. No
// note means nothing is lacking.
QString coverageToolTip(VaelLanguage language, VaelLanguage uiLanguage) {
    const VaelTextCoverage coverage = vaelTextCoverage(language);
    if (const auto note = vaelTextCoverageNote(language, coverage, uiLanguage)) return QString::fromStdString(*note);
    return QString::fromStdString(vaelText("Complete", "Eksiksiz", uiLanguage));
}

QString coverageCaption(VaelLanguage shown, VaelLanguage uiLanguage) {
    QString caption;
    if (const auto note = vaelTextCoverageNote(shown, vaelTextCoverage(shown), uiLanguage))
        caption = QString::fromStdString(*note) + " ";
    return caption + QString::fromStdString(vaelCompleteLanguagesLine(uiLanguage));
}

}  // namespace detail

VaelLanguagePicker::VaelLanguagePicker(std::optional<QString> title, VaelLanguage language, bool showTitle,
                                       std::function<void(VaelLanguage)> onSelect, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), language_(language), showTitle_(showTitle),
      onSelect_(std::move(onSelect)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* layout = new QHBoxLayout;
    column->addLayout(layout);
    label_ = new QLabel(this);
    combo_ = new QComboBox(this);
    // Lets a mnemonic in the label's text move the keyboard focus to the combo box.
    label_->setBuddy(combo_);
    VaelFocusRing::install(combo_, [] { return kVaelControlCornerRadius; });
    layout->addWidget(label_);
    layout->addWidget(combo_, 1);
    coverage_ = new QLabel(this);
    coverage_->setObjectName("languageCoverage");
    coverage_->setWordWrap(true);
    coverage_->setStyleSheet(QString("color: %1; font-size: 11px;").arg(tokenColour(VaelGlassTokens::textMuted).name(QColor::HexArgb)));
    column->addWidget(coverage_);
    if (!showTitle_) {
        label_->hide();
        combo_->setMinimumWidth(kUnlabelledMinWidth);
        combo_->setMaximumWidth(kUnlabelledMaxWidth);
        layout->setAlignment(combo_, Qt::AlignCenter);
    }
    // activated fires only for a user's pick, not for setCurrentIndex, so redrawing the mark
    // cannot be taken for a choice. The row is identified by its data because the system row and
    // the separator shift the indexes of the languages.
    connect(combo_, &QComboBox::activated, this, [this](int index) {
        const int row = combo_->itemData(index).toInt();
        if (row == kSystemRow)
            chooseSystem();
        else
            chooseLanguage(static_cast<VaelLanguage>(row));
    });
    // Must come after the label, the combo box and the caption exist, since it fills all three.
    rebuildRows();
}

// The binding's getter is read once, here; later changes by the owner reach the picker through
// setLanguage. The delegated constructor gets no callback, as the real one captures `this` and is
// assigned once the base construction is done.
VaelLanguagePicker::VaelLanguagePicker(std::optional<QString> title, VaelLanguageBinding selection, bool showTitle,
                                       QWidget* parent)
    : VaelLanguagePicker(std::move(title), selection.get(), showTitle, nullptr, parent) {
    // The owner's value is written first, then the picker marks the language itself, so a binding
    // owner need not call setLanguage after a pick.
    onSelect_ = [this, set = std::move(selection.set)](VaelLanguage language) {
        if (set) set(language);
        setLanguage(language);
    };
}

// Neither stores a preference nor calls onSelect. The rows are rebuilt in full because the title,
// the system row's text and the tooltips are written in the shown language.
void VaelLanguagePicker::setLanguage(VaelLanguage language) {
    language_ = language;
    rebuildRows();
}

// The final showSelection brings the combo box back in line with language_. If the owner ignores a
// pick of another language and does not call setLanguage, the mark returns to the old one.
void VaelLanguagePicker::chooseLanguage(VaelLanguage language) {
    choice_.chooseLanguage(language, onSelect_);
    showSelection();
}

void VaelLanguagePicker::chooseSystem() {
    choice_.chooseSystem(onSelect_);
    showSelection();
}

// The preference may have changed while the picker was hidden. The rows are rebuilt even when the
// flag did not change, since the system row also names the resolved system language.
void VaelLanguagePicker::showEvent(QShowEvent* event) {
    choice_.syncFromDefaults();
    rebuildRows();
    QWidget::showEvent(event);
}

void VaelLanguagePicker::rebuildRows() {
    label_->setText(showTitle_ ? title_.value_or(detail::languageTitle(language_)) : QString());
    // Clearing and refilling moves the current index; blocking keeps listeners of the combo box
    // from seeing those passing states.
    const QSignalBlocker block(combo_);
    combo_->clear();
    combo_->addItem(detail::systemRowText(language_), kSystemRow);
    // The separator takes index 1 for itself, so the languages start at index 2.
    combo_->insertSeparator(1);
    for (VaelLanguage language : sortedLanguages()) {
        combo_->addItem(QString::fromStdString(displayName(language)), static_cast<int>(language));
        combo_->setItemData(combo_->count() - 1, detail::coverageToolTip(language, language_), Qt::ToolTipRole);
    }
    showSelection();
}

// The caption follows language_ even when the system row is marked. The blocker may nest inside
// the one in rebuildRows, as it restores the earlier blocking state when it ends.
void VaelLanguagePicker::showSelection() {
    const int row = choice_.isFollowingSystem() ? kSystemRow : static_cast<int>(language_);
    const QSignalBlocker block(combo_);
    combo_->setCurrentIndex(combo_->findData(row));
    // The language the interface shows, whichever row gave it.
    coverage_->setText(detail::coverageCaption(language_, language_));
}

VaelLanguageMenuButton::VaelLanguageMenuButton(VaelLanguage language, std::function<void(VaelLanguage)> onSelect,
                                               QWidget* parent)
    : QToolButton(parent), language_(language), onSelect_(std::move(onSelect)) {
    menu_ = new QMenu(this);
    setMenu(menu_);
    setPopupMode(QToolButton::InstantPopup);
    // Its own width always; never taller than the capsule around its label.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    setCursor(Qt::PointingHandCursor);
    // Rebuilt just before opening so that the rows show the current state and the current system
    // language.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    VaelFocusRing::install(this, [] { return kVaelCapsuleRadius; });
    rebuildMenu();
}

VaelLanguageMenuButton::VaelLanguageMenuButton(VaelLanguageBinding selection, QWidget* parent)
    : VaelLanguageMenuButton(selection.get(), nullptr, parent) {
    // As in the picker, the owner's value is written before the button updates itself. The lambda
    // is held by the button it captures, so `this` stays valid for it.
    onSelect_ = [this, set = std::move(selection.set)](VaelLanguage language) {
        if (set) set(language);
        setLanguage(language);
    };
}

void VaelLanguageMenuButton::setLanguage(VaelLanguage language) {
    language_ = language;
    rebuildMenu();
    // The short code sets the pill's width, so a new language can change the size hint and the
    // layout has to ask again.
    updateGeometry();
    update();
}

// The rebuild moves the check mark; which language gets it still depends on language_, so the
// owner must have called setLanguage for a new one to show.
void VaelLanguageMenuButton::chooseLanguage(VaelLanguage language) {
    choice_.chooseLanguage(language, onSelect_);
    rebuildMenu();
}

void VaelLanguageMenuButton::chooseSystem() {
    choice_.chooseSystem(onSelect_);
    rebuildMenu();
}

void VaelLanguageMenuButton::showEvent(QShowEvent* event) {
    choice_.syncFromDefaults();
    rebuildMenu();
    QToolButton::showEvent(event);
}

void VaelLanguageMenuButton::rebuildMenu() {
    setToolTip(detail::languageTitle(language_));
    // Also deletes the old actions, which the menu owns, so pointers to them must not be kept
    // across a rebuild.
    menu_->clear();
    auto add = [this](const QString& text, bool checked, auto choose) {
        QAction* action = menu_->addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        // Rebuilding the menu inside its own trigger would delete the action under Qt's feet.
        connect(action, &QAction::triggered, this, [this, choose] { QMetaObject::invokeMethod(this, choose, Qt::QueuedConnection); });
        return action;
    };
    // While the system is followed only this row is checked; the language rows below test the flag
    // too, so the language it resolves to stays unchecked.
    add(detail::systemRowText(language_), choice_.isFollowingSystem(), [this] { chooseSystem(); });
    menu_->addSeparator();
    menu_->setToolTipsVisible(true);
    for (VaelLanguage language : sortedLanguages())
        add(QString::fromStdString(displayName(language)), !choice_.isFollowingSystem() && language == language_,
            [this, language] { chooseLanguage(language); })
            ->setToolTip(detail::coverageToolTip(language, language_));
}

QSize VaelLanguageMenuButton::sizeHint() const {
    const QFontMetricsF metrics(pillFont(font()));
    const qreal textWidth = metrics.horizontalAdvance(QString::fromStdString(shortCode(language_)));
    const qreal width = kPillHorizontalPadding * 2 + kPillGlyphSize + kPillSpacing + textWidth;
    const qreal height = kPillVerticalPadding * 2 + std::max<qreal>(kPillGlyphSize, metrics.height());
    // toSize rounds to the nearest integer and may round down; the extra 1 makes up for it. A code
    // 14 wide with a line height of 13 gives 16 + 11 + 4 + 14 = 45 by 8 + 13 = 21, hence 46 by 22.
    return QSizeF(width, height).toSize() + QSize(1, 1);
}

// Draws the whole button without calling QToolButton's painting, so the style adds no frame or
// menu arrow.
void VaelLanguageMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-point border lies inside the capsule's edge.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pill.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokenColour(VaelGlassTokens::surface2));
    painter.drawRoundedRect(QRectF(rect()), rect().height() / 2.0, rect().height() / 2.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(tokenColour(VaelGlassTokens::borderSubtle), 1));
    painter.drawRoundedRect(pill, radius, radius);

    const QFont font = pillFont(this->font());
    const QString code = QString::fromStdString(shortCode(language_));
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(code);
    const qreal contentWidth = kPillGlyphSize + kPillSpacing + textWidth;
    // Globe, gap and code are centred as one group: at width 46 with a content width of 11 + 4 +
    // 14 = 29, the globe starts at 8.5.
    const qreal left = (width() - contentWidth) / 2;
    const QRectF globe(left, (height() - kPillGlyphSize) / 2, kPillGlyphSize, kPillGlyphSize);
    painter.setPen(QPen(tokenColour(kTextPrimary), 1.1));
    drawGlobe(painter, globe);
    painter.setFont(font);
    // Uses the pen set for the globe, so both share a colour. The extra 1 gives the text some
    // slack beyond its measured advance.
    painter.drawText(QRectF(globe.right() + kPillSpacing, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, code);
}

}  // namespace vael

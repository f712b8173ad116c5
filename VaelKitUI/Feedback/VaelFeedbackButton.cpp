/*
 * Wraps a single clickable child in one of two looks and, on a click, passes the stored
 * application name, version, kind, language and optional base address to the feedback service. The
 * constructor picks the look once. The language can change later through setLanguage, which
 * rewrites the texts in place and also decides the language handed over at the next click.
 */
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"

#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"

#include <QHBoxLayout>

namespace vael {

using namespace feedbackui;

namespace {

constexpr VaelSymbol kSymbol = VaelSymbol::bubbleLeftAndExclamationmarkBubbleRight;
// The chip: a 10-point symbol with 6.5 points beside it and 3 above and below.
constexpr qreal kChipSymbolSide = 12;
constexpr QMarginsF kChipInsets(6.5, 3, 6.5, 3);

}  // namespace

VaelFeedbackButton::VaelFeedbackButton(std::string appName, VaelAppVersion version, VaelFeedbackKind kind,
                                       VaelLanguage language, VaelFeedbackButtonStyle style,
                                       std::optional<std::string> baseURL, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      kind_(kind),
      language_(language),
      style_(style),
      baseURL_(std::move(baseURL)) {
    if (style == VaelFeedbackButtonStyle::labeledPill) {
        button_ = glassButton(pillTitle(language), kSymbol, this);
    } else {
        auto* chip = new SymbolButton(kSymbol, kChipSymbolSide, qcolor(VaelGlassTokens::textSecondary), this);
        chip->setCapsule(qcolor(VaelGlassTokens::surface2), qcolor(VaelGlassTokens::borderSubtle), kChipInsets);
        button_ = chip;
    }
    // Has to come after button_ is set, because it writes the tooltip and the text or accessible
    // name through that pointer.
    setLanguage(language);
    row(this, 0)->addWidget(button_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button_, &QAbstractButton::clicked, this, [this] { open(); });
}

void VaelFeedbackButton::setLanguage(VaelLanguage language) {
    language_ = language;
    button_->setToolTip(tooltipText(language));
    // The chip gets no text, so the tooltip wording also becomes its name for screen readers; the
    // pill has its visible title.
    if (style_ == VaelFeedbackButtonStyle::labeledPill)
        button_->setText(pillTitle(language));
    else
        button_->setAccessibleName(tooltipText(language));
}

QString VaelFeedbackButton::tooltipText(VaelLanguage language) {
    return qs(vaelText("Listening to you \u2014 Report a bug or share an idea",
                       "Sizi dinliyoruz \u2014 Hata bildir veya fikir payla\u015F", std::nullopt, language));
}

QString VaelFeedbackButton::pillTitle(VaelLanguage language) {
    return qs(vaelText("Send Feedback & Ideas", "Geri Bildirim & Fikir G\u00F6nder", language));
}

void VaelFeedbackButton::open() const {
    // The string view borrows baseURL_, a member that outlives the call.
    VaelFeedbackService::openInBrowser(appName_, version_, kind_, language_,
                                       baseURL_ ? std::optional<std::string_view>(*baseURL_) : std::nullopt);
}

}  // namespace vael

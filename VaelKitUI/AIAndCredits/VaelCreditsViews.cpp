/*
 * Shows the shared credits account in Qt widgets: a budget summary, a cap editor and a sign-in
 * block, a wallet popover that combines all three, and a header pill that opens the wallet. The
 * account data lives in VaelCreditsAccountStore: clicks call the store, the store notifies its
 * observers, and refresh() reads it again. The editor, sign-in block, wallet and pill each
 * register a VaelStoreObservation at the end of construction, once everything refresh() touches
 * exists. The summary does not observe; its owner passes it new inputs and it rebuilds. The other
 * blocks change their widgets in place, so a field being typed into keeps its text. Answers that
 * arrive later hold a QPointer and do nothing once their widget is gone.
 */
#include "VaelKitUI/AIAndCredits/VaelCreditsViews.hpp"

#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Panels/VaelFloatingPanel.hpp"
#include "VaelKitUI/Style/ContinuousCorners.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace vael {

using namespace aiviews;
using feedbackui::Surface;
using feedbackui::SymbolView;

namespace {

// Both wordings stand side by side at each call, so a changed English text needs its Turkish
// counterpart changed in the same place.
QString tx(std::string_view en, std::string_view tr, VaelLanguage language) {
    return qs(vaelViewText(en, tr, language));
}

QHBoxLayout* hrow(QWidget* owner, int spacing) { return feedbackui::row(owner, spacing); }
QVBoxLayout* vcol(QWidget* owner, int spacing, int inset = 0) { return feedbackui::column(owner, spacing, inset); }

// Made without a caption: the owner's refresh() sets it, so a change of language needs no new
// button.
VaelButton* primaryButton(QWidget* parent) {
    auto* b = new VaelButton(QString(), VaelPrimaryButtonStyle{}, parent);
    b->setLabelFontOverride(std::pair<qreal, QFont::Weight>{11.5, QFont::DemiBold});
    return b;
}

VaelButton* glassButton(QWidget* parent, bool active = false) {
    auto* b = new VaelButton(QString(), VaelGlassButtonStyle{active}, parent);
    b->setLabelFontOverride(std::pair<qreal, QFont::Weight>{11.5, QFont::Medium});
    return b;
}

// The one spacing is used in both directions, between neighbours and between wrapped lines.
QWidget* flowRow(QWidget* parent, qreal spacing, std::initializer_list<QWidget*> items) {
    auto* w = new QWidget(parent);
    auto* flow = new VaelFlowLayout(spacing, spacing, w);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items) flow->addWidget(item);
    return w;
}

// The panel under every credits view that shows the store's last error.
QWidget* makeErrorPanel(QLabel*& text, qreal textSize, int padding, QWidget* parent) {
    // Returns the panel and hands its label back through text. The label starts empty; the owner
    // fills it and decides when the panel is visible.
    auto* panel = new Surface(withOpacity(VaelGlassTokens::danger, 0.16), 8, std::nullopt, parent);
    auto* r = hrow(panel, 6);
    r->setContentsMargins(padding, padding, padding, padding);
    auto* icon = new SymbolView(VaelSymbol::exclamationmarkTriangleFill, 11, vaelQColor(VaelGlassTokens::warning));
    // The box keeps the icon beside the first line when the message wraps: the stretch below
    // pushes it up, and the top margin of 1 lowers it slightly towards the text.
    auto* iconBox = new QWidget;
    auto* iconColumn = vcol(iconBox, 0);
    iconColumn->setContentsMargins(0, 1, 0, 0);
    iconColumn->addWidget(icon);
    iconColumn->addStretch();
    r->addWidget(iconBox, 0, Qt::AlignTop);
    text = label(QString(), textSize, QFont::Normal, VaelGlassTokens::textPrimary, true);
    r->addWidget(text, 1);
    return panel;
}

}  // namespace

// Ties an observer registration to an object's lifetime. The shared pointer keeps the store alive
// at least as long as the registration, so the destructor can still reach it. With a null store
// nothing is registered and nothing is removed.
VaelStoreObservation::VaelStoreObservation(std::shared_ptr<VaelCreditsAccountStore> store,
                                           std::function<void()> changed)
    : store_(std::move(store)) {
    if (store_) id_ = store_->addObserver(std::move(changed));
}

// The widgets pass callbacks that capture a bare this, so the registration has to end with them.
// As a member, the observation is destroyed before the QWidget base deletes the child widgets, so
// no callback can reach a deleted label.
VaelStoreObservation::~VaelStoreObservation() {
    if (store_) store_->removeObserver(id_);
}

// ---- Budget summary ----

VaelAppBudgetSummaryBlock::VaelAppBudgetSummaryBlock(std::string appName, std::optional<VaelAppBudgetStatus> budget,
                                                     std::vector<VaelBudgetWarning> warnings, VaelLanguage language,
                                                     QWidget* parent)
    : QWidget(parent), language_(language), column_(vcol(this, 8)) {
    // column_ is already set by the initializer list, which rebuild() relies on when this first
    // call reaches it.
    setInputs(std::move(appName), std::move(budget), std::move(warnings), language);
}

// Replaces all four inputs and rebuilds without comparing them to the old ones, so each call costs
// a full rebuild even when nothing changed.
void VaelAppBudgetSummaryBlock::setInputs(std::string appName, std::optional<VaelAppBudgetStatus> budget,
                                          std::vector<VaelBudgetWarning> warnings, VaelLanguage language) {
    appName_ = std::move(appName);
    budget_ = std::move(budget);
    warnings_ = std::move(warnings);
    language_ = language;
    rebuild();
}

// Empties the column and makes every row anew. Don't keep a pointer to a child across setInputs();
// look it up again by its object name, such as "budgetBadge", "spendAmount" or "noCap".
void VaelAppBudgetSummaryBlock::rebuild() {
    feedbackui::removeAll(column_);
    const VaelLanguage L = language_;

    auto* titleRow = new QWidget;
    auto* tr = hrow(titleRow, 6);
    tr->addWidget(new SymbolView(VaelSymbol::clockArrowCirclepath, 11, vaelQColor(VaelGlassTokens::textSecondary)));
    tr->addWidget(label(qs(budgetSummaryTitle(appName_, L)), 11.5, QFont::DemiBold, VaelGlassTokens::textPrimary));
    tr->addStretch();
    // The chip appears only when budgetBadge() has something to say, and its background is the
    // text colour at an opacity of 0.16.
    if (auto badge = budgetBadge(budget_, L)) {
        auto* chip = new Chip(qs(badge->text), 10, QFont::DemiBold, vaelQColor(badge->color),
                              withOpacity(badge->color, 0.16), 6, 2);
        chip->setObjectName("budgetBadge");
        tr->addWidget(chip);
    }
    column_->addWidget(titleRow);

    // A known budget gives two rows, today and this month, even if one or both have no cap.
    // Without a budget a single line of text takes their place.
    if (budget_) {
        // Adds one spending row. spendRow() decides whether there is a cap: with one, the amount
        // is stronger and a bar follows; without one, the amount is in the secondary colour and
        // there is no bar, as there is no limit to fill it against.
        auto addRow = [&](QString name, double spent, std::optional<double> cap, std::optional<double> ratio) {
            const VaelSpendRow row = spendRow(spent, cap, ratio, L);
            auto* w = new QWidget;
            auto* c = vcol(w, 4);
            auto* line = new QWidget;
            auto* lr = hrow(line, 6);
            lr->addWidget(label(name, 11, QFont::Normal, VaelGlassTokens::textSecondary));
            lr->addStretch();
            auto* amount =
                label(qs(row.amountText), 11, row.hasCap ? QFont::Medium : QFont::Normal,
                      row.hasCap ? VaelGlassTokens::textPrimary : VaelGlassTokens::textSecondary, false, true);
            amount->setObjectName("spendAmount");
            lr->addWidget(amount);
            c->addWidget(line);
            if (row.hasCap) c->addWidget(new VaelCompactProgressBar(row.ratio, vaelQColor(row.barTint)));
            column_->addWidget(w);
        };
        addRow(tx("Today", "Bugün", L), budget_->spentTodayCredits, budget_->dailyLimitCredits, budget_->dailyRatio);
        addRow(tx("This Month", "Bu Ay", L), budget_->spentMonthCredits, budget_->monthlyLimitCredits,
               budget_->monthlyRatio);
    } else {
        auto* none = label(qs(noCapText(appName_, L)), 11, QFont::Normal, VaelGlassTokens::textMuted, true);
        none->setObjectName("noCap");
        column_->addWidget(none);
    }

    // With no warnings nothing is added, since even an empty list widget would cost the column
    // another gap of 8.
    if (!warnings_.empty()) {
        auto* list = new QWidget;
        auto* lc = vcol(list, 5);
        for (const VaelBudgetWarning& warning : warnings_) {
            // Critical warnings differ in colour and in object name; the layout is the same for
            // both kinds.
            const bool critical = warning.isCritical();
            const VaelColor k = critical ? VaelGlassTokens::danger : VaelGlassTokens::warning;
            auto* box = new Surface(withOpacity(k, 0.14), 8, withOpacity(k, 0.32));
            box->setObjectName(critical ? "criticalWarning" : "warning");
            auto* br = hrow(box, 6);
            br->setContentsMargins(8, 6, 8, 6);
            auto* icon = new SymbolView(VaelSymbol::exclamationmarkTriangleFill, 11, vaelQColor(k));
            br->addWidget(icon, 0, Qt::AlignTop);
            br->addWidget(label(qs(warning.message), 11, QFont::Normal, VaelGlassTokens::textPrimary, true), 1);
            lc->addWidget(box);
        }
        column_->addWidget(list);
    }
}

// ---- Cap editor ----

VaelAppBudgetEditorBlock::VaelAppBudgetEditorBlock(std::shared_ptr<VaelCreditsAccountStore> store,
                                                   VaelLanguage language, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), language_(language) {
    // Builds the header and the folding panel once. Later changes go through refresh(), which
    // shows, hides and relabels these same widgets.
    auto* column = vcol(this, 8);
    header_ = new DisclosureRow(DisclosureRow::Look{10, VaelGlassTokens::textSecondary, 11.5, QFont::DemiBold,
                                                    VaelGlassTokens::textPrimary, std::nullopt, 6});
    // toggle() receives the store's current budget, and both fields are then set from state_, so
    // they show what the state holds. A setText() that changes a field also fires textChanged,
    // which writes the same text back into state_ and does no harm.
    connect(header_, &QAbstractButton::clicked, this, [this] {
        state_.toggle(store_->currentAppBudget());
        daily_->setText(qs(state_.dailyLimitText));
        monthly_->setText(qs(state_.monthlyLimitText));
        refresh();
    });
    column->addWidget(header_);

    panel_ = new Surface(vaelQColor(VaelGlassTokens::surface1), 10, vaelQColor(VaelGlassTokens::borderSubtle));
    auto* pc = vcol(panel_, 8, 10);
    auto* fields = new QWidget;
    auto* fr = hrow(fields, 8);
    // Makes one captioned field and binds it to a string inside state_. The two references hand
    // the caption and the field back to the members that refresh() and clearCaps() use.
    auto makeField = [&](QLabel*& caption, QLineEdit*& field, std::string* text) {
        auto* w = new QWidget;
        auto* c = vcol(w, 3);
        caption = label(QString(), 10.5, QFont::Medium, VaelGlassTokens::textSecondary);
        field = vaelGlassInputField(new QLineEdit, 8, 8, 5);
        // Each edit is copied to state_ at once, so saveCaps() can validate the state without
        // reading the fields. The pointer leads into this block's own state, and the connection
        // ends with the block.
        connect(field, &QLineEdit::textChanged, this, [text](const QString& t) { *text = t.toStdString(); });
        c->addWidget(caption);
        c->addWidget(field);
        fr->addWidget(w, 1);
    };
    makeField(dailyLabel_, daily_, &state_.dailyLimitText);
    makeField(monthlyLabel_, monthly_, &state_.monthlyLimitText);
    pc->addWidget(fields);
    message_ = label(QString(), 11, QFont::Normal, VaelGlassTokens::success, true);
    pc->addWidget(message_);
    auto* buttons = new QWidget;
    auto* br = hrow(buttons, 8);
    save_ = primaryButton(buttons);
    saveSpinner_ = new MiniSpinner(11);
    br->addWidget(saveSpinner_);
    br->addWidget(save_);
    clear_ = glassButton(buttons);
    br->addWidget(clear_);
    br->addStretch();
    connect(save_, &QAbstractButton::clicked, this, [this] { saveCaps(); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearCaps(); });
    pc->addWidget(buttons);
    column->addWidget(panel_);

    // Comes after all widgets exist, because refresh() uses every one of them through member
    // pointers. The direct call that follows supplies the first captions and visibility.
    observation_ = std::make_unique<VaelStoreObservation>(store_, [this] { refresh(); });
    refresh();
}

void VaelAppBudgetEditorBlock::setLanguage(VaelLanguage language) {
    language_ = language;
    refresh();
}

// Runs on every store notice, possibly while the user is typing. It therefore sets the
// placeholders but never the text of the two cap fields; writing the store's values here would
// wipe out unsaved input.
void VaelAppBudgetEditorBlock::refresh() {
    const VaelLanguage L = language_;
    header_->setTitle(tx("App Spending Caps", "Uygulama Harcama Limitleri", L));
    header_->setTrailing(state_.isExpanded ? tx("Hide", "Gizle", L) : tx("Edit", "Düzenle", L));
    header_->setExpanded(state_.isExpanded);
    panel_->setVisible(state_.isExpanded);
    dailyLabel_->setText(tx("Daily Cap (cr)", "Günlük Limit (kr)", L));
    monthlyLabel_->setText(tx("Monthly Cap (cr)", "Aylık Limit (kr)", L));
    for (QLineEdit* f : {daily_, monthly_}) f->setPlaceholderText(tx("Unlimited", "Limitsiz", L));
    // An error wins over a saved notice if both are set. With neither, the label keeps its old
    // text but is hidden below.
    if (state_.validationError) {
        message_->setText(qs(*state_.validationError));
        setLabelColor(message_, vaelQColor(VaelGlassTokens::danger));
    } else if (state_.savedNotice) {
        message_->setText(qs(*state_.savedNotice));
        setLabelColor(message_, vaelQColor(VaelGlassTokens::success));
    }
    message_->setVisible(state_.validationError || state_.savedNotice);
    // While the store is saving, both buttons are disabled and the spinner shows, so a second save
    // or a clear can't be clicked on top of the running one.
    const bool saving = store_->isSavingBudget();
    save_->setText(tx("Save Caps", "Limitleri Kaydet", L));
    save_->setEnabled(!saving);
    saveSpinner_->setVisible(saving);
    clear_->setText(tx("Clear", "Kaldır", L));
    // Clear is offered only while the stored budget has a cap; text merely typed into the fields
    // does not bring it up.
    clear_->setVisible(budgetHasCap(store_->currentAppBudget()));
    clear_->setEnabled(!saving);
}

// Validates the typed texts, then sends both caps to the store. Success is reported through the
// callback, not by the return from saveAppBudget().
void VaelAppBudgetEditorBlock::saveCaps() {
    const auto caps = state_.validate(language_);
    // Must come before the early return: this is what displays the validation error when
    // validate() yields no caps.
    refresh();
    if (!caps) return;
    // The answer may arrive after the editor has been destroyed, and the QPointer is null by then.
    // If saving failed, the callback leaves the state and the typed texts alone, so the user can
    // try again.
    QPointer<VaelAppBudgetEditorBlock> self(this);
    store_->saveAppBudget(std::nullopt, caps->daily, caps->monthly, std::nullopt, [self](bool saved) {
        if (!self || !saved) return;
        self->state_.saved(self->language_);
        self->refresh();
    });
}

void VaelAppBudgetEditorBlock::clearCaps() {
    QPointer<VaelAppBudgetEditorBlock> self(this);
    store_->deleteAppBudget(std::nullopt, [self](bool removed) {
        if (!self || !removed) return;
        self->state_.cleared(self->language_);
        // Clearing a field that has text fires textChanged, which empties the matching string in
        // state_ too. Field and state thus stay equal, and the next save can't send the removed
        // cap again.
        self->daily_->clear();
        self->monthly_->clear();
        self->refresh();
    });
}

// ---- Sign-in block ----

VaelCreditsAuthBlock::VaelCreditsAuthBlock(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor,
                                           VaelLanguage language, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), accent_(accentColor), language_(language) {
    // Builds the widgets for all the sign-in ways at once: browser, device code and pasted
    // connection code. The ui_ flags and the store's sign-in state decide in refresh() which of
    // them show.
    auto* column = vcol(this, 8);
    switchToggle_ = new DisclosureRow(DisclosureRow::Look{10, VaelGlassTokens::textSecondary, 11, QFont::Medium,
                                                          VaelGlassTokens::textSecondary, std::nullopt, 6});
    connect(switchToggle_, &QAbstractButton::clicked, this, [this] {
        ui_.showReconnectOptions = !ui_.showReconnectOptions;
        refresh();
    });
    column->addWidget(switchToggle_);

    controls_ = new QWidget;
    auto* cc = vcol(controls_, 8);
    auto* browserRow = new QWidget;
    auto* brr = hrow(browserRow, 6);
    browserSpinner_ = new MiniSpinner(11);
    browser_ = primaryButton(browserRow);
    browser_->setSymbol(VaelSymbol::safari);
    // The block keeps no progress of its own. The store starts the sign-in, and the waiting row
    // appears when refresh() finds isSigningIn() true.
    connect(browser_, &QAbstractButton::clicked, this, [this] { store_->startOneClickSignIn(); });
    brr->addWidget(browserSpinner_);
    brr->addWidget(browser_);
    brr->addStretch();
    cc->addWidget(browserRow);

    waiting_ = new QWidget;
    auto* wr = hrow(waiting_, 8);
    wr->addWidget(new MiniSpinner(14));
    waitingText_ = label(QString(), 11, QFont::Normal, VaelGlassTokens::textSecondary, true);
    wr->addWidget(waitingText_, 1);
    openBrowser_ = glassButton(waiting_);
    connect(openBrowser_, &QAbstractButton::clicked, this, [this] {
        // Read at the click, not remembered from the last refresh; with no address pending the
        // click does nothing.
        if (const auto& address = store_->pendingConnectURL()) openWebAddress(*address);
    });
    cancel_ = glassButton(waiting_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_->cancelPendingSignIn(); });
    wr->addWidget(openBrowser_);
    wr->addWidget(cancel_);
    cc->addWidget(waiting_);

    deviceRow_ = new QWidget;
    auto* dr = hrow(deviceRow_, 8);
    auto* codeBox = new Surface(vaelQColor(VaelGlassTokens::surface2), 8);
    auto* cbl = hrow(codeBox, 0);
    cbl->setContentsMargins(10, 5, 10, 5);
    userCode_ = label(QString(), 14, QFont::Bold, VaelGlassTokens::textPrimary, false, true);
    setLabelColor(userCode_, accent_);
    userCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cbl->addWidget(userCode_);
    dr->addWidget(codeBox);
    copy_ = glassButton(deviceRow_);
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // The code is taken from the store at the click. If the device sign-in is no longer
        // pending, the method returns before touching the clipboard, so its content survives.
        const auto& pending = store_->pendingDeviceSignIn();
        if (!pending) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(qs(pending->userCode));
        ui_.copiedCode = true;
        refresh();
    });
    openVerification_ = glassButton(deviceRow_);
    connect(openVerification_, &QAbstractButton::clicked, this, [this] {
        // Needs both a pending device sign-in and an address derived from it. refresh() hides the
        // button under the same conditions.
        if (const auto& pending = store_->pendingDeviceSignIn())
            if (auto address = deviceVerificationAddress(*pending)) openWebAddress(*address);
    });
    dr->addWidget(copy_);
    dr->addWidget(openVerification_);
    dr->addStretch();
    cc->addWidget(deviceRow_);

    otherToggle_ = new DisclosureRow(DisclosureRow::Look{9.5, VaelGlassTokens::textMuted, 11, QFont::Medium,
                                                         VaelGlassTokens::textSecondary, std::nullopt, 5});
    connect(otherToggle_, &QAbstractButton::clicked, this, [this] {
        ui_.showOtherOptions = !ui_.showOtherOptions;
        refresh();
    });
    cc->addWidget(otherToggle_);

    otherOptions_ = new QWidget;
    auto* oc = vcol(otherOptions_, 8);
    deviceCode_ = glassButton(nullptr);
    connect(deviceCode_, &QAbstractButton::clicked, this, [this] { store_->startDeviceSignIn(); });
    connectionCode_ = glassButton(nullptr);
    connectionCode_->setSymbol(VaelSymbol::tagFill);
    connect(connectionCode_, &QAbstractButton::clicked, this, [this] {
        ui_.showManualToken = !ui_.showManualToken;
        refresh();
    });
    oc->addWidget(flowRow(otherOptions_, 7, {deviceCode_, connectionCode_}));
    manualRow_ = new QWidget;
    auto* mr = hrow(manualRow_, 6);
    token_ = vaelGlassInputField(new QLineEdit, 8, 8, 6);
    token_->setEchoMode(QLineEdit::Password);
    token_->setObjectName("connectionCodeField");
    // Each edit runs refresh() so that the Save button follows the field. This can't loop, because
    // refresh() changes the field's placeholder but not its text.
    connect(token_, &QLineEdit::textChanged, this, [this] { refresh(); });
    saveToken_ = primaryButton(manualRow_);
    connect(saveToken_, &QAbstractButton::clicked, this, [this] { saveToken(); });
    mr->addWidget(token_, 1);
    mr->addWidget(saveToken_);
    oc->addWidget(manualRow_);
    cc->addWidget(otherOptions_);
    column->addWidget(controls_);

    // Registered last for the same reason as in the cap editor: refresh() uses every widget made
    // above.
    observation_ = std::make_unique<VaelStoreObservation>(store_, [this] { refresh(); });
    refresh();
}

void VaelCreditsAuthBlock::setLanguage(VaelLanguage language) {
    language_ = language;
    refresh();
}

// Works out the whole display from three facts: signed in, signing in, and a pending device code.
// For example, signed in with the options folded shows just the "Switch Account" row; signed out
// shows the controls without that row.
void VaelCreditsAuthBlock::refresh() {
    const VaelLanguage L = language_;
    const bool signedIn = store_->isSignedIn();
    const bool signingIn = store_->isSigningIn();
    const auto& device = store_->pendingDeviceSignIn();

    switchToggle_->setVisible(signedIn);
    switchToggle_->setTitle(tx("Switch Account", "Hesap Değiştir", L));
    switchToggle_->setExpanded(ui_.showReconnectOptions);
    controls_->setVisible(!signedIn || ui_.showReconnectOptions);

    browser_->setText(tx("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗", L));
    browser_->setEnabled(!signingIn);
    // Signing in without a device code means the browser way. Then the spinner stands in for the
    // button's symbol; with a device code the symbol stays, while the waiting row shows in both
    // cases.
    const bool browserBusy = signingIn && !device;
    browserSpinner_->setVisible(browserBusy);
    browser_->setSymbol(browserBusy ? std::nullopt : std::optional<VaelSymbol>(VaelSymbol::safari));

    waiting_->setVisible(signingIn);
    waitingText_->setText(device
                              ? tx("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…", L)
                              : tx("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…", L));
    openBrowser_->setText(tx("Open Browser ↗", "Tarayıcıda Aç ↗", L));
    // The device way has its own open button beside the code, so this one is limited to the
    // browser way, and to when its address is known.
    openBrowser_->setVisible(!device && store_->pendingConnectURL().has_value());
    cancel_->setText(tx("Cancel", "İptal", L));

    // A new code is a new thing to copy: the button reads "Copy" again.
    const std::optional<std::string> code = device ? std::optional<std::string>(device->userCode) : std::nullopt;
    // The comparison matters because refresh() runs on any store change and right after the copy
    // click itself. Resetting the flag without it would turn "Copied" back at once. Example:
    // copying code A keeps "Copied" through refreshes with A, and the arrival of code B brings
    // "Copy" back.
    if (code && code != shownDeviceCode_) ui_.copiedCode = false;
    // Not reset when the sign-in ends, so the last code shown remains the one a later code is
    // compared with.
    if (code) shownDeviceCode_ = code;
    deviceRow_->setVisible(device.has_value());
    if (device) userCode_->setText(qs(device->userCode));
    copy_->setText(ui_.copiedCode ? tx("Copied", "Kopyalandı", L) : tx("Copy", "Kopyala", L));
    openVerification_->setText(tx("Open ↗", "Aç ↗", L));
    openVerification_->setVisible(device && deviceVerificationAddress(*device).has_value());

    otherToggle_->setTitle(tx("Other sign-in options (Device Code, Connection Code)",
                              "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)", L));
    otherToggle_->setExpanded(ui_.showOtherOptions);
    otherOptions_->setVisible(ui_.showOtherOptions);
    deviceCode_->setText(tx("Device Code", "Cihaz Koduyla Bağlan", L));
    deviceCode_->setEnabled(!signingIn);
    connectionCode_->setText(tx("Connection Code", "Bağlantı Kodu Gir", L));
    connectionCode_->setButtonStyle(VaelGlassButtonStyle{ui_.showManualToken});
    manualRow_->setVisible(ui_.showManualToken);
    // The host name comes from the store's portal base, so the hint names the portal this store is
    // set up for.
    const std::string host = portalHostName(store_->portalBase());
    token_->setPlaceholderText(
        tx("Paste the connection code from " + host + " (zc_…)…", host + " bağlantı kodunu yapıştırın (zc_…)…", L));
    saveToken_->setText(tx("Save", "Kaydet", L));
    // Judged on the trimmed text: an entry of nothing but spaces leaves Save disabled.
    saveToken_->setEnabled(!vael::text::trimmed(token_->text().toStdString()).empty());
}

// Hands the field's text to the store as typed; trimming here serves only to enable the button. If
// saving fails the field and the open sections stay as they are, so the code need not be pasted
// again.
void VaelCreditsAuthBlock::saveToken() {
    const std::string pasted = token_->text().toStdString();
    QPointer<VaelCreditsAuthBlock> self(this);
    store_->saveManualToken(pasted, [self](bool saved) {
        if (!self || !saved) return;
        // Already triggers one refresh() through textChanged, while the flags still have their old
        // values. The explicit refresh() at the end is what applies the folded sections.
        self->token_->clear();
        self->ui_.showManualToken = false;
        self->ui_.showOtherOptions = false;
        self->ui_.showReconnectOptions = false;
        self->refresh();
    });
}

}  // namespace vael

namespace vael {

using namespace aiviews;
using feedbackui::Surface;
using feedbackui::SymbolView;

namespace {

// Does the same as tx() but needs a name of its own: unnamed namespaces inside vael are one
// namespace within this source file, so a second tx() with these parameters would be a
// redefinition.
QString wtx(std::string_view en, std::string_view tr, VaelLanguage language) {
    return qs(vaelViewText(en, tr, language));
}

VaelButton* walletButton(QWidget* parent, bool primary) {
    // Both branches are wrapped in VaelButtonStyle because the conditional operator needs a common
    // type, and the two styles are different types.
    VaelButtonStyle style =
        primary ? VaelButtonStyle(VaelPrimaryButtonStyle{}) : VaelButtonStyle(VaelGlassButtonStyle{});
    auto* b = new VaelButton(QString(), style, parent);
    b->setLabelFontOverride(std::pair<qreal, QFont::Weight>{11.5, primary ? QFont::DemiBold : QFont::Medium});
    return b;
}

// Made without a parent; it gets one when the caller adds it to a column.
QWidget* walletFlow(std::initializer_list<QWidget*> items) {
    auto* w = new QWidget;
    auto* flow = new VaelFlowLayout(7, 7, w);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QWidget* item : items) flow->addWidget(item);
    return w;
}

QWidget* walletDivider() {
    auto* line = new Surface(vaelQColor(VaelGlassTokens::borderSubtle), 0);
    line->setFixedHeight(1);
    return line;
}

}  // namespace

// ---- Wallet popover ----

VaelCreditsWalletPopover::VaelCreditsWalletPopover(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor,
                                                   std::optional<VaelLanguage> language, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(accentColor),
      override_(language),
      languageState_(guiExecutor()) {
    // Builds both halves of the wallet, one for an account and one for connecting, and refresh()
    // shows exactly one of them. Each half has its own sign-in block, since a widget can have only
    // one parent.
    setFixedWidth(kWidth);
    // As tall as what it shows, wherever a host places it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    // The background is drawn by paintEvent(), so no style sheet background is wanted.
    setAttribute(Qt::WA_StyledBackground, false);
    // The parameter named language hides the method, hence this->. The value serves the first
    // build; refresh() asks for the language again each time.
    const VaelLanguage L = this->language();
    auto* column = feedbackui::column(this, 12, 14);

    auto* header = new QWidget;
    auto* hr = feedbackui::row(header, 8);
    dot_ = new Dot(8, vaelQColor(VaelGlassTokens::textMuted));
    title_ = label(QString(), 13.5, QFont::Bold, VaelGlassTokens::textPrimary);
    refreshSpinner_ = new MiniSpinner(12);
    refreshIcon_ = new VaelButton(QString(), VaelGlassButtonStyle{}, header);
    refreshIcon_->setSymbol(VaelSymbol::arrowClockwise);
    connect(refreshIcon_, &QAbstractButton::clicked, this, [this] { store_->refresh(); });
    hr->addWidget(dot_);
    hr->addWidget(title_);
    hr->addStretch();
    hr->addWidget(refreshSpinner_);
    hr->addWidget(refreshIcon_);
    column->addWidget(header);

    accountItems_ = new QWidget;
    auto* ac = feedbackui::column(accountItems_, 12);
    auto* box = new Surface(vaelQColor(VaelGlassTokens::surface1), 10, vaelQColor(VaelGlassTokens::borderSubtle));
    auto* bc = feedbackui::column(box, 4, 10);
    auto* figures = new QWidget;
    auto* fr = feedbackui::row(figures, 8);
    balance_ = label(QString(), 22, QFont::Bold, VaelGlassTokens::textPrimary, false, true);
    balance_->setObjectName("walletBalance");
    dollars_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary, false, true);
    // Both figures sit on one baseline although their sizes, 22 and 11.5, differ.
    fr->addWidget(balance_, 0, Qt::AlignBaseline);
    fr->addWidget(dollars_, 0, Qt::AlignBaseline);
    fr->addStretch();
    bc->addWidget(figures);
    auto* second = new QWidget;
    auto* sr = feedbackui::row(second, 6);
    email_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary);
    // Ignoring the label's own width keeps a long address from demanding more room than the fixed
    // width of the wallet allows.
    email_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    held_ = label(QString(), 10.5, QFont::Normal, VaelGlassTokens::textMuted, false, true);
    sr->addWidget(email_, 1);
    sr->addWidget(held_);
    bc->addWidget(second);
    ac->addWidget(box);
    summary_ = new VaelAppBudgetSummaryBlock(store_->currentAppName(), store_->currentAppBudget(),
                                             store_->budgetWarnings(), L);
    ac->addWidget(summary_);
    ac->addWidget(walletDivider());
    editor_ = new VaelAppBudgetEditorBlock(store_, L);
    ac->addWidget(editor_);
    ac->addWidget(walletDivider());
    topUp_ = walletButton(accountItems_, true);
    manage_ = walletButton(accountItems_, false);
    refreshButton_ = walletButton(accountItems_, false);
    signOut_ = walletButton(accountItems_, false);
    // The language is read at the click, so the page opens in the language in use then, not the
    // one the wallet was built with.
    connect(topUp_, &QAbstractButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
    connect(manage_, &QAbstractButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
    connect(refreshButton_, &QAbstractButton::clicked, this, [this] { store_->refresh(); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { store_->signOut(); });
    ac->addWidget(walletFlow({topUp_, manage_, refreshButton_, signOut_}));
    // Inside the account half the user is signed in, so this block starts out as the "Switch
    // Account" row alone.
    signedInAuth_ = new VaelCreditsAuthBlock(store_, accent_, L);
    ac->addWidget(signedInAuth_);
    column->addWidget(accountItems_);

    connectItems_ = new QWidget;
    auto* cc = feedbackui::column(connectItems_, 12);
    invitation_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary, true);
    cc->addWidget(invitation_);
    connectAuth_ = new VaelCreditsAuthBlock(store_, accent_, L);
    cc->addWidget(connectAuth_);
    cc->addWidget(walletDivider());
    connectTopUp_ = walletButton(connectItems_, false);
    connectManage_ = walletButton(connectItems_, false);
    connect(connectTopUp_, &QAbstractButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
    connect(connectManage_, &QAbstractButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
    cc->addWidget(walletFlow({connectTopUp_, connectManage_}));
    column->addWidget(connectItems_);

    errorPanel_ = makeErrorPanel(errorText_, 11, 8, this);
    column->addWidget(errorPanel_);
    column->addStretch();

    // Language changes and store changes both end in refresh(). They are hooked up after the last
    // widget is made, for refresh() uses them all.
    languageState_.setOnLanguageRevision([this] { refresh(); });
    observation_ = std::make_unique<VaelStoreObservation>(store_, [this] { refresh(); });
    refresh();
}

// A language given by the host wins; without one the application's current language applies.
VaelLanguage VaelCreditsWalletPopover::language() const {
    (void)languageState_.languageRevision();
    return override_ ? *override_ : currentLanguage();
}

// Updates the wallet in place for the half that is showing. The hidden half keeps its old texts
// until it is shown again, which happens in this same method, so stale texts never appear.
void VaelCreditsWalletPopover::refresh() {
    const VaelLanguage L = language();
    dot_->setColor(vaelQColor(healthColor(store_->healthStatus())));
    title_->setText(wtx("Zantheron Credits", "Zantheron Kredisi", L));
    const bool refreshing = store_->isRefreshing();
    refreshIcon_->setEnabled(!refreshing);
    refreshIcon_->setVisible(!refreshing);
    refreshSpinner_->setVisible(refreshing);
    refreshIcon_->setToolTip(wtx("Refresh", "Yenile", L));

    const auto& profile = store_->profile();
    // Being signed in is not enough: until a profile is there, the connect half shows. This
    // condition is also what makes reading *profile below valid.
    const bool account = store_->isSignedIn() && profile.has_value();
    accountItems_->setVisible(account);
    connectItems_->setVisible(!account);
    if (account) {
        const VaelCreditFigures f = creditFigures(*profile);
        balance_->setText(qs(balanceText(*profile, L)));
        dollars_->setText(qs("≈ " + dollarsText(f.dollars)));
        // A missing address and an empty one are treated alike: the label is hidden. A long one is
        // cut in the middle to a width of 200, which keeps its beginning and its end readable.
        const bool hasEmail = profile->email && !profile->email->empty();
        email_->setVisible(hasEmail);
        if (hasEmail)
            email_->setText(QFontMetricsF(email_->font()).elidedText(qs(*profile->email), Qt::ElideMiddle, 200));
        // Held credits are mentioned only from one micro upwards, so an account without a hold
        // shows nothing here.
        held_->setVisible(profile->heldMicros >= 1);
        held_->setText(qs("· " + vaelViewText("Held", "Bloke", L) + ": " +
                          VaelCreditsUIFormatter::formatCredits(f.heldCredits, L)));
        // The summary has no observer of its own; this call is how new spending and warnings reach
        // it. The editor and the sign-in block do observe the store and need just the language.
        summary_->setInputs(store_->currentAppName(), store_->currentAppBudget(), store_->budgetWarnings(), L);
        editor_->setLanguage(L);
        topUp_->setText(wtx("Top Up ↗", "Kredi Yükle ↗", L));
        manage_->setText(wtx("Manage in Portal ↗", "Portalda Yönet ↗", L));
        refreshButton_->setText(wtx("Refresh", "Yenile", L));
        refreshButton_->setEnabled(!refreshing);
        signOut_->setText(wtx("Sign Out", "Çıkış", L));
        signedInAuth_->setLanguage(L);
    } else {
        const std::string host = portalHostName(store_->portalBase());
        invitation_->setText(wtx("Connect your " + host +
                                     " account once to share Zantheron AI credits and per-app spending limits across "
                                     "all Zantheron apps.",
                                 "Tek seferde " + host +
                                     " hesabınızı bağlayarak tüm Zantheron uygulamalarında ortak AI kredisi ve "
                                     "uygulama bazlı harcama limiti kullanın.",
                                 L));
        connectAuth_->setLanguage(L);
        connectTopUp_->setText(wtx("Top Up ↗", "Kredi Yükle ↗", L));
        connectManage_->setText(wtx("Manage in Portal ↗", "Portalda Yönet ↗", L));
    }
    const auto& error = store_->lastError();
    // An empty error text counts as no error and keeps the panel hidden.
    errorPanel_->setVisible(error && !error->empty());
    if (error) errorText_->setText(qs(*error));
    // Has to be last, since the visibility changes and texts above decide how tall the wallet is.
    adjustSize();
}

void VaelCreditsWalletPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Adding 0.5 rounds the opacity to the nearest step: 0.97 * 255 is 247.35, plus 0.5 gives
    // 247.85, and int() makes it 247.
    p.fillRect(rect(), QColor(18, 21, 40, int(0.97 * 255 + 0.5)));
}

// Each time the wallet appears it asks for newer figures, but leaves the decision to the store,
// which refreshes only if its data is stale.
void VaelCreditsWalletPopover::showEvent(QShowEvent*) { store_->refreshIfStale(300); }

// ---- Header pill ----

VaelCreditsHeaderPill::VaelCreditsHeaderPill(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor,
                                             std::optional<VaelLanguage> language, QWidget* parent)
    : QAbstractButton(parent),
      store_(std::move(store)),
      accent_(accentColor),
      override_(language),
      languageState_(guiExecutor()) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The click signal also covers keyboard activation, so both ways pass through togglePopover().
    connect(this, &QAbstractButton::clicked, this, [this] { togglePopover(); });
    languageState_.setOnLanguageRevision([this] { refresh(); });
    observation_ = std::make_unique<VaelStoreObservation>(store_, [this] { refresh(); });
    refresh();
}

// Defined here because the unique_ptr in panel_ needs the complete VaelFloatingPanelController
// type to delete it, and this source file includes that type's header.
VaelCreditsHeaderPill::~VaelCreditsHeaderPill() = default;

VaelLanguage VaelCreditsHeaderPill::language() const {
    (void)languageState_.languageRevision();
    return override_ ? *override_ : currentLanguage();
}

// The one source of the pill's text: painting, measuring and the accessible name all call it, so
// they agree.
QString VaelCreditsHeaderPill::label() const {
    return qs(pillLabel(store_->isSignedIn(), store_->profile(), language()));
}

bool VaelCreditsHeaderPill::showsAlert() const {
    return pillShowsAlert(store_->isSignedIn(), store_->profile(), store_->budgetWarnings(), store_->healthStatus());
}

QFont VaelCreditsHeaderPill::labelFont() const { return feedbackui::sizedFont(this, 11.5, QFont::DemiBold, true); }

// Adds up the same steps paintEvent() draws: margin 9, dot 7, gap 5, text, margin 9. A text 60
// wide gives 90; an alert adds a gap of 5 and an icon of 10, making 105. Change the two methods
// together, or the content will be cut off or sit off centre.
QSize VaelCreditsHeaderPill::sizeHint() const {
    const QFontMetricsF m(labelFont());
    qreal w = 9 + 7 + 5 + m.horizontalAdvance(label()) + 9;
    if (showsAlert()) w += 5 + 10;
    return QSizeF(std::ceil(w), std::ceil(m.height() + 9)).toSize();
}

// A store change can alter both the width and the look. updateGeometry() makes the layout ask for
// sizeHint() again, and update() repaints even when the size stays the same, as when only the
// health colour changed.
void VaelCreditsHeaderPill::refresh() {
    const VaelLanguage L = language();
    setToolTip(qs(pillTooltip(store_->isSignedIn(), store_->profile(), store_->budgetWarnings(),
                              portalHostName(store_->portalBase()), L)));
    setAccessibleName(label());
    updateGeometry();
    update();
}

void VaelCreditsHeaderPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const VaelCreditsHealthStatus health = store_->healthStatus();
    p.fillPath(vaelContinuousCapsule(r), vaelQColor(VaelGlassTokens::surface2));
    // The outline is drawn half a pixel inside the edge, so a pen of width 1 falls wholly within
    // the widget instead of being clipped to half.
    p.strokePath(vaelContinuousCapsule(r.adjusted(0.5, 0.5, -0.5, -0.5)), QPen(vaelQColor(pillBorderColor(health)), 1));
    // x moves from left to right past each drawn part. With a text 60 wide, the dot starts at 9,
    // the text at 21 and the alert icon at 86, ending at 96 and leaving the right margin of 9.
    qreal x = 9;
    p.setPen(Qt::NoPen);
    p.setBrush(vaelQColor(healthColor(health)));
    p.drawEllipse(QRectF(x, (r.height() - 7) / 2, 7, 7));
    x += 7 + 5;
    p.setFont(labelFont());
    p.setPen(vaelQColor(VaelGlassTokens::textPrimary));
    const QString text = label();
    const qreal textWidth = QFontMetricsF(labelFont()).horizontalAdvance(text);
    // The extra 1 gives the fractional text width some room, so the last letter isn't clipped.
    p.drawText(QRectF(x, 0, textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += textWidth + 5;
    if (showsAlert()) {
        // Any alert that is not of critical health, a budget warning for instance, is drawn in the
        // warning colour.
        const VaelColor c =
            health == VaelCreditsHealthStatus::critical ? VaelGlassTokens::danger : VaelGlassTokens::warning;
        vaelPaintSymbol(p, VaelSymbol::exclamationmarkTriangleFill, QRectF(x, (r.height() - 10) / 2, 10, 10),
                        vaelQColor(c));
    }
}

void VaelCreditsHeaderPill::showEvent(QShowEvent*) { store_->refreshIfStale(300); }

// Opens the wallet, or closes it if it is open. Closing merely hides the panel; popoverPresented_
// is set back by the dismissal callback, so a click and a dismissal by the panel itself take the
// same path.
void VaelCreditsHeaderPill::togglePopover() {
    if (popoverPresented_) {
        if (panel_) panel_->hide();
        return;
    }
    // A click on the pill while the wallet is open first takes the focus from the wallet, which
    // closes it; that click closes, it does not open again.
    if (lastDismissal_.isValid() && lastDismissal_.elapsed() < 300) return;
    // The wallet's height follows what it shows; the panel is made to measure on every opening.
    auto* wallet = new VaelCreditsWalletPopover(store_, accent_, language());
    wallet->adjustSize();
    // Never lower than 120: a wallet asking for 90 gets 120, one asking for 400 gets 400. The same
    // minimum is applied in eventFilter(), and the two must match or the panel would jump at its
    // first layout change.
    const QSize size(VaelCreditsWalletPopover::kWidth, std::max(wallet->sizeHint().height(), 120));
    QPointer<VaelCreditsHeaderPill> self(this);
    // The callback is the place where the open state ends: it clears the flag and the wallet
    // pointer and starts the timer that keeps the same click from opening the wallet again.
    panel_ = std::make_unique<VaelFloatingPanelController>(size, true, [self] {
        if (!self) return;
        self->popoverPresented_ = false;
        self->popover_.clear();
        self->lastDismissal_.start();
    });
    const QPoint below = mapToGlobal(QPoint(0, height() + 6));
    // Flag and pointer are set before show(), so a dismissal arriving during show() has the last
    // word and isn't overwritten.
    popoverPresented_ = true;
    popover_ = wallet;
    panel_->show(false, QRect(below.x(), below.y(), size.width(), size.height()), [wallet] { return wallet; });
    // Lets eventFilter() see the wallet's layout requests from here on.
    wallet->installEventFilter(this);
}

// Only watches: the event goes on to the base class, so the wallet still handles its own layout
// request.
bool VaelCreditsHeaderPill::eventFilter(QObject* watched, QEvent* event) {
    // The wallet grows and shrinks with what it shows (the cap editor opening, an error); its panel
    // follows, keeping its top edge under the pill.
    if (watched == popover_ && event->type() == QEvent::LayoutRequest && panel_ && panel_->panel()) {
        QPointer<VaelCreditsHeaderPill> self(this);
        // An event filter runs before the wallet handles the event, so measuring and resizing wait
        // for a later turn of the event loop. With this as the context, the queued call is dropped
        // if the pill is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [self] {
                // Everything is checked again, because the wallet may have been closed between the
                // layout request and this call.
                if (!self || !self->popover_ || !self->panel_ || !self->panel_->panel()) return;
                const int height = std::max(self->popover_->sizeHint().height(), 120);
                QWidget* window = self->panel_->panel();
                // Resizes only on a real difference, since a change of size can itself lead to
                // further layout work. Setting the size leaves the window's position alone, which
                // is what holds the top edge in place.
                if (window->height() != height) window->setFixedSize(VaelCreditsWalletPopover::kWidth, height);
            },
            Qt::QueuedConnection);
    }
    return QAbstractButton::eventFilter(watched, event);
}

}  // namespace vael

/*
 * Builds a settings card of five sections for choosing an AI model and provider, and keeps it in
 * step with the credits store, the catalog store and the host's configuration. The widgets are
 * made once with mostly empty texts; the refresh methods then fill in texts, colours and
 * visibility from the current state, so store notices, language changes and clicks all end in a
 * refresh. The configuration stays with the host: it is read through host_.config() and changed
 * through writeConfig, after which the sections read it again. Catalog rows are cached in rows_,
 * and rowBuilds_ counts their rebuilds so that the signatures guarding the tiles and the model
 * list notice new rows. Open or closed sections, the search text and key feedback live in
 * uiState_, which handlers change before they refresh.
 */
#include "VaelKitUI/AIAndCredits/VaelAIUnifiedSettingsCard.hpp"

#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"
#include "VaelKit/AIAndCreditsViews/VaelCreditsViewRules.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKitUI/Feedback/FeedbackViewParts.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Glass/VaelGlassCard.hpp"
#include "VaelKitUI/Glass/VaelGlassInputField.hpp"
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace vael {

using namespace aiviews;
using feedbackui::Surface;
using feedbackui::SymbolView;

namespace {

QHBoxLayout* hrow(QWidget* owner, int spacing) { return feedbackui::row(owner, spacing); }
QVBoxLayout* vcol(QWidget* owner, int spacing, int inset = 0) { return feedbackui::column(owner, spacing, inset); }

// The button starts without a text; the refresh methods set it, so that it follows the language.
// `active` matters only for the glass style and is ignored when `primary` is set.
VaelButton* button(bool primary, bool active = false) {
    VaelButtonStyle style =
        primary ? VaelButtonStyle(VaelPrimaryButtonStyle{}) : VaelButtonStyle(VaelGlassButtonStyle{active});
    auto* b = new VaelButton(QString(), style);
    b->setLabelFontOverride(std::pair<qreal, QFont::Weight>{11.5, primary ? QFont::DemiBold : QFont::Medium});
    return b;
}

// The accent is passed in because it belongs to the card, while the other tints come from the
// shared tokens.
QColor tintColor(VaelChipTint tint, const QColor& accent) {
    switch (tint) {
        case VaelChipTint::success: return vaelQColor(VaelGlassTokens::success);
        case VaelChipTint::warning: return vaelQColor(VaelGlassTokens::warning);
        case VaelChipTint::danger: return vaelQColor(VaelGlassTokens::danger);
        case VaelChipTint::textSecondary: return vaelQColor(VaelGlassTokens::textSecondary);
        case VaelChipTint::accent: return accent;
    }
    // Reached when the value matches none of the cases above; the accent then serves as the
    // fallback.
    return accent;
}

// Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 faded by
// 0.16 ends at 0.08, an opaque one at 0.16. The argument is a copy, so the caller's colour stays
// as it was.
QColor faded(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

Chip* smallChip(const QString& text, const QColor& tint) {
    return new Chip(text, 10, QFont::Medium, tint, faded(tint, 0.14), 6, 2);
}

// QLineEdit::setText moves the cursor to the end and drops the undo history even when the text is
// equal, hence the comparison. A write raises textChanged but not textEdited, so the key, endpoint
// and model fields, which listen to textEdited, do not treat a refresh as typing.
void setTextKeepingEdits(QLineEdit* field, const QString& text) {
    // A field being typed into keeps its cursor; only a different value is written.
    if (field->text() != text) field->setText(text);
}

// Makes the card of a foldable section and hands back its header, body and body column through the
// references. It connects nothing and leaves the body visible: the caller must toggle its own flag
// on a header click, and the section's refresh method shows or hides the body.
QWidget* disclosure(DisclosureRow*& header, QWidget*& body, int bodySpacing, QVBoxLayout*& bodyColumn) {
    auto* content = new QWidget;
    auto* column = vcol(content, 0);
    header = new DisclosureRow(DisclosureRow::Look{10.5, VaelGlassTokens::textSecondary, 12, QFont::DemiBold,
                                                   VaelGlassTokens::textSecondary, VaelGlassTokens::textPrimary, 7});
    column->addWidget(header);
    body = new QWidget;
    bodyColumn = vcol(body, bodySpacing);
    // The gap under the header is a margin inside the body, not spacing in the outer column, so it
    // disappears together with the body when the section is closed.
    bodyColumn->setContentsMargins(0, 12, 0, 0);
    column->addWidget(body);
    return new VaelGlassCard(12, 14, content);
}

std::string providerDefaultModelPlaceholder(VaelAIProvider provider) { return std::string(defaultModel(provider)); }

}  // namespace

// Both stores must be non-null, because the section builders, the refresh methods and the
// destructor use them without a check. The host needs a working config function for the same
// reason; its other callbacks are tested before use.
VaelAIUnifiedSettingsCard::VaelAIUnifiedSettingsCard(Host host, QColor accentColor,
                                                     std::optional<VaelLanguage> language,
                                                     std::shared_ptr<VaelCreditsAccountStore> creditsStore,
                                                     std::shared_ptr<VaelAIModelCatalogStore> catalogStore,
                                                     QWidget* parent)
    : QWidget(parent),
      host_(std::move(host)),
      accent_(accentColor),
      override_(language),
      credits_(std::move(creditsStore)),
      catalog_(std::move(catalogStore)),
      uiState_(guiExecutor()) {
    // rows_ has to be filled before the refresh at the end of the constructor, since refreshAll
    // uses the rows as they stand and does not build them.
    updateRows();
    auto* column = vcol(this, 12);
    column->addWidget(buildCreditsSection());
    column->addWidget(buildQuickPicksSection());
    column->addWidget(buildAllModelsSection());
    column->addWidget(buildOwnKeySection());
    column->addWidget(buildAdvancedSection());
    // Room the host gives beyond what the sections need stays below them.
    column->addStretch(1);

    // The callbacks are registered after the sections are built because they write to those
    // widgets. Rows carry texts in one language, so they are rebuilt before anything is drawn from
    // them.
    uiState_.setOnLanguageRevision([this] {
        updateRows();
        refreshAll();
    });
    // The own-key section is refreshed too: its status line depends on being signed in, and the
    // subtitle of its first tile is taken from the portal address in the credits store.
    creditsObservation_ = std::make_unique<VaelStoreObservation>(credits_, [this] {
        refreshCredits();
        refreshOwnKey();
    });
    // A catalog notice need not mean new rows. The model list is gone through again only if
    // updateRows rebuilt them, while the advanced section is refreshed in either case because it
    // shows the syncing state, which is not part of the rows.
    catalogObserver_ = catalog_->addObserver([this] {
        const bool changed = updateRows();
        refreshQuickPicks();
        refreshAllModels(changed);
        refreshOwnKey();
        refreshAdvanced();
    });
    refreshAll();
}

// The observer's callback captures this card, and the shared catalog store can outlive it, so the
// callback has to be removed here by its id.
VaelAIUnifiedSettingsCard::~VaelAIUnifiedSettingsCard() { catalog_->removeObserver(catalogObserver_); }

// While an override is set it wins over currentLanguage(), so such a card keeps its language when
// the current one changes.
VaelLanguage VaelAIUnifiedSettingsCard::language() const {
    (void)uiState_.languageRevision();
    return override_ ? *override_ : currentLanguage();
}

// The language is chosen at the moment of the call. A widget therefore shows a new language only
// after a refresh has set its text again.
QString VaelAIUnifiedSettingsCard::t(std::string_view en, std::string_view tr) const {
    return qs(vaelViewText(en, tr, language()));
}

// Rebuilds rows_ only if the catalog document, the discovered local models or the language differ
// from those of the last build, and returns whether it did. The first call always builds, as
// rowsDocument_ is still empty. A rebuild replaces the vector, so pointers into rows_ must not be
// kept across this call.
bool VaelAIUnifiedSettingsCard::updateRows() {
    const VaelLanguage L = language();
    if (rowsDocument_ && *rowsDocument_ == catalog_->document() &&
        rowsDiscovered_ == catalog_->discoveredLocalModels() && rowsLanguage_ == L)
        return false;
    rowsDocument_ = catalog_->document();
    rowsDiscovered_ = catalog_->discoveredLocalModels();
    rowsLanguage_ = L;
    rows_ = VaelUnifiedCatalogBuilder::buildRows(*rowsDocument_, rowsDiscovered_, L);
    // The count goes into the signatures of the tiles and the list and into the key of each model
    // row. A model whose name changed while its id stayed the same is thus still redrawn: its key
    // goes from "language|1|id" to "language|2|id".
    ++rowBuilds_;
    return true;
}

// Redraws what depends on the configuration. The credits section reads none of it, and the catalog
// rows are built without it, so neither is touched. The list is asked to rebuild because the
// selected row may have moved; its signature check then decides whether there is work to do.
void VaelAIUnifiedSettingsCard::configurationChanged() {
    refreshQuickPicks();
    refreshAllModels(true);
    refreshOwnKey();
    refreshAdvanced();
}

// The save and clear handlers report their result but leave this flag alone. The saved mark, the
// placeholder and the Clear button follow the value given here.
void VaelAIUnifiedSettingsCard::setHasSavedAPIKey(bool saved) {
    host_.hasSavedAPIKey = saved;
    refreshOwnKey();
}

// The refreshes that follow read host_.config() again, so setConfig has to take effect before it
// returns. Without a setConfig callback the configuration stays as it was, and the refreshes put
// the old values back into the advanced fields if that section is open.
void VaelAIUnifiedSettingsCard::writeConfig(const VaelAIConfig& config) {
    if (host_.setConfig) host_.setConfig(config);
    configurationChanged();
}

// The new configuration is worked out from the row before writeConfig runs, so the row is no
// longer used once the refreshes start replacing the stored rows.
void VaelAIUnifiedSettingsCard::choose(const VaelUnifiedModelRowItem& row) {
    writeConfig(applyModelSelection(row, host_.config(), catalog_->document()));
}

void VaelAIUnifiedSettingsCard::showEvent(QShowEvent*) {
    QPointer<VaelAIUnifiedSettingsCard> self(this);
    std::shared_ptr<VaelAIModelCatalogStore> catalog = catalog_;
    // The follow-up captures the catalog pointer and not the card, so it stays valid even if the
    // card has been destroyed by the time it runs.
    credits_->refreshIfStale(300, [catalog] { catalog->refresh(false, true); });
}

// Works from rows_ as it stands, so updateRows must come first when the document, the local models
// or the language may have changed.
void VaelAIUnifiedSettingsCard::refreshAll() {
    refreshCredits();
    refreshQuickPicks();
    refreshAllModels(true);
    refreshOwnKey();
    refreshAdvanced();
}

// ---- 1. Credits and budget ----

QWidget* VaelAIUnifiedSettingsCard::buildCreditsSection() {
    // The account items and the connect items are both built up front, and refreshCredits shows
    // one of the two. The error panel belongs to neither, so a message can appear in both states.
    auto* content = new QWidget;
    auto* column = vcol(content, 12);

    auto* header = new QWidget;
    auto* hr = hrow(header, 8);
    creditsDot_ = new Dot(9, vaelQColor(VaelGlassTokens::textMuted));
    creditsTitle_ = label(QString(), 13.5, QFont::Bold, VaelGlassTokens::textPrimary);
    creditsSpinner_ = new MiniSpinner(12);
    creditsRefresh_ = button(false);
    creditsRefresh_->setSymbol(VaelSymbol::arrowClockwise);
    connect(creditsRefresh_, &QAbstractButton::clicked, this, [this] { credits_->refresh(); });
    notConnected_ = new Chip(QString(), 11, QFont::Medium, vaelQColor(VaelGlassTokens::textSecondary),
                             vaelQColor(VaelGlassTokens::surface2), 9, 3);
    hr->addWidget(creditsDot_);
    hr->addWidget(creditsTitle_);
    hr->addStretch();
    hr->addWidget(creditsSpinner_);
    hr->addWidget(creditsRefresh_);
    hr->addWidget(notConnected_);
    column->addWidget(header);

    accountItems_ = new QWidget;
    auto* ac = vcol(accountItems_, 12);
    auto* balanceRow = new QWidget;
    auto* br = hrow(balanceRow, 12);
    auto* figures = new QWidget;
    auto* fc = vcol(figures, 3);
    auto* amounts = new QWidget;
    auto* ar = hrow(amounts, 8);
    balance_ = label(QString(), 21, QFont::Bold, VaelGlassTokens::textPrimary, false, true);
    balance_->setObjectName("cardBalance");
    dollars_ = label(QString(), 12, QFont::Normal, VaelGlassTokens::textSecondary, false, true);
    // Baseline alignment sets the 21 point balance and the 12 point dollar figure on one line of
    // text despite their different heights.
    ar->addWidget(balance_, 0, Qt::AlignBaseline);
    ar->addWidget(dollars_, 0, Qt::AlignBaseline);
    fc->addWidget(amounts);
    email_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary);
    fc->addWidget(email_);
    br->addWidget(figures);
    br->addStretch();
    auto* buttons = new QWidget;
    auto* flow = new VaelFlowLayout(6, 6, buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    topUp_ = button(true);
    spending_ = button(false);
    signOut_ = button(false);
    // The language is read at the click, not when the section is built, so the page is opened with
    // the one in use at that moment. The spending button does the same.
    connect(topUp_, &QAbstractButton::clicked, this, [this] { credits_->openTopUpPage(language()); });
    connect(spending_, &QAbstractButton::clicked, this, [this] { credits_->openBudgetsPage(language()); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { credits_->signOut(); });
    for (QWidget* b :
         {static_cast<QWidget*>(topUp_), static_cast<QWidget*>(spending_), static_cast<QWidget*>(signOut_)})
        flow->addWidget(b);
    br->addWidget(buttons);
    ac->addWidget(balanceRow);
    summaryBox_ = new QWidget;
    auto* sc = vcol(summaryBox_, 12);
    auto* line = new Surface(vaelQColor(VaelGlassTokens::borderSubtle), 0);
    line->setFixedHeight(1);
    sc->addWidget(line);
    summary_ = new VaelAppBudgetSummaryBlock(credits_->currentAppName(), credits_->currentAppBudget(),
                                             credits_->budgetWarnings(), language());
    sc->addWidget(summary_);
    ac->addWidget(summaryBox_);
    budgetToggle_ = new DisclosureRow(DisclosureRow::Look{9.5, VaelGlassTokens::textMuted, 11.5, QFont::Medium,
                                                          VaelGlassTokens::textSecondary, std::nullopt, 5});
    connect(budgetToggle_, &QAbstractButton::clicked, this, [this] {
        // The flag in uiState_ is what counts; refreshCredits derives both the direction of the
        // chevron and the visibility of the editor from it. Changing either widget alone would be
        // undone by the next refresh.
        uiState_.showBudgetEditor = !uiState_.showBudgetEditor;
        refreshCredits();
    });
    ac->addWidget(budgetToggle_);
    editor_ = new VaelAppBudgetEditorBlock(credits_, language());
    ac->addWidget(editor_);
    column->addWidget(accountItems_);

    connectItems_ = new QWidget;
    auto* cc = vcol(connectItems_, 12);
    pitch_ = label(QString(), 12, QFont::Normal, VaelGlassTokens::textSecondary, true);
    cc->addWidget(pitch_);
    auth_ = new VaelCreditsAuthBlock(credits_, accent_, language());
    cc->addWidget(auth_);
    column->addWidget(connectItems_);

    errorPanel_ = new Surface(withOpacity(VaelGlassTokens::danger, 0.16), 8);
    auto* er = hrow(errorPanel_, 6);
    er->setContentsMargins(9, 9, 9, 9);
    er->addWidget(new SymbolView(VaelSymbol::exclamationmarkTriangleFill, 11, vaelQColor(VaelGlassTokens::warning)), 0,
                  Qt::AlignTop);
    errorText_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textPrimary, true);
    er->addWidget(errorText_, 1);
    column->addWidget(errorPanel_);
    return new VaelGlassCard(16, 14, content);
}

// Recomputes the whole section from the credits store on each call, so it does not matter what the
// store's notice was about. Texts inside the hidden alternative are left as they are and set when
// it is next shown.
void VaelAIUnifiedSettingsCard::refreshCredits() {
    const VaelLanguage L = language();
    const bool signedIn = credits_->isSignedIn();
    const auto& profile = credits_->profile();
    creditsDot_->setColor(vaelQColor(healthColor(credits_->healthStatus())));
    creditsTitle_->setText(t("1. Zantheron Account (Easiest Way)", "1. Zantheron Hesabı (En Kolay Yol)"));
    const bool refreshing = credits_->isRefreshing();
    creditsRefresh_->setText(t("Refresh", "Yenile"));
    // The three header items exclude each other: signed out shows only the "Not connected" chip,
    // signed in and idle only the Refresh button, signed in and refreshing only the spinner.
    creditsRefresh_->setVisible(signedIn && !refreshing);
    creditsSpinner_->setVisible(signedIn && refreshing);
    notConnected_->setText(t("Not connected", "Bağlı değil"));
    notConnected_->setVisible(!signedIn);

    // Being signed in is not enough, since the figures below dereference the profile. Signed in
    // without a profile still shows the connect items, while the header already has the Refresh
    // button or the spinner.
    const bool account = signedIn && profile.has_value();
    accountItems_->setVisible(account);
    connectItems_->setVisible(!account);
    if (account) {
        balance_->setText(qs(balanceText(*profile, L)));
        dollars_->setText(qs("≈ " + dollarsText(creditFigures(*profile).dollars)));
        // An absent and an empty address are treated alike: the label is hidden and its old text
        // stays in it unseen.
        const bool hasEmail = profile->email && !profile->email->empty();
        email_->setVisible(hasEmail);
        if (hasEmail) email_->setText(qs(*profile->email));
        topUp_->setText(t("Top Up ↗", "Kredi Yükle ↗"));
        spending_->setText(t("Spending ↗", "Harcama Özeti ↗"));
        signOut_->setText(t("Sign Out", "Çıkış"));
        const auto budget = credits_->currentAppBudget();
        const auto warnings = credits_->budgetWarnings();
        // The separator line is inside this box, so it goes away with the summary when there is
        // neither a budget nor a warning. A warning alone is enough to show the box.
        summaryBox_->setVisible(budget || !warnings.empty());
        summary_->setInputs(credits_->currentAppName(), budget, warnings, L);
        budgetToggle_->setTitle(t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı"));
        budgetToggle_->setExpanded(uiState_.showBudgetEditor);
        editor_->setLanguage(L);
        editor_->setVisible(uiState_.showBudgetEditor);
    } else {
        pitch_->setText(
            t("Use all AI models right away with one account — no API keys or technical setup needed.",
              "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın."));
        auth_->setLanguage(L);
    }
    const auto& error = credits_->lastError();
    // An empty message counts as no error. The whole panel is hidden then, icon included.
    errorPanel_->setVisible(error && !error->empty());
    if (error) errorText_->setText(qs(*error));
}

// ---- 2. Quick picks ----

QWidget* VaelAIUnifiedSettingsCard::buildQuickPicksSection() {
    auto* content = new QWidget;
    auto* column = vcol(content, 11);
    auto* header = new QWidget;
    auto* hr = hrow(header, 8);
    auto* titles = new QWidget;
    auto* tc = vcol(titles, 2);
    picksTitle_ = label(QString(), 13.5, QFont::Bold, VaelGlassTokens::textPrimary);
    picksSubtitle_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary, true);
    tc->addWidget(picksTitle_);
    tc->addWidget(picksSubtitle_);
    hr->addWidget(titles, 1, Qt::AlignTop);
    hr->addSpacing(6);
    activePill_ = label(QString(), 11, QFont::DemiBold, VaelGlassTokens::textPrimary);
    // The style sheet below selects the label by this name, so the two must stay the same.
    // Selecting by name keeps the background and border off other labels.
    activePill_->setObjectName("activeModelPill");
    setLabelColor(activePill_, accent_);
    activePill_->setContentsMargins(9, 4, 9, 4);
    // Each arg call fills every occurrence of the lowest marker still left, so %1 to %3 supply
    // red, green and blue to both colours. %4 then gives the fill an alpha of 0.14 and %5 gives
    // the border 0.35.
    activePill_->setStyleSheet(
        QStringLiteral("QLabel#activeModelPill { background: rgba(%1,%2,%3,%4); border: 1px solid "
                       "rgba(%1,%2,%3,%5); border-radius: 10px; }")
            .arg(accent_.red())
            .arg(accent_.green())
            .arg(accent_.blue())
            .arg(0.14)
            .arg(0.35));
    hr->addWidget(activePill_, 0, Qt::AlignTop);
    column->addWidget(header);
    picksHolder_ = new QWidget;
    picksGrid_ = new QGridLayout(picksHolder_);
    picksGrid_->setContentsMargins(0, 0, 0, 0);
    picksGrid_->setHorizontalSpacing(8);
    picksGrid_->setVerticalSpacing(8);
    // Equal stretch in both columns divides the width evenly, so a long text does not make one
    // tile wider than its neighbour.
    picksGrid_->setColumnStretch(0, 1);
    picksGrid_->setColumnStretch(1, 1);
    // pickTiles_ can be created only now because its placement needs the grid. The second argument
    // tells it which widget of a PickTile goes into the layout; the tiles themselves come with the
    // first refreshQuickPicks.
    pickTiles_.emplace(VaelRowPlacement(picksGrid_, 2), [](const PickTile& tile) -> QWidget* { return tile.tile; });
    column->addWidget(picksHolder_);
    return new VaelGlassCard(16, 14, content);
}

// The heading, subtitle and active-model pill are set on each call, while the tiles are gone
// through only when their signature changes. This section cannot be folded, so it has no early
// return for a closed state.
void VaelAIUnifiedSettingsCard::refreshQuickPicks() {
    const VaelLanguage L = language();
    const VaelAIConfig config = host_.config();
    picksTitle_->setText(t("2. Quick Model Selection", "2. Hızlı Model Seçimi"));
    picksSubtitle_->setText(t("Not sure which to pick? Auto selects the best model for each task.",
                              "Emin değilseniz Otomatik seçeneği sizin için en uygun modeli seçer."));
    activePill_->setText(t("Active", "Aktif") + QStringLiteral(": ") + qs(activeModelName(rows_, config)));

    // The tiles are made again only when what they show changed.
    const std::string signature = std::string(code(L)) + "|" + std::string(rawValue(config.provider)) + "|" +
                                  config.endpointURL + "|" + config.model + "|" + std::to_string(rowBuilds_);
    // The language decides the texts, the provider, endpoint and model decide which tile is
    // selected, and rowBuilds_ stands for the rows behind the picks. Anything else a tile comes to
    // depend on must join the signature, or a change of it would not be drawn.
    if (signature == picksSignature_) return;
    picksSignature_ = signature;
    // Tiles are keyed by the pick alone, so a pick keeps its key when another model comes to stand
    // behind it. What can vary between refreshes therefore belongs in the last function, which
    // fills the tile; the one before it makes the widgets and leaves their texts empty.
    pickTiles_->show(
        quickPicks(rows_), [](const VaelQuickPickChoice& choice) { return choice.pick; },
        [this](const VaelQuickPickChoice& choice) {
            const VaelQuickPick pick = choice.pick;
            PickTile tile{};
            tile.tile = new SurfaceButton(11);
            tile.tile->setObjectName(QStringLiteral("quickPick%1").arg(int(pick)));
            tile.tile->setMinimumHeight(84);
            tile.tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            auto* tcol = vcol(tile.tile, 5, 11);
            auto* top = new QWidget;
            auto* tr = hrow(top, 6);
            tile.title = label(QString(), 12.5, QFont::DemiBold, VaelGlassTokens::textPrimary);
            tr->addWidget(tile.title);
            tr->addStretch();
            tile.badge = new Chip(QString(), 10, QFont::DemiBold, Qt::white, Qt::transparent, 6.5, 2);
            tile.badge->setObjectName("badge");
            tr->addWidget(tile.badge);
            tcol->addWidget(top);
            tile.description = label(QString(), 11, QFont::Normal, VaelGlassTokens::textSecondary, true);
            tcol->addWidget(tile.description);
            tcol->addStretch();
            tile.name = label(QString(), 10.5, QFont::Medium, VaelGlassTokens::textMuted);
            tile.name->setObjectName("pickedName");
            tcol->addWidget(tile.name);
            // The tile takes every click on it.
            for (QWidget* w : tile.tile->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The handler captures the pick and not the row, and looks up the current row when
            // clicked. It passes a copy because choosing leads to a refresh that overwrites the
            // entries of pickRows_.
            connect(tile.tile, &QAbstractButton::clicked, this, [this, pick] {
                if (const auto row = pickRows_.find(pick); row != pickRows_.end())
                    choose(VaelUnifiedModelRowItem(row->second));
            });
            return tile;
        },
        [&](PickTile& tile, const VaelQuickPickChoice& choice) {
            const VaelUnifiedModelRowItem& row = *choice.row;
            // Has to be done on each update: the click handler takes its row from this map and
            // would otherwise select the model that stood behind the pick earlier.
            pickRows_.insert_or_assign(choice.pick, row);
            const bool selected = isRowSelected(row, config);
            const VaelQuickPickTexts texts = quickPickTexts(choice.pick, row.isInstalledLocally, L);
            QColor badgeTint;
            switch (choice.pick) {
                case VaelQuickPick::automatic:
                case VaelQuickPick::freeLocal: badgeTint = vaelQColor(VaelGlassTokens::success); break;
                case VaelQuickPick::fastEconomical: badgeTint = vaelQColor(VaelGlassTokens::accentCyan); break;
                case VaelQuickPick::mostCapable: badgeTint = accent_; break;
            }
            tile.tile->setLook(selected ? faded(accent_, 0.16) : vaelQColor(VaelGlassTokens::surface1),
                               selected ? faded(accent_, 0.8) : vaelQColor(VaelGlassTokens::borderSubtle));
            tile.title->setText(qs(texts.title));
            // The selected tile gives up the badge text and tint of its pick for the success
            // colour and a tick; the other tiles keep their own.
            const QColor chipColor = selected ? vaelQColor(VaelGlassTokens::success) : badgeTint;
            tile.badge->setText(selected ? QStringLiteral("✓ ") + t("Selected", "Seçili") : qs(texts.badge));
            tile.badge->setColors(chipColor, faded(chipColor, 0.15));
            tile.description->setText(qs(texts.description));
            tile.name->setText(qs(row.displayName));
        });
}

// The pointers are borrowed from the widget tree and should not be kept across a refresh, which
// may replace tiles.
std::vector<SurfaceButton*> VaelAIUnifiedSettingsCard::quickPickTiles() const {
    std::vector<SurfaceButton*> tiles;
    for (const PickTile& tile : pickTiles_->rows()) tiles.push_back(tile.tile);
    return tiles;
}

// ---- 3. All models ----

QWidget* VaelAIUnifiedSettingsCard::buildAllModelsSection() {
    QVBoxLayout* body = nullptr;
    QWidget* card = disclosure(allModelsHeader_, allModelsBody_, 10, body);
    connect(allModelsHeader_, &QAbstractButton::clicked, this, [this] {
        // A closed section skips its updates, so opening it has to bring the search field, the
        // chips and the list up to date in one go.
        uiState_.showAllModels = !uiState_.showAllModels;
        refreshAllModels(true);
    });
    auto* bar = new Surface(vaelQColor(VaelGlassTokens::surface2), 9, vaelQColor(VaelGlassTokens::borderSubtle));
    auto* barRow = hrow(bar, 6);
    barRow->setContentsMargins(10, 7, 10, 7);
    barRow->addWidget(new SymbolView(VaelSymbol::docTextMagnifyingglass, 12, vaelQColor(VaelGlassTokens::textMuted)));
    search_ = new QLineEdit;
    search_->setFrame(false);
    search_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; color: rgba(255,255,255,245); }"));
    search_->setFont(feedbackui::sizedFont(search_, 12, QFont::Normal));
    // textChanged also fires for changes made by code, which the comparison filters out: a refresh
    // that writes the stored query into the field returns here at once and does not start another
    // refresh.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.toStdString() == uiState_.searchQuery) return;
        uiState_.searchQuery = text.toStdString();
        refreshAllModels(true);
    });
    barRow->addWidget(search_, 1);
    auto* clear = new feedbackui::SymbolButton(VaelSymbol::xmarkCircleFill, 12, vaelQColor(VaelGlassTokens::textMuted));
    clear->setObjectName("clearSearch");
    connect(clear, &QAbstractButton::clicked, this, [this] {
        // The query is emptied before the field. The textChanged raised by clear() then finds both
        // equal and returns, so the list is refreshed once, by the call below. In the reverse
        // order it would be refreshed from the handler as well.
        uiState_.searchQuery.clear();
        search_->clear();
        refreshAllModels(true);
    });
    searchClear_ = clear;
    barRow->addWidget(clear);
    body->addWidget(bar);

    chipsHolder_ = new QWidget;
    auto* flow = new VaelFlowLayout(6, 6, chipsHolder_);
    flow->setContentsMargins(0, 0, 0, 0);
    for (VaelAIModelFilterCategory category : allModelFilterCategories()) {
        auto* chipButton = new SurfaceButton(0);
        // The raw value serves as the button's name, and refreshAllModels turns it back into the
        // category to find out which chip is selected. A different name would leave the chip
        // without a text.
        chipButton->setObjectName(QString::fromUtf8(rawValue(category).data(), int(rawValue(category).size())));
        auto* l = hrow(chipButton, 0);
        auto* chip =
            new Chip(QString(), 11, QFont::Medium, vaelQColor(VaelGlassTokens::textPrimary),
                     vaelQColor(VaelGlassTokens::surface2), 10, 4.5, vaelQColor(VaelGlassTokens::borderSubtle));
        // The chip covers its button, so it has to let the mouse through for the click to reach
        // the button underneath.
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->addWidget(chip);
        chipButton->setLook(Qt::transparent, Qt::transparent);
        connect(chipButton, &QAbstractButton::clicked, this, [this, category] {
            uiState_.selectedCategory = category;
            refreshAllModels(true);
        });
        flow->addWidget(chipButton);
    }
    body->addWidget(chipsHolder_);

    listContent_ = new QWidget;
    listColumn_ = vcol(listContent_, 6);
    listColumn_->setContentsMargins(0, 2, 0, 2);
    listColumn_->addStretch();
    modelRows_.emplace(VaelRowPlacement(listColumn_), [](const ModelRow& row) -> QWidget* { return row.button; });
    list_ = feedbackui::clearScrollArea(listContent_, Qt::Vertical);
    // With a maximum of 500, the next batch is made once the position reaches 420. The added rows
    // raise the maximum, so further batches wait for further scrolling. When every row has been
    // made, the call only shows the same rows again.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= list_->verticalScrollBar()->maximum() - 80) buildMoreRows();
    });
    body->addWidget(list_);
    emptyList_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textMuted, true);
    emptyList_->setContentsMargins(0, 12, 0, 12);
    body->addWidget(emptyList_);
    return card;
}

// Each direct child button wraps one chip, and direct children are found in the order they were
// added, so the result follows allModelFilterCategories().
std::vector<Chip*> VaelAIUnifiedSettingsCard::categoryChips() const {
    std::vector<Chip*> chips;
    for (auto* button : chipsHolder_->findChildren<SurfaceButton*>(Qt::FindDirectChildrenOnly))
        chips.push_back(button->findChild<Chip*>());
    return chips;
}

std::vector<SurfaceButton*> VaelAIUnifiedSettingsCard::modelRowButtons() const {
    std::vector<SurfaceButton*> buttons;
    for (const ModelRow& row : modelRows_->rows()) buttons.push_back(row.button);
    return buttons;
}

// Works in two stages: the header, search field and chips are brought up to date first, and the
// list is filtered only if `rebuildList` is set. Passing true is cheap when nothing changed,
// because the signature comparison further down stops before any row is touched.
void VaelAIUnifiedSettingsCard::refreshAllModels(bool rebuildList) {
    const VaelLanguage L = language();
    allModelsHeader_->setTitle(qs(allModelsTitle(rows_.size(), L)));
    allModelsHeader_->setExpanded(uiState_.showAllModels);
    allModelsBody_->setVisible(uiState_.showAllModels);
    if (!uiState_.showAllModels) return;  // the content of a closed section is not kept up to date

    search_->setPlaceholderText(
        t("Search models (ChatGPT, Claude, Gemini, free…)", "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)"));
    setTextKeepingEdits(search_, qs(uiState_.searchQuery));
    searchClear_->setVisible(!uiState_.searchQuery.empty());
    for (auto* chipButton : chipsHolder_->findChildren<SurfaceButton*>(Qt::FindDirectChildrenOnly)) {
        const auto category = modelFilterCategoryFromRawValue(chipButton->objectName().toStdString());
        if (!category) continue;
        const bool selected = *category == uiState_.selectedCategory;
        auto* chip = chipButton->findChild<Chip*>();
        chip->setText(qs(title(*category, L)));
        chip->setWeight(selected ? QFont::DemiBold : QFont::Medium);
        if (selected)
            chip->setColors(QColor(0, 0, 0, int(0.9 * 255)), accent_, std::nullopt);
        else
            chip->setColors(vaelQColor(VaelGlassTokens::textPrimary), vaelQColor(VaelGlassTokens::surface2),
                            vaelQColor(VaelGlassTokens::borderSubtle));
        // The new text and weight can change the size of the chip, and the button around it has to
        // announce that to the layout holding the chips.
        chipButton->updateGeometry();
    }
    if (!rebuildList) return;

    const VaelAIConfig config = host_.config();
    // These point into rows_ and are good only within this call. What outlasts it is copied into
    // listRows_.
    std::vector<const VaelUnifiedModelRowItem*> filtered;
    for (const auto& row : rows_)
        if (row.matches(uiState_.selectedCategory, uiState_.searchQuery)) filtered.push_back(&row);
    // Nothing to redo when the same rows would be drawn the same way.
    std::string signature = std::string(code(L)) + "|" + config.model + "|" + std::to_string(rowBuilds_);
    for (const auto* row : filtered) signature += "|" + row->id;
    emptyList_->setText(t("No models match this filter.", "Bu filtreyle eşleşen model bulunamadı."));
    // Either the message or the list is visible, never both, so an empty result does not leave a
    // blank scroll area behind.
    emptyList_->setVisible(filtered.empty());
    list_->setVisible(!filtered.empty());
    if (signature == listSignature_) return;
    listSignature_ = signature;

    // The matches are copied because later batches are made while scrolling, after this call has
    // ended, and rows_ may have been replaced by then.
    listRows_.clear();
    for (const auto* row : filtered) listRows_.push_back(*row);
    // Later batches mark their selection by this copy, so rows made while scrolling agree with
    // those already in the list.
    listConfig_ = config;
    // Another filter starts again from the first batch; another choice keeps the rows made.
    std::string ids = std::string(code(L)) + "|" + std::to_string(rowBuilds_);
    // Unlike the signature, this string leaves out the chosen model. Choosing another model
    // changes the signature but not this string, so the number of rows made is kept and only their
    // look is updated. A new search that matches other rows changes both, and the list starts
    // again from its first batch.
    for (const auto* row : filtered) ids += "|" + row->id;
    if (ids != listIDs_) {
        listIDs_ = std::move(ids);
        builtRows_ = 0;
        buildMoreRows();
        return;
    }
    showModelRows();
}

// The count is capped at the number of matches: if a batch were 40 and there were 50 matches,
// calls would give 40, 50 and then 50 again. With no matches it stays at 0.
void VaelAIUnifiedSettingsCard::buildMoreRows() {
    // Rows are made as the list scrolls towards them, a batch at a time, not all at once.
    builtRows_ = std::min(listRows_.size(), builtRows_ + kRowBatch);
    showModelRows();
}

// Shows the first builtRows_ entries of listRows_. The count must not exceed the size of that
// list, which holds because it is reset whenever the ids change and an unchanged sequence of ids
// has the same length.
void VaelAIUnifiedSettingsCard::showModelRows() {
    const VaelLanguage L = language();
    // makeModelRow writes texts in one language and from one build of the rows, so both are part
    // of the row's key and a change of either asks for new widgets. A changed selection leaves the
    // key alone and is handled by the last function below.
    const std::string made = std::string(code(L)) + "|" + std::to_string(rowBuilds_) + "|";
    // Refilled below with just the rows being shown. A click handler whose id is no longer in the
    // map finds nothing and does nothing.
    modelRowItems_.clear();
    const std::vector<VaelUnifiedModelRowItem> built(listRows_.begin(), listRows_.begin() + std::ptrdiff_t(builtRows_));
    modelRows_->show(
        built, [&](const VaelUnifiedModelRowItem& row) { return made + row.id; },
        [this](const VaelUnifiedModelRowItem& row) { return makeModelRow(row); },
        [&](ModelRow& shown, const VaelUnifiedModelRowItem& row) {
            modelRowItems_.insert_or_assign(row.id, row);
            const bool selected = isRowSelected(row, listConfig_);
            shown.button->setProperty("selected", selected);
            shown.button->setLook(vaelQColor(selected ? VaelGlassTokens::surface3 : VaelGlassTokens::surface1),
                                  selected ? faded(accent_, 0.8) : vaelQColor(VaelGlassTokens::borderSubtle));
            shown.checkmark->setVisible(selected);
        });
    // As tall as its rows, between 160 and 260 points; beyond that it scrolls.
    listContent_->adjustSize();
    // The height is taken from the column that holds the rows, since the list's own height is what
    // is being fixed here. Rows adding up to 90 points give 160, 200 give 200 and 700 give 260.
    list_->setFixedHeight(std::clamp(listColumn_->sizeHint().height(), 160, 260));
}

// Makes everything in a row that does not depend on the choice of model. The background, the
// border and the visibility of the checkmark are left to showModelRows, which needs the two
// returned pointers for that.
VaelAIUnifiedSettingsCard::ModelRow VaelAIUnifiedSettingsCard::makeModelRow(const VaelUnifiedModelRowItem& row) {
    const VaelLanguage L = language();
    auto* rowButton = new SurfaceButton(9);
    rowButton->setObjectName(qs(row.id));
    auto* rc = vcol(rowButton, 5);
    rc->setContentsMargins(10, 8, 10, 8);
    auto* top = new QWidget;
    auto* tr = hrow(top, 6);
    tr->addWidget(label(qs(row.displayName), 12, QFont::DemiBold, VaelGlassTokens::textPrimary));
    if (row.isManagedAutoRouter) tr->addWidget(smallChip(t("Recommended", "Önerilen"), accent_));
    if (row.isInstalledLocally)
        tr->addWidget(
            smallChip(t("Ready on this computer", "Bu bilgisayarda hazır"), vaelQColor(VaelGlassTokens::success)));
    tr->addStretch();
    tr->addWidget(label(qs(row.vendor), 10.5, QFont::Medium, VaelGlassTokens::textMuted));
    auto* checkmark = new SymbolView(VaelSymbol::checkmarkCircleFill, 13, accent_);
    tr->addWidget(checkmark);
    rc->addWidget(top);
    if (!row.summaryText.empty()) {
        auto* summary = label(qs(row.summaryText), 11, QFont::Normal, VaelGlassTokens::textSecondary, true);
        // Limits a wrapped summary to two lines: with a line spacing of 14 the maximum is 30
        // points. A longer text is cut off, so it cannot make its row taller than the others by
        // more than that.
        summary->setMaximumHeight(QFontMetrics(summary->font()).lineSpacing() * 2 + 2);
        rc->addWidget(summary);
    }
    auto* chips = new QWidget;
    auto* chipFlow = new VaelFlowLayout(5, 4, chips);
    chipFlow->setContentsMargins(0, 0, 0, 0);
    chipFlow->addWidget(
        smallChip(qs(priceTierText(priceTier(row), L)),
                  row.isLocal ? vaelQColor(VaelGlassTokens::success) : vaelQColor(VaelGlassTokens::textSecondary)));
    // A row without memory or capability information yields no value here, and its chip is left
    // out instead of being shown empty.
    if (auto memory = memoryChip(row))
        chipFlow->addWidget(smallChip(qs(memory->text), tintColor(memory->tint, accent_)));
    if (auto capability = capabilityChip(row, L))
        chipFlow->addWidget(smallChip(qs(capability->text), tintColor(capability->tint, accent_)));
    rc->addWidget(chips);
    // Has to come after the last child is added, because a widget added later would keep the
    // clicks that fall on it from reaching the row.
    for (QWidget* w : rowButton->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The id is captured by value, because `row` refers to an element of a vector local to
    // showModelRows and would be gone by the time of a click.
    connect(rowButton, &QAbstractButton::clicked, this, [this, id = row.id] {
        // Choosing a model can lead back to showModelRows, which clears this map. The copy keeps
        // the row alive while the new configuration is worked out from it.
        if (const auto item = modelRowItems_.find(id); item != modelRowItems_.end())
            choose(VaelUnifiedModelRowItem(item->second));
    });
    return ModelRow{rowButton, checkmark};
}

// ---- 4. Own key and provider ----

QWidget* VaelAIUnifiedSettingsCard::buildOwnKeySection() {
    QVBoxLayout* body = nullptr;
    QWidget* card = disclosure(ownKeyHeader_, ownKeyBody_, 11, body);
    connect(ownKeyHeader_, &QAbstractButton::clicked, this, [this] {
        uiState_.showOwnKeySection = !uiState_.showOwnKeySection;
        refreshOwnKey();
    });
    auto* intro = new QWidget;
    auto* ir = hrow(intro, 8);
    ownKeyIntro_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary, true);
    ir->addWidget(ownKeyIntro_, 1);
    connectVaelMind_ = button(false);
    connectVaelMind_->setSymbol(VaelSymbol::sparkles);
    connect(connectVaelMind_, &QAbstractButton::clicked, this, [this] {
        // refreshOwnKey hides the button when the host gives no such callback; the test here keeps
        // the click harmless regardless.
        if (host_.onConnectVaelMind) host_.onConnectVaelMind();
    });
    ir->addWidget(connectVaelMind_);
    body->addWidget(intro);

    auto* tiles = new QWidget;
    auto* tr = hrow(tiles, 8);
    // refreshOwnKey has an array in the same order and matches it by index with the four vectors
    // filled in the loop. A provider added or moved here has to be changed there too, along with
    // its title, subtitle and symbol.
    const VaelAIProvider order[] = {VaelAIProvider::zantherOnCredits, VaelAIProvider::openAI,
                                    VaelAIProvider::ollamaLocal};
    const VaelSymbol symbols[] = {VaelSymbol::sparkles, VaelSymbol::tagFill, VaelSymbol::folder};
    for (int i = 0; i < 3; ++i) {
        auto* tile = new SurfaceButton(10);
        tile->setObjectName(QString::fromUtf8(rawValue(order[i]).data(), int(rawValue(order[i]).size())));
        auto* c = vcol(tile, 4, 10);
        auto* top = new QWidget;
        auto* topRow = hrow(top, 6);
        topRow->addWidget(new SymbolView(symbols[i], 12, vaelQColor(VaelGlassTokens::textSecondary)));
        topRow->addStretch();
        auto* check = new SymbolView(VaelSymbol::checkmarkCircleFill, 12, accent_);
        topRow->addWidget(check);
        c->addWidget(top);
        auto* titleLabel = label(QString(), 12, QFont::DemiBold, VaelGlassTokens::textPrimary);
        auto* subtitle = label(QString(), 10.5, QFont::Normal, VaelGlassTokens::textSecondary);
        c->addWidget(titleLabel);
        c->addWidget(subtitle);
        for (QWidget* w : tile->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Copied out of the array because the handler outlives this function and its local
        // `order`.
        const VaelAIProvider provider = order[i];
        connect(tile, &QAbstractButton::clicked, this, [this, provider] { selectProvider(provider); });
        tr->addWidget(tile, 1);
        providerTiles_.push_back(tile);
        providerTitles_.push_back(titleLabel);
        providerSubtitles_.push_back(subtitle);
        providerChecks_.push_back(check);
    }
    body->addWidget(tiles);

    keyBlock_ = new QWidget;
    auto* kc = vcol(keyBlock_, 6);
    auto* line = new Surface(vaelQColor(VaelGlassTokens::borderSubtle), 0);
    line->setFixedHeight(1);
    kc->addWidget(line);
    auto* heading = new QWidget;
    auto* hr = hrow(heading, 6);
    keyHeading_ = label(QString(), 11.5, QFont::DemiBold, VaelGlassTokens::textSecondary);
    hr->addWidget(keyHeading_);
    hr->addStretch();
    keySaved_ = new QWidget;
    auto* ksr = hrow(keySaved_, 4);
    ksr->addWidget(new SymbolView(VaelSymbol::checkmarkSealFill, 11, vaelQColor(VaelGlassTokens::success)));
    keySavedText_ = label(QString(), 11, QFont::Medium, VaelGlassTokens::success);
    ksr->addWidget(keySavedText_);
    hr->addWidget(keySaved_);
    kc->addWidget(heading);
    auto* entry = new QWidget;
    auto* er = hrow(entry, 8);
    apiKey_ = vaelGlassInputField(new QLineEdit, 9, 10, 7);
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setObjectName("apiKeyField");
    // Typing alone arrives here, since textEdited is not raised by setText or clear(). The refresh
    // after each keystroke is what enables or disables the save button.
    connect(apiKey_, &QLineEdit::textEdited, this, [this](const QString& text) {
        uiState_.apiKeyInput = text.toStdString();
        refreshOwnKey();
    });
    er->addWidget(apiKey_, 1);
    saveKey_ = button(true);
    connect(saveKey_, &QAbstractButton::clicked, this, [this] {
        // Surrounding white space is removed first, so " abc " is stored as "abc" and an entry of
        // blanks alone is ignored without any feedback.
        const std::string key = text::trimmed(uiState_.apiKeyInput);
        if (key.empty()) return;
        // A host without the callback counts as a failure to store, and the user is told so.
        const bool stored = host_.onSaveAPIKey && host_.onSaveAPIKey(key);
        // Emptied whether or not the key was stored, so after a failure it has to be entered
        // again. Both the state and the field are cleared: if the state kept the key,
        // refreshOwnKey would write it back into the field.
        uiState_.apiKeyInput.clear();
        apiKey_->clear();
        uiState_.apiKeyFeedbackIsFailure = !stored;
        // Kept as finished text, so the message stays in the language it was made in until another
        // one replaces it.
        uiState_.apiKeyFeedback =
            stored ? vaelViewText("API key saved.", "API anahtarı kaydedildi.", language())
                   : vaelViewText("The API key could not be saved.", "API anahtarı kaydedilemedi.", language());
        refreshOwnKey();
    });
    er->addWidget(saveKey_);
    clearKey_ = button(false);
    connect(clearKey_, &QAbstractButton::clicked, this, [this] {
        // A missing callback counts as a failure, as with saving, although refreshOwnKey hides the
        // button in that case. An entry not yet saved is discarded along with the stored key.
        const bool removed = host_.onClearAPIKey && host_.onClearAPIKey();
        uiState_.apiKeyInput.clear();
        apiKey_->clear();
        uiState_.apiKeyFeedbackIsFailure = !removed;
        uiState_.apiKeyFeedback =
            removed ? vaelViewText("API key removed.", "API anahtarı silindi.", language())
                    : vaelViewText("The API key could not be removed.", "API anahtarı silinemedi.", language());
        refreshOwnKey();
    });
    er->addWidget(clearKey_);
    kc->addWidget(entry);
    keyFeedback_ = label(QString(), 11, QFont::Normal, VaelGlassTokens::success, true);
    kc->addWidget(keyFeedback_);
    body->addWidget(keyBlock_);

    statusLine_ = new QWidget;
    auto* sr = hrow(statusLine_, 6);
    statusIconHolder_ = new QWidget;
    // The returned pointer is not kept; refreshOwnKey reaches this layout through
    // statusIconHolder_->layout() and relies on its being there.
    hrow(statusIconHolder_, 0);
    sr->addWidget(statusIconHolder_);
    statusText_ = label(QString(), 11.5, QFont::Normal, VaelGlassTokens::textSecondary, true);
    sr->addWidget(statusText_, 1);
    body->addWidget(statusLine_);
    return card;
}

// The feedback and the category are set before writeConfig because the refreshes it starts read
// both. The new configuration is made from the provider alone, so an endpoint or model typed in by
// hand is not carried over.
void VaelAIUnifiedSettingsCard::selectProvider(VaelAIProvider provider) {
    uiState_.apiKeyFeedback.reset();
    uiState_.selectedCategory = categoryAfterSelecting(provider, !catalog_->discoveredLocalModels().empty());
    writeConfig(selectProviderConfig(provider));
}

// The header is updated on each call, the rest only while the section is open. Changes made while
// it is closed show up when the header's click handler opens it and refreshes.
void VaelAIUnifiedSettingsCard::refreshOwnKey() {
    ownKeyHeader_->setTitle(
        t("Use my own API key / provider (Optional)", "Kendi API anahtarımı kullanmak istiyorum (İsteğe bağlı)"));
    ownKeyHeader_->setExpanded(uiState_.showOwnKeySection);
    ownKeyBody_->setVisible(uiState_.showOwnKeySection);
    if (!uiState_.showOwnKeySection) return;
    const VaelAIConfig config = host_.config();
    ownKeyIntro_->setText(
        t("Choose whether to use Zantheron Credits, your own API key, or local Ollama.",
          "Zantheron kredisi yerine kendi API anahtarınızı veya yerel Ollama motorunu seçebilirsiniz."));
    connectVaelMind_->setText(t("Connect VaelMind", "VaelMind Bağla"));
    connectVaelMind_->setVisible(static_cast<bool>(host_.onConnectVaelMind));

    // Must match the order in buildOwnKeySection: index i picks the tile, title, subtitle and
    // checkmark made there for the same provider.
    const VaelAIProvider order[] = {VaelAIProvider::zantherOnCredits, VaelAIProvider::openAI,
                                    VaelAIProvider::ollamaLocal};
    const QString titles[] = {t("Zantheron Credits", "Zantheron Kredisi"), t("Own API Key", "Kendi Anahtarım"),
                              t("Local Ollama", "Yerel Ollama")};
    const QString subtitles[] = {qs(portalHostName(credits_->portalBase())),
                                 t("OpenAI / Compatible", "OpenAI / Uyumlu"),
                                 t("Free · Offline", "Ücretsiz · Çevrimdışı")};
    for (int i = 0; i < 3; ++i) {
        const bool selected = config.provider == order[i];
        providerTiles_[i]->setLook(vaelQColor(selected ? VaelGlassTokens::surface3 : VaelGlassTokens::surface1),
                                   selected ? faded(accent_, 0.85) : vaelQColor(VaelGlassTokens::borderSubtle));
        providerTiles_[i]->setProperty("selected", selected);
        providerTitles_[i]->setText(titles[i]);
        providerSubtitles_[i]->setText(subtitles[i]);
        providerChecks_[i]->setVisible(selected);
    }

    // The key entry belongs to the own-key provider and the status line further down to the
    // credits provider; with local Ollama neither is shown.
    keyBlock_->setVisible(config.provider == VaelAIProvider::openAI);
    keyHeading_->setText(t("API Key (secret store)", "API Anahtarı (gizli bilgi deposu)"));
    keySaved_->setVisible(host_.hasSavedAPIKey);
    keySavedText_->setText(t("Saved securely", "Güvenle kayıtlı"));
    apiKey_->setPlaceholderText(host_.hasSavedAPIKey
                                    ? t("Saved in the secret store — enter a new key to replace…",
                                        "Gizli bilgi deposunda kayıtlı — değiştirmek için yeni anahtar girin…")
                                    : QStringLiteral("sk-proj-…"));
    setTextKeepingEdits(apiKey_, qs(uiState_.apiKeyInput));
    saveKey_->setText(t("Save Key", "Kaydet"));
    // Uses the same trimming as the save handler, so the button is enabled exactly when a click
    // would pass a key on.
    saveKey_->setEnabled(!text::trimmed(uiState_.apiKeyInput).empty());
    clearKey_->setText(t("Clear", "Temizle"));
    // Clearing needs both a stored key and a host callback that can remove it; the button is
    // hidden if either is missing.
    clearKey_->setVisible(host_.hasSavedAPIKey && static_cast<bool>(host_.onClearAPIKey));
    keyFeedback_->setVisible(uiState_.apiKeyFeedback.has_value());
    if (uiState_.apiKeyFeedback) {
        keyFeedback_->setText(qs(*uiState_.apiKeyFeedback));
        setLabelColor(keyFeedback_, vaelQColor(uiState_.apiKeyFeedbackIsFailure ? VaelGlassTokens::danger
                                                                                : VaelGlassTokens::success));
    }

    statusLine_->setVisible(config.provider == VaelAIProvider::zantherOnCredits);
    const bool signedIn = credits_->isSignedIn();
    // The icon is made anew on each refresh, so the previous one has to go first; otherwise the
    // holder would gain one more icon each time.
    feedbackui::removeAll(statusIconHolder_->layout());
    statusIconHolder_->layout()->addWidget(
        signedIn ? new SymbolView(VaelSymbol::checkmarkSealFill, 12, vaelQColor(VaelGlassTokens::success))
                 : new SymbolView(VaelSymbol::lightbulbFill, 12, accent_));
    statusText_->setText(signedIn ? t("Connected automatically with your Zantheron account.",
                                      "Zantheron hesabınızla otomatik olarak çalışır.")
                                  : t("Sign in to Zantheron above — no separate API key needed.",
                                      "Yukarıdan Zantheron hesabınıza giriş yapın — ayrıca API anahtarı gerekmez."));
}

// ---- 5. Advanced ----

QWidget* VaelAIUnifiedSettingsCard::buildAdvancedSection() {
    QVBoxLayout* body = nullptr;
    QWidget* card = disclosure(advancedHeader_, advancedBody_, 10, body);
    connect(advancedHeader_, &QAbstractButton::clicked, this, [this] {
        uiState_.showAdvancedSettings = !uiState_.showAdvancedSettings;
        refreshAdvanced();
    });
    auto* status = new QWidget;
    auto* sr = hrow(status, 8);
    catalogStatus_ = label(QString(), 11, QFont::Normal, VaelGlassTokens::textSecondary, true);
    sr->addWidget(catalogStatus_, 1);
    updateSpinner_ = new MiniSpinner(11);
    sr->addWidget(updateSpinner_);
    updateCatalog_ = button(false);
    connect(updateCatalog_, &QAbstractButton::clicked, this, [this] {
        // The refresh that follows shows the spinner straight away if the store already reports
        // syncing. The end of the sync reaches the section through the catalog observer set in the
        // constructor.
        catalog_->refresh(true, true);
        refreshAdvanced();
    });
    sr->addWidget(updateCatalog_);
    body->addWidget(status);
    auto* line = new Surface(vaelQColor(VaelGlassTokens::borderSubtle), 0);
    line->setFixedHeight(1);
    body->addWidget(line);
    auto* manual = new QWidget;
    auto* mc = vcol(manual, 8);
    manualHeading_ = label(QString(), 11, QFont::DemiBold, VaelGlassTokens::textSecondary);
    mc->addWidget(manualHeading_);
    // Makes one captioned field and hands both widgets back through the references. The outer
    // function captures locals by reference, which is fine as it runs only while the section is
    // being built; the edit handler inside lives on and so captures by value.
    auto fieldRow = [&](QLabel*& caption, QLineEdit*& field, bool isEndpoint) {
        auto* w = new QWidget;
        auto* r = hrow(w, 10);
        caption = label(QString(), 11.5, QFont::Medium, VaelGlassTokens::textSecondary);
        caption->setFixedWidth(72);
        r->addWidget(caption);
        field = vaelGlassInputField(new QLineEdit, 8, 9, 6);
        field->setFont(feedbackui::sizedFont(field, 12, QFont::Normal, true));
        connect(field, &QLineEdit::textEdited, this, [this, isEndpoint](const QString& text) {
            // Starts from the host's current configuration and replaces one member, so editing the
            // endpoint keeps the model and the other way round. Each keystroke is written at once.
            // The refresh that follows cannot loop back here, as setText does not raise
            // textEdited.
            VaelAIConfig config = host_.config();
            (isEndpoint ? config.endpointURL : config.model) = text.toStdString();
            writeConfig(config);
        });
        r->addWidget(field, 1);
        mc->addWidget(w);
    };
    fieldRow(endpointLabel_, endpoint_, true);
    fieldRow(modelLabel_, model_, false);
    endpoint_->setObjectName("endpointField");
    model_->setObjectName("modelField");
    body->addWidget(manual);
    return card;
}

void VaelAIUnifiedSettingsCard::refreshAdvanced() {
    const VaelLanguage L = language();
    advancedHeader_->setTitle(t("Advanced settings (Catalog sync & manual endpoint)",
                                "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"));
    advancedHeader_->setExpanded(uiState_.showAdvancedSettings);
    advancedBody_->setVisible(uiState_.showAdvancedSettings);
    if (!uiState_.showAdvancedSettings) return;
    const VaelAIConfig config = host_.config();
    catalogStatus_->setText(qs(catalogStatusLine(catalog_->document().catalogVersion, rows_.size(),
                                                 catalog_->discoveredLocalModels().size(), L)));
    const bool syncing = catalog_->isSyncing();
    updateCatalog_->setText(t("Update Model List", "Model Listesini Güncelle"));
    // The arrow is taken off while syncing, when the spinner beside the button stands for the
    // activity, and it comes back once the store reports that it is done.
    updateCatalog_->setSymbol(syncing ? std::nullopt : std::optional<VaelSymbol>(VaelSymbol::arrowClockwise));
    updateCatalog_->setEnabled(!syncing);
    updateSpinner_->setVisible(syncing);
    manualHeading_->setText(t("Manual Endpoint & Model Override", "Manuel Uç Nokta & Model Ayarı"));
    endpointLabel_->setText(t("Endpoint", "Uç Nokta"));
    modelLabel_->setText(t("Model ID", "Model Kimliği"));
    // The placeholders show while a field is empty and name the defaults of the current provider,
    // so they are worked out again on each refresh.
    endpoint_->setPlaceholderText(qs(defaultEndpoint(config.provider)));
    model_->setPlaceholderText(qs(providerDefaultModelPlaceholder(config.provider)));
    // After a keystroke the host normally returns the text just typed, and the field is left alone
    // with its cursor. If the configuration holds something else, for instance after a model was
    // picked in the list, the field takes over that value.
    setTextKeepingEdits(endpoint_, qs(config.endpointURL));
    setTextKeepingEdits(model_, qs(config.model));
}

}  // namespace vael

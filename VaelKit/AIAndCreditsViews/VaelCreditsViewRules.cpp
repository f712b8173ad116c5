/*
 * Turns credit records into the strings, colours and yes-or-no answers the credits views draw; the
 * cap editor is the one part that keeps state. Balances run from micros through creditFigures to
 * balanceText, which serves both the pill's label and its tooltip. A spending row derives its
 * percentage and bar colour from a single ratio. In the editor, toggle fills the fields through
 * hydrate and validate reads them back; saved has to come after validate, which wipes the notice.
 */
#include "VaelKit/AIAndCreditsViews/VaelCreditsViewRules.hpp"

#include "Platform/Desktop.hpp"
#include "VaelKit/AIAndCreditsViews/VaelCreditsUIFormatter.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Net/HttpRequest.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vael {

std::string vaelViewText(std::string_view en, std::string_view tr, VaelLanguage language) {
    return vaelText(en, tr, language);
}

VaelCreditFigures creditFigures(const VaelCreditAccountProfile& profile) {
    // A unit of 0 or below would divide by zero or flip the sign, so it counts as 1. With
    // 2,500,000 available micros and a unit of 10,000, the result is 250 credits and 2.50 dollars.
    const double divisor = profile.creditUnitMicros > 1 ? double(profile.creditUnitMicros) : 1.0;
    VaelCreditFigures f;
    f.credits = double(profile.availableMicros) / divisor;
    f.heldCredits = double(profile.heldMicros) / divisor;
    f.dollars = double(profile.availableMicros) / 1'000'000.0;
    // Only the dollars are clamped. The two credit figures can stay negative in the struct;
    // formatCredits is what shows such an amount as 0.
    if (!std::isfinite(f.dollars) || f.dollars < 0) f.dollars = 0;
    return f;
}

std::string creditUnit(VaelLanguage language) { return vaelViewText("cr", "kr", language); }

std::string balanceText(const VaelCreditAccountProfile& profile, VaelLanguage language) {
    return VaelCreditsUIFormatter::formatCredits(creditFigures(profile).credits, language) + " " + creditUnit(language);
}

std::string dollarsText(double dollars) { return fmt::format("${:.2f}", dollars); }

VaelColor healthColor(VaelCreditsHealthStatus health) {
    switch (health) {
        case VaelCreditsHealthStatus::disconnected: return VaelGlassTokens::textMuted;
        case VaelCreditsHealthStatus::healthy: return VaelGlassTokens::success;
        case VaelCreditsHealthStatus::warning: return VaelGlassTokens::warning;
        case VaelCreditsHealthStatus::critical: return VaelGlassTokens::danger;
    }
    // Reached only by a value outside the four enumerators.
    return VaelGlassTokens::textMuted;
}

std::string portalHostName(const std::string& portalBase) {
    // An address that parses but has no host also comes back whole, so the result is empty only
    // when portalBase is.
    if (auto parsed = parseUrl(portalBase); parsed && !parsed->host.empty()) return parsed->host;
    return portalBase;
}

std::int64_t spendPercent(double ratio) {
    const double p = std::round(ratio * 100);
    // These checks must precede the cast, because converting NaN or an out-of-range double to an
    // integer is undefined. Minus infinity gives 0, and plus infinity falls under the 999 limit
    // below. Ordinary negatives pass through: -0.25 gives -25.
    if (std::isnan(p) || p < -9223372036854775808.0) return 0;
    if (p >= 999) return 999;
    return static_cast<std::int64_t>(p);
}

VaelSpendRow spendRow(double spent, std::optional<double> cap, std::optional<double> serverRatio,
                      VaelLanguage language) {
    VaelSpendRow row;
    // A cap of 0 or less counts as no cap, which also keeps the division below from dividing by
    // zero.
    row.hasCap = cap && *cap > 0;
    // The server's ratio wins even when it disagrees with spent and cap. Without it, 45 spent of a
    // cap of 50 gives 0.9, shown as "(90%)" with the warning colour.
    row.ratio = serverRatio ? *serverRatio : (row.hasCap ? spent / *cap : 0);
    const std::string unit = creditUnit(language);
    if (row.hasCap) {
        row.amountText = VaelCreditsUIFormatter::formatCredits(spent, language) + " / " +
                         VaelCreditsUIFormatter::formatCredits(*cap, language) + " " + unit + " (" +
                         std::to_string(spendPercent(row.ratio)) + "%)";
    } else {
        row.amountText = VaelCreditsUIFormatter::formatCredits(spent, language) + " " + unit + " · " +
                         vaelViewText("No cap", "Limitsiz", language);
    }
    // The colour uses the unrounded ratio, so 0.996 prints as 100% but still has the warning
    // colour.
    row.barTint = row.ratio >= 1 ? VaelGlassTokens::danger
                                 : (row.ratio >= 0.8 ? VaelGlassTokens::warning : VaelGlassTokens::success);
    return row;
}

std::optional<VaelBudgetBadge> budgetBadge(const std::optional<VaelAppBudgetStatus>& budget, VaelLanguage language) {
    if (!budget) return std::nullopt;
    // Tested before nearLimit, so a budget with both flags set shows the stronger badge.
    if (budget->exceeded)
        return VaelBudgetBadge{vaelViewText("Cap Reached", "Limit Doldu", language), VaelGlassTokens::danger};
    if (budget->nearLimit)
        return VaelBudgetBadge{vaelViewText("Near Cap", "Limite Yakın", language), VaelGlassTokens::warning};
    return std::nullopt;
}

std::string budgetSummaryTitle(const std::string& appName, VaelLanguage language) {
    return vaelViewText(appName + " Spending", appName + " Harcaması", language);
}

std::string noCapText(const std::string& appName, VaelLanguage language) {
    return vaelViewText("No spending cap configured for " + appName + " yet.",
                        appName + " için henüz harcama limiti tanımlanmadı.", language);
}

std::string pillLabel(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile, VaelLanguage language) {
    // Signed in without a profile, the pill falls back to the plain word, not to a zero balance.
    if (isSignedIn && profile) return balanceText(*profile, language);
    return vaelViewText("Credits", "Kredi", language);
}

std::string pillTooltip(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile,
                        const std::vector<VaelBudgetWarning>& warnings, const std::string& portalHost,
                        VaelLanguage language) {
    if (profile && isSignedIn) {
        std::string text = balanceText(*profile, language) + " · " + (profile->email ? *profile->email : portalHost);
        // Only the first warning fits the tooltip, so the order of the list decides which one is
        // read.
        if (!warnings.empty()) text += " — " + warnings.front().message;
        return text;
    }
    return vaelViewText("Connect your " + portalHost + " shared credits wallet",
                        portalHost + " ortak kredi cüzdanınızı bağlayın", language);
}

bool pillShowsAlert(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile,
                    const std::vector<VaelBudgetWarning>& warnings, VaelCreditsHealthStatus health) {
    // Signing out silences the alert even if an old profile, warnings or health value are still
    // passed in.
    if (!isSignedIn) return false;
    return (profile && profile->lowBalance) || !warnings.empty() || health == VaelCreditsHealthStatus::warning ||
           health == VaelCreditsHealthStatus::critical;
}

VaelColor pillBorderColor(VaelCreditsHealthStatus health) {
    // Healthy and disconnected keep this border with its own opacity; the other two states replace
    // both colour and opacity.
    VaelColor c = VaelGlassTokens::borderSubtle;
    if (health == VaelCreditsHealthStatus::warning) {
        c = VaelGlassTokens::warning;
        c.opacity = 0.55;
    } else if (health == VaelCreditsHealthStatus::critical) {
        c = VaelGlassTokens::danger;
        c.opacity = 0.65;
    }
    return c;
}

void VaelBudgetEditorState::hydrate(const std::optional<VaelAppBudgetStatus>& budget) {
    // A missing budget and a budget without this cap both give an empty field. savedNotice is not
    // touched, so refilling the fields after a save leaves the confirmation visible.
    dailyLimitText = VaelCreditsUIFormatter::editableNumberText(budget ? budget->dailyLimitCredits : std::nullopt);
    monthlyLimitText = VaelCreditsUIFormatter::editableNumberText(budget ? budget->monthlyLimitCredits : std::nullopt);
    validationError.reset();
}

void VaelBudgetEditorState::toggle(const std::optional<VaelAppBudgetStatus>& budget) {
    // Text typed but not saved survives closing, then is overwritten here at the next opening.
    if (!isExpanded) {
        hydrate(budget);
        savedNotice.reset();
    }
    isExpanded = !isExpanded;
}

std::optional<VaelBudgetEditorState::Caps> VaelBudgetEditorState::validate(VaelLanguage language) {
    validationError.reset();
    savedNotice.reset();
    const auto daily = VaelCreditsUIFormatter::parseLimitInput(dailyLimitText);
    const auto monthly = VaelCreditsUIFormatter::parseLimitInput(monthlyLimitText);
    // One unreadable field holds back both caps, so a half-valid pair is never returned. "250"
    // with a blank monthly field gives a daily cap of 250 and no monthly cap.
    if (!daily.valid || !monthly.valid) {
        validationError = vaelViewText("Enter valid non-negative numbers (or leave blank for unlimited).",
                                       "Geçerli, negatif olmayan sayılar girin (limitsiz için boş bırakın).", language);
        return std::nullopt;
    }
    return Caps{daily.value, monthly.value};
}

void VaelBudgetEditorState::saved(VaelLanguage language) {
    savedNotice = vaelViewText("App limits updated.", "Uygulama limitleri güncellendi.", language);
}

// Does not rely on validate having run, so it removes an earlier error itself, and it empties the
// fields without waiting for a fresh budget.
void VaelBudgetEditorState::cleared(VaelLanguage language) {
    dailyLimitText.clear();
    monthlyLimitText.clear();
    validationError.reset();
    savedNotice = vaelViewText("Caps removed.", "Limitler kaldırıldı.", language);
}

bool budgetHasCap(const std::optional<VaelAppBudgetStatus>& budget) {
    if (!budget) return false;
    // A stored 0 means no cap, as in spendRow, so presence alone is not enough.
    return (budget->dailyLimitCredits && *budget->dailyLimitCredits > 0) ||
           (budget->monthlyLimitCredits && *budget->monthlyLimitCredits > 0);
}

std::optional<std::string> deviceVerificationAddress(const VaelDeviceSignInStart& start) {
    // Each address is checked separately, so a refused complete address still leaves the plain one
    // usable.
    if (isSecureOrLoopbackURL(start.verificationURIComplete)) return start.verificationURIComplete;
    if (isSecureOrLoopbackURL(start.verificationURI)) return start.verificationURI;
    return std::nullopt;
}

bool openWebAddress(const std::string& address) {
    // Checked here again whatever the caller has done, so a refused address does not reach the
    // desktop. Past this point the result is that of openWithDesktop.
    if (!isSecureOrLoopbackURL(address)) return false;
    return platform::openWithDesktop(address);
}

}  // namespace vael

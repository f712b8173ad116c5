#pragma once
// What the credits views show, worked out without widgets: the balance figures, the health
// colours, the spending rows and warnings of the budget summary, the header pill's label and
// tooltip, the cap editor's state and actions, and the addresses the sign-in block may open.

#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vael {

// An English and Turkish pair in `language`, with no key.
std::string vaelViewText(std::string_view en, std::string_view tr, VaelLanguage language);

// The profile's figures: credits are micros over the credit unit (1 when the unit is 1 or less);
// dollars are micros over a million, 0 when negative or not finite.
struct VaelCreditFigures {
    double credits = 0;
    double dollars = 0;
    double heldCredits = 0;
};
VaelCreditFigures creditFigures(const VaelCreditAccountProfile& profile);

std::string creditUnit(VaelLanguage language);  // "cr" / "kr"
// The credits in the language's number format, a space and the unit.
std::string balanceText(const VaelCreditAccountProfile& profile, VaelLanguage language);
// "$" and two decimals with ".", in every language.
std::string dollarsText(double dollars);

VaelColor healthColor(VaelCreditsHealthStatus health);

// The host name of a portal address, else the address as given.
std::string portalHostName(const std::string& portalBase);

// One spending row of the budget summary.
struct VaelSpendRow {
    bool hasCap = false;
    double ratio = 0;  // the server's, else spend over cap, else 0
    std::string amountText;
    VaelColor barTint;  // meaningful with a cap
};
VaelSpendRow spendRow(double spent, std::optional<double> cap, std::optional<double> serverRatio,
                      VaelLanguage language);
// round(ratio * 100), halves away from zero, at most 999; ratios too far below zero for a 64-bit
// percentage give 0.
std::int64_t spendPercent(double ratio);

struct VaelBudgetBadge {
    std::string text;
    VaelColor color;
};
std::optional<VaelBudgetBadge> budgetBadge(const std::optional<VaelAppBudgetStatus>& budget, VaelLanguage language);
std::string budgetSummaryTitle(const std::string& appName, VaelLanguage language);
std::string noCapText(const std::string& appName, VaelLanguage language);

// The header pill.
std::string pillLabel(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile, VaelLanguage language);
std::string pillTooltip(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile,
                        const std::vector<VaelBudgetWarning>& warnings, const std::string& portalHost,
                        VaelLanguage language);
bool pillShowsAlert(bool isSignedIn, const std::optional<VaelCreditAccountProfile>& profile,
                    const std::vector<VaelBudgetWarning>& warnings, VaelCreditsHealthStatus health);
VaelColor pillBorderColor(VaelCreditsHealthStatus health);

// The cap editor's own state; the store does the saving.
struct VaelBudgetEditorState {
    bool isExpanded = false;
    std::string dailyLimitText;
    std::string monthlyLimitText;
    std::optional<std::string> validationError;
    std::optional<std::string> savedNotice;

    // Fills both fields from the budget's caps and removes the validation text.
    void hydrate(const std::optional<VaelAppBudgetStatus>& budget);
    // The header: opening re-reads the caps and removes the notice; closing keeps everything.
    void toggle(const std::optional<VaelAppBudgetStatus>& budget);

    struct Caps {
        std::optional<double> daily;
        std::optional<double> monthly;
    };
    // Clears both messages; the caps to send, or none (with the validation text set) when either
    // field does not read.
    std::optional<Caps> validate(VaelLanguage language);
    void saved(VaelLanguage language);
    void cleared(VaelLanguage language);
};
// The clear button is offered when a daily or monthly cap above 0 exists.
bool budgetHasCap(const std::optional<VaelAppBudgetStatus>& budget);

// The device verification page the sign-in block may open: the complete address when it is an
// https page (or http on this machine), else the plain one on the same terms, else none.
std::optional<std::string> deviceVerificationAddress(const VaelDeviceSignInStart& start);
// An address from the gateway the views open themselves: only https, or http to this machine.
bool openWebAddress(const std::string& address);

}  // namespace vael

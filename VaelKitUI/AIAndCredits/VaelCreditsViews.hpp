#pragma once
// The credits views: the sign-in block, the spending summary and the cap editor that the settings
// card and the wallet share, the wallet popover and the header pill that opens it.
//
// Every view observes the shared credits store and redraws in place from its state, so a field
// being typed into keeps its text and focus. The views keep nothing on disk; every action is a
// call on the store, whose `lastError` carries every failure.

#include "VaelKit/AIAndCreditsViews/VaelCreditsViewRules.hpp"
#include "VaelKit/AIAndCreditsViews/VaelLanguageAwareUIState.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKitUI/AIAndCredits/AIAndCreditsParts.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vael {

class VaelButton;
class VaelFloatingPanelController;

// Observes a store for as long as it lives.
class VaelStoreObservation {
public:
    VaelStoreObservation() = default;
    VaelStoreObservation(std::shared_ptr<VaelCreditsAccountStore> store, std::function<void()> changed);
    ~VaelStoreObservation();
    VaelStoreObservation(const VaelStoreObservation&) = delete;
    VaelStoreObservation& operator=(const VaelStoreObservation&) = delete;

private:
    std::shared_ptr<VaelCreditsAccountStore> store_;
    VaelCreditsAccountStore::ObserverId id_ = 0;
};

// How far this application has spent against its caps, with the account's warnings. Read-only.
class VaelAppBudgetSummaryBlock : public QWidget {
    Q_OBJECT
public:
    VaelAppBudgetSummaryBlock(std::string appName, std::optional<VaelAppBudgetStatus> budget,
                              std::vector<VaelBudgetWarning> warnings, VaelLanguage language,
                              QWidget* parent = nullptr);
    void setInputs(std::string appName, std::optional<VaelAppBudgetStatus> budget,
                   std::vector<VaelBudgetWarning> warnings, VaelLanguage language);

private:
    void rebuild();
    std::string appName_;
    std::optional<VaelAppBudgetStatus> budget_;
    std::vector<VaelBudgetWarning> warnings_;
    VaelLanguage language_;
    QVBoxLayout* column_;
};

// The daily and monthly caps: a header that opens a panel with two fields, Save and Clear.
class VaelAppBudgetEditorBlock : public QWidget {
    Q_OBJECT
public:
    VaelAppBudgetEditorBlock(std::shared_ptr<VaelCreditsAccountStore> store, VaelLanguage language,
                             QWidget* parent = nullptr);
    void setLanguage(VaelLanguage language);

    const VaelBudgetEditorState& state() const { return state_; }
    aiviews::DisclosureRow* header() const { return header_; }
    QLineEdit* dailyField() const { return daily_; }
    QLineEdit* monthlyField() const { return monthly_; }
    VaelButton* saveButton() const { return save_; }
    VaelButton* clearButton() const { return clear_; }
    QLabel* messageLabel() const { return message_; }

private:
    void refresh();
    void saveCaps();
    void clearCaps();
    std::shared_ptr<VaelCreditsAccountStore> store_;
    VaelLanguage language_;
    VaelBudgetEditorState state_;
    aiviews::DisclosureRow* header_;
    QWidget* panel_;
    QLabel* dailyLabel_;
    QLabel* monthlyLabel_;
    QLineEdit* daily_;
    QLineEdit* monthly_;
    QLabel* message_;
    VaelButton* save_;
    aiviews::MiniSpinner* saveSpinner_;
    VaelButton* clear_;
    std::unique_ptr<VaelStoreObservation> observation_;
};

// Connects the credits account: in the browser, by a device code, or by a pasted connection
// code; while signed in the same controls wait under "Switch Account".
class VaelCreditsAuthBlock : public QWidget {
    Q_OBJECT
public:
    VaelCreditsAuthBlock(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor, VaelLanguage language,
                         QWidget* parent = nullptr);
    void setLanguage(VaelLanguage language);

    struct UIState {
        bool showOtherOptions = false;
        bool showManualToken = false;
        bool showReconnectOptions = false;
        bool copiedCode = false;
    };
    const UIState& uiState() const { return ui_; }

    aiviews::DisclosureRow* switchAccountToggle() const { return switchToggle_; }
    aiviews::DisclosureRow* otherOptionsToggle() const { return otherToggle_; }
    VaelButton* browserButton() const { return browser_; }
    VaelButton* deviceCodeButton() const { return deviceCode_; }
    VaelButton* connectionCodeButton() const { return connectionCode_; }
    VaelButton* copyButton() const { return copy_; }
    VaelButton* openVerificationButton() const { return openVerification_; }
    VaelButton* openBrowserButton() const { return openBrowser_; }
    VaelButton* cancelButton() const { return cancel_; }
    QLineEdit* tokenField() const { return token_; }
    VaelButton* saveTokenButton() const { return saveToken_; }
    QLabel* userCodeLabel() const { return userCode_; }
    QLabel* waitingLabel() const { return waitingText_; }

private:
    void refresh();
    void saveToken();
    std::shared_ptr<VaelCreditsAccountStore> store_;
    QColor accent_;
    VaelLanguage language_;
    UIState ui_;
    std::optional<std::string> shownDeviceCode_;

    aiviews::DisclosureRow* switchToggle_;
    QWidget* controls_;
    VaelButton* browser_;
    aiviews::MiniSpinner* browserSpinner_;
    QWidget* waiting_;
    QLabel* waitingText_;
    VaelButton* openBrowser_;
    VaelButton* cancel_;
    QWidget* deviceRow_;
    QLabel* userCode_;
    VaelButton* copy_;
    VaelButton* openVerification_;
    aiviews::DisclosureRow* otherToggle_;
    QWidget* otherOptions_;
    VaelButton* deviceCode_;
    VaelButton* connectionCode_;
    QWidget* manualRow_;
    QLineEdit* token_;
    VaelButton* saveToken_;
    std::unique_ptr<VaelStoreObservation> observation_;
};

// The shared credits wallet: balance, held amount, spending and caps, the portal and account
// buttons, sign-in, and the store's last error. 352 points wide.
class VaelCreditsWalletPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 352;
    VaelCreditsWalletPopover(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor,
                             std::optional<VaelLanguage> language, QWidget* parent = nullptr);

    VaelLanguage language() const;
    const VaelLanguageAwareUIState& languageState() const { return languageState_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* dollarsLabel() const { return dollars_; }
    QLabel* heldLabel() const { return held_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* errorPanel() const { return errorPanel_; }
    QWidget* accountItems() const { return accountItems_; }
    QWidget* connectItems() const { return connectItems_; }
    aiviews::Dot* statusDot() const { return dot_; }
    VaelAppBudgetEditorBlock* editor() const { return editor_; }
    VaelCreditsAuthBlock* signedInAuthBlock() const { return signedInAuth_; }
    VaelCreditsAuthBlock* connectAuthBlock() const { return connectAuth_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    std::shared_ptr<VaelCreditsAccountStore> store_;
    QColor accent_;
    std::optional<VaelLanguage> override_;
    VaelLanguageAwareUIState languageState_;

    aiviews::Dot* dot_;
    QLabel* title_;
    VaelButton* refreshIcon_;
    aiviews::MiniSpinner* refreshSpinner_;
    QWidget* accountItems_;
    QLabel* balance_;
    QLabel* dollars_;
    QLabel* email_;
    QLabel* held_;
    VaelAppBudgetSummaryBlock* summary_;
    VaelAppBudgetEditorBlock* editor_;
    VaelButton* topUp_;
    VaelButton* manage_;
    VaelButton* refreshButton_;
    VaelButton* signOut_;
    VaelCreditsAuthBlock* signedInAuth_;
    QWidget* connectItems_;
    QLabel* invitation_;
    VaelCreditsAuthBlock* connectAuth_;
    VaelButton* connectTopUp_;
    VaelButton* connectManage_;
    QWidget* errorPanel_;
    QLabel* errorText_;
    std::unique_ptr<VaelStoreObservation> observation_;
};

// The balance capsule for a window's header: a health dot, the balance (or "Credits") and a
// warning triangle; its tooltip names the account; a click opens the wallet below it.
class VaelCreditsHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    VaelCreditsHeaderPill(std::shared_ptr<VaelCreditsAccountStore> store, QColor accentColor,
                          std::optional<VaelLanguage> language, QWidget* parent = nullptr);
    ~VaelCreditsHeaderPill() override;

    VaelLanguage language() const;
    QString label() const;
    bool showsAlert() const;
    bool isPopoverPresented() const { return popoverPresented_; }
    // The open wallet, while it is shown.
    VaelCreditsWalletPopover* popover() const { return popover_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void togglePopover();
    QFont labelFont() const;
    std::shared_ptr<VaelCreditsAccountStore> store_;
    QColor accent_;
    std::optional<VaelLanguage> override_;
    VaelLanguageAwareUIState languageState_;
    bool popoverPresented_ = false;
    std::unique_ptr<VaelFloatingPanelController> panel_;
    QPointer<VaelCreditsWalletPopover> popover_;
    QElapsedTimer lastDismissal_;
    std::unique_ptr<VaelStoreObservation> observation_;
};

}  // namespace vael

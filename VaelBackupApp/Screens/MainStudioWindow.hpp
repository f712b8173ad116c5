#pragma once
// The studio window: header with the brand and the three global actions, the sidebar of tabs with
// the protection score, the live banner over the active tab's screen, and the toasts. It keeps no
// state of its own: it shows the view model and forwards every action to it. Closing it hides it.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"
#include "VaelBackupApp/Screens/StudioSheetHost.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <map>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenuBar;
class QStackedLayout;

namespace vael {

class BackupStudioViewModel;
class StudioProgressBanner;
class StudioScoreCard;
class StudioToast;
class VaelButton;
class VaelVersionBadgeButton;

class MainStudioWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainStudioWindow(BackupStudioViewModel& viewModel, QWidget* parent = nullptr);
    ~MainStudioWindow() override;

    // Whether closing hides the window (a tray item can bring it back) or only minimises it.
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }

    VaelButton* backUpNowButton() const { return backUpNow_; }
    VaelButton* newPlanButton() const { return newPlan_; }
    VaelButton* openVaultButton() const { return openVault_; }
    VaelVersionBadgeButton* versionBadge() const { return versionBadge_; }
    StudioProgressBanner* banner() const { return banner_; }
    // The banner's place, kept while nothing runs so the screen below it never moves.
    QWidget* bannerSlot() const;
    StudioScoreCard* scoreCard() const { return scoreCard_; }
    // The toast of the newest message; the others stack above it, the newest nearest the edge.
    StudioToast* toast() const { return toasts_.front(); }
    const std::vector<StudioToast*>& toasts() const { return toasts_; }
    QWidget* sidebar() const { return sidebar_; }
    QWidget* content() const { return content_; }
    RecoveryKeyDialog* recoveryKeyDialog() const { return sheets_->recoveryKeyDialog(); }
    StudioSheetHost& sheets() const { return *sheets_; }
    // Reads the view model afresh.
    void refresh();
    // The main menu, above the header.
    void setMainMenu(QMenuBar* menuBar);
    // The screen shown while `tab` is the active tab, owned by the window from now on.
    void setTabScreen(BackupStudioTab tab, QWidget* screen);
    QWidget* tabScreen(BackupStudioTab tab) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The toasts lie at the foot of the window, or at the top of the content column: they go to the
    // other end when the pointer comes over them, so they never cover the row under it, and stay
    // there until it does again (never while it is on a failure's toast, whose close button it may
    // be reaching for).
    void placeToasts();

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    bool hidesOnClose_ = true;
    VaelButton* openVault_;
    VaelButton* newPlan_;
    VaelButton* backUpNow_;
    VaelVersionBadgeButton* versionBadge_;
    QWidget* sidebar_;
    std::vector<class StudioSidebarButton*> rows_;
    StudioScoreCard* scoreCard_;
    QWidget* body_;
    QWidget* content_;
    QLabel* screenTitle_;
    QHBoxLayout* headerRow_ = nullptr;
    std::map<BackupStudioTab, QWidget*> tabScreens_;
    StudioProgressBanner* banner_;
    class StudioBannerSlot* bannerSlot_;
    std::vector<StudioToast*> toasts_;
    // While toasts are shown, follows the pointer.
    class QTimer* toastPlacement_ = nullptr;
    bool toastsAtTop_ = false;
    std::unique_ptr<StudioSheetHost> sheets_;
    VaelLanguage shownLanguage_;
};

}  // namespace vael

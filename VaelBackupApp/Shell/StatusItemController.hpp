#pragma once
// The tray item: the application's emblem with the running operation's percent as its badge and
// tooltip, redrawn only when that text changes; a click toggles a small frameless popup placed at
// the item (else at the cursor).

#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace vael {

class BackupStudioViewModel;

class StatusItemController : public QObject {
    Q_OBJECT
public:
    // The popup is this wide and as tall as its plan rows make it.
    static constexpr int popupWidth = 356;

    explicit StatusItemController(BackupStudioViewModel& viewModel, QObject* parent = nullptr);
    ~StatusItemController() override;

    // Whether the desktop shows tray items at all.
    static bool isAvailable();
    const std::string& title() const { return title_; }
    int redrawCount() const { return redraws_; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QWidget* popup() const { return popup_; }
    void togglePopup();
    // The item's own menu, "Open Studio" and "Quit": some tray hosts show only that menu. Each
    // runs once the menu is done with the click that chose it, so what it does may tear the item
    // down, menu and all.
    void setMenuActions(std::function<void()> openStudio, std::function<void()> quit);
    QMenu* contextMenu() const { return menu_.get(); }
    // Closes the popup, stops following the progress and takes the item off the tray. The object
    // stays until it is destroyed: a quit may be running inside one of its own handlers.
    void tearDown();

private:
    void refresh();

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QWidget> popup_;
    std::unique_ptr<QMenu> menu_;
    std::string title_ = "\x01";  // never a real title, so the first refresh draws
    int redraws_ = 0;
};

}  // namespace vael

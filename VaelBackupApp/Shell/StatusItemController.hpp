#pragma once
// The tray item: the application's emblem with the running operation's percent as its badge and
// tooltip, redrawn only when that text changes; a click toggles a small frameless popup placed at
// the item (else at the cursor).

#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QSystemTrayIcon;
class QWidget;

namespace vael {

class BackupStudioViewModel;

class StatusItemController : public QObject {
    Q_OBJECT
public:
    static constexpr int popupWidth = 356;
    static constexpr int popupHeight = 370;

    explicit StatusItemController(BackupStudioViewModel& viewModel, QObject* parent = nullptr);
    ~StatusItemController() override;

    // Whether the desktop shows tray items at all.
    static bool isAvailable();
    const std::string& title() const { return title_; }
    int redrawCount() const { return redraws_; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QWidget* popup() const { return popup_; }
    void togglePopup();

private:
    void refresh();

    BackupStudioViewModel& viewModel_;
    StudioObservation observation_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QPointer<QWidget> popup_;
    std::string title_ = "\x01";  // never a real title, so the first refresh draws
    int redraws_ = 0;
};

}  // namespace vael

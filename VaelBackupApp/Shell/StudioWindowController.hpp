#pragma once
// Owner of the studio window. The window is built on first use and reused afterwards: closing it
// only hides it. Its frame is kept in the program's defaults under the window's autosave name and
// given back when the window is built again in a later run; a first window is centred.

#include "Platform/UserDefaults.hpp"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace vael {

class BackupStudioViewModel;
class MainStudioWindow;

class StudioWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* frameAutosaveName = "com.zantheron.vaelbackup.studioWindow";
    // A frame is written this long after the last move or resize, and at once when hidden.
    static constexpr int frameSaveDelayMs = 400;

    StudioWindowController(BackupStudioViewModel& viewModel, platform::UserDefaults defaults,
                           QObject* parent = nullptr);
    ~StudioWindowController() override;

    // The window, built now if it has not been yet.
    MainStudioWindow& ensureWindow();
    // Null until the window is first built.
    MainStudioWindow* window() const { return window_.get(); }
    // Builds the window if needed, brings it back from the taskbar and forward.
    void show();

    // Whether closing hides the window (a tray item can bring it back) or only minimises it.
    void setHidesOnClose(bool hides);
    // Keeps the window out of the taskbar (on X11); applied to the window now and whenever shown.
    void setSkipsTaskbar(bool skips);
    bool skipsTaskbar() const { return skipsTaskbar_; }

    // Called once the window has been built, before it is first shown.
    std::function<void(MainStudioWindow&)> onWindowBuilt;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveFrame();
    void restoreFrame();
    void applyTaskbarHint();

    BackupStudioViewModel& viewModel_;
    platform::UserDefaults defaults_;
    std::unique_ptr<MainStudioWindow> window_;
    QTimer frameSave_;
    bool hidesOnClose_ = true;
    bool skipsTaskbar_ = false;
};

}  // namespace vael

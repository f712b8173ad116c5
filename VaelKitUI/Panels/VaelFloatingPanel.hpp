#pragma once
// A frameless tool window that floats above ordinary windows, shown at an anchor rectangle or
// centred on the screen under the pointer. It closes on Escape and, when its owner asks, when it
// loses focus. Every transition from shown to hidden calls `onDismiss` exactly once.

#include "VaelKitUI/Panels/VaelPanelPlacement.hpp"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vael {

class VaelFloatingPanelWindow;

// Hosts content whose presses never move the window, even a window movable by its background.
class VaelFirstClickHostingView : public QWidget {
    Q_OBJECT
public:
    explicit VaelFirstClickHostingView(QWidget* rootView = nullptr, QWidget* parent = nullptr);
    QWidget* rootView() const { return rootView_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* rootView_ = nullptr;
};

class VaelFloatingPanelController : public QObject {
    Q_OBJECT
public:
    // Builds the panel's content afresh on every show; the panel takes ownership of the widget.
    using ContentFactory = std::function<QWidget*()>;

    VaelFloatingPanelController(QSize size, bool dismissOnResignKey, std::function<void()> onDismiss,
                                QObject* parent = nullptr);
    ~VaelFloatingPanelController() override;

    bool isVisible() const;
    void show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const ContentFactory& content);
    void toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame, const ContentFactory& content);
    // Calls `onDismiss` even when there is no panel or it is already hidden.
    void hide();

    // Absent until the first show, then the same window for the controller's lifetime.
    QWidget* panel() const;

    // Where the pointer is and which screens exist (the first one is the primary); the defaults
    // ask the running application.
    std::function<QPoint()> mouseLocationProvider;
    std::function<std::vector<VaelScreenArea>()> screensProvider;

signals:
    // Emitted with every `onDismiss` call.
    void dismissed();

private:
    VaelFloatingPanelWindow* ensurePanel();
    void orderOutAndDismiss();
    void windowDidResignKey();
    void placeOnActiveScreen();

    QSize size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
    std::unique_ptr<VaelFloatingPanelWindow> panel_;
    bool orderingOut_ = false;
};

}  // namespace vael

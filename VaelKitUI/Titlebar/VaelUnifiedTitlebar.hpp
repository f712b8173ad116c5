#pragma once
// A frameless window that draws its own close, minimise and zoom buttons at its leading edge and
// lets its content run up to the top edge. The window's views learn how much room the buttons
// take from a metrics store planted on the root view; a header bar pads itself clear of the
// buttons and moves the window when its empty parts are dragged; a sidebar pads its top.

#include "VaelKitUI/Titlebar/VaelUnifiedTitlebarMetrics.hpp"
#include "VaelKitUI/Windowing/VaelWindowMoveGesture.hpp"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QHBoxLayout;

namespace vael {

// Object name of the strip holding a window's own buttons; at most one per window.
inline constexpr const char* vaelUnifiedTitlebarIdentifier = "com.zantheron.unifiedTitlebar";
// The program's preference that says what a double click on a window drag area does.
inline constexpr const char* vaelDoubleClickActionKey = "AppleActionOnDoubleClick";
// The desktop's own setting for a double click on a title bar, which wins where it exists.
inline constexpr const char* vaelDesktopWindowPreferencesSchema = "org.gnome.desktop.wm.preferences";
inline constexpr const char* vaelDesktopDoubleClickKey = "action-double-click-titlebar";

enum class VaelWindowButton { close, miniaturize, zoom };
enum class VaelDoubleClickAction { zoom, miniaturize, lower, none };

// Makes the window frameless (other flags kept), resizable from its edges, and gives it exactly one
// strip of buttons, laid out for the mode. Calling it again only re-lays the strip out.
void vaelConfigureUnifiedTitlebar(QWidget* window, VaelUnifiedTitlebarMode mode);
// The window's own button, or null when the window has not been configured.
QAbstractButton* vaelStandardWindowButton(QWidget* window, VaelWindowButton which);
// Measures the window's buttons as they are now; hidden or empty buttons are left out.
VaelUnifiedTitlebarMetrics vaelMeasureTitlebarMetrics(QWidget* window, double fullscreenLeading, double gap);

// The stored preference: "Minimize" minimises, "None" does nothing, anything else (or nothing
// stored) zooms. Exact, case-sensitive.
VaelDoubleClickAction vaelDoubleClickActionFor(const std::optional<std::string>& stored);
// The desktop's setting: the maximise toggles zoom, "minimize" minimises, "lower" lowers, and
// "none", "menu" and "toggle-shade" do nothing (a frameless window has neither a window menu nor a
// shade). Nothing for a value this window does not know, which leaves the choice to the program.
std::optional<VaelDoubleClickAction> vaelDesktopDoubleClickAction(const std::string& setting);
// The desktop's setting where it has one, else the program's preference, else zoom. Read on every
// double click, so a changed setting applies at once.
VaelDoubleClickAction vaelCurrentDoubleClickAction();
// Zoom toggles between maximised and normal.
void vaelPerformWindowAction(QWidget* window, VaelDoubleClickAction action);

// The measured metrics of one window, published to the views under the root that carries it.
class VaelTitlebarMetricsStore : public QObject {
    Q_OBJECT
public:
    explicit VaelTitlebarMetricsStore(QObject* parent = nullptr) : QObject(parent) {}
    const VaelUnifiedTitlebarMetrics& metrics() const { return metrics_; }
    // An equal record changes nothing and emits nothing.
    void update(const VaelUnifiedTitlebarMetrics& metrics);

signals:
    void metricsChanged();

private:
    VaelUnifiedTitlebarMetrics metrics_;
};

// Plants a metrics store on `root` and an invisible observer that configures the window `root`
// ends up in (when shown) and keeps the store current.
VaelTitlebarMetricsStore* vaelUnifiedTitlebarWindow(QWidget* root, VaelUnifiedTitlebarMode mode,
                                                    double fullscreenLeading, double trafficLightGap);
// The metrics of the nearest store at or above `widget`; the default record when there is none.
VaelUnifiedTitlebarMetrics vaelTitlebarMetrics(const QWidget* widget);
VaelTitlebarMetricsStore* vaelTitlebarMetricsStore(const QWidget* widget);

// Moves the window when dragged (the window system's move when it offers one) and answers a
// double click as the preference says. Presses the content above it claims never reach it.
class VaelWindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit VaelWindowDragArea(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    VaelWindowMoveGesture gesture_;
};

// A header row padded clear of the window's buttons, with a background colour; its free parts
// move the window. Put the row's widgets into `contentLayout()`.
class VaelUnifiedHeaderBar : public VaelWindowDragArea {
    Q_OBJECT
public:
    VaelUnifiedHeaderBar(double minHeight, double trailingPadding, double verticalPadding, QColor backgroundColor,
                         QWidget* parent = nullptr);
    QHBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const VaelUnifiedTitlebarMetrics& metrics);

    double trailingPadding_;
    double verticalPadding_;
    QColor backgroundColor_;
    QHBoxLayout* layout_;
};

// Pads the sidebar's top by the window's sidebar clearance plus `extraTop`; other edges keep theirs.
void vaelSidebarTitlebarClearance(QWidget* sidebar, double extraTop);

}  // namespace vael

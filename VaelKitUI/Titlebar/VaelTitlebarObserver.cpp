/*
 * Ties a hidden helper widget to the window it is shown in and passes on that window's title-bar
 * measurements. Showing the widget calls attach(), which configures the window, filters its events
 * and reports. Later events queue a new measurement, and onMetricsChange is called when the result
 * differs from the last one.
 */
#include "VaelKitUI/Titlebar/VaelTitlebarObserver.hpp"

#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include <QEvent>

namespace vael {
namespace detail {

VaelTitlebarObserver::VaelTitlebarObserver(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

VaelTitlebarObserver::~VaelTitlebarObserver() { clearObservers(); }

void VaelTitlebarObserver::attach(QWidget* window) {
    if (observedWindow_) {
        if (!window) {
            clearObservers();
            observedWindow_.clear();
            return;
        }
        if (window == observedWindow_) {
            reportCurrentMetrics();
            return;
        }
    } else if (!window) {
        return;
    }
    clearObservers();
    // Set before configuring, because that may hide and show the window again. This widget's
    // showEvent() then calls attach() a second time, and the nested call must find the same window
    // and merely report.
    observedWindow_ = window;
    vaelConfigureUnifiedTitlebar(window, mode);
    window->installEventFilter(this);
    filteredWindow_ = window;
    reportCurrentMetrics();
    reportLater();
}

void VaelTitlebarObserver::reportCurrentMetrics() {
    if (!observedWindow_) return;
    const auto metrics = vaelMeasureTitlebarMetrics(observedWindow_, fullscreenLeading, trafficLightGap);
    if (lastReported_ == metrics) return;
    lastReported_ = metrics;
    if (onMetricsChange) onMetricsChange(metrics);
}

void VaelTitlebarObserver::clearObservers() {
    if (filteredWindow_) filteredWindow_->removeEventFilter(this);
    filteredWindow_.clear();
}

void VaelTitlebarObserver::reportLater() {
    QMetaObject::invokeMethod(this, [this] { reportCurrentMetrics(); }, Qt::QueuedConnection);
}

bool VaelTitlebarObserver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filteredWindow_) {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::WindowStateChange:
            case QEvent::LayoutDirectionChange:
                // Filters installed last run first, so this one runs before the button strip has
                // moved. Queueing measures the buttons after they are laid out.
                reportLater();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VaelTitlebarObserver::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    attach(window());
}

}  // namespace detail
}  // namespace vael

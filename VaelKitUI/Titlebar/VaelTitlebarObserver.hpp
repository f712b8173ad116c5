#pragma once
// Watches one window and reports its title-bar metrics whenever they change. Internal to the
// title bar; reached through vaelUnifiedTitlebarWindow.

#include "VaelKitUI/Titlebar/VaelUnifiedTitlebarMetrics.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vael::detail {

// A zero-size, click-through child of the root view. It attaches to the window it is shown in,
// configures that window once, and re-measures on resizes, state changes and direction changes.
class VaelTitlebarObserver : public QWidget {
    Q_OBJECT
public:
    explicit VaelTitlebarObserver(QWidget* parent = nullptr);
    ~VaelTitlebarObserver() override;

    VaelUnifiedTitlebarMode mode = VaelUnifiedTitlebarMode::unifiedHeader;
    double fullscreenLeading = 16;
    double trafficLightGap = 14;
    std::function<void(const VaelUnifiedTitlebarMetrics&)> onMetricsChange;

    void attach(QWidget* window);
    void reportCurrentMetrics();
    void clearObservers();
    QWidget* observedWindow() const { return observedWindow_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void reportLater();

    QPointer<QWidget> observedWindow_;
    QPointer<QWidget> filteredWindow_;
    std::optional<VaelUnifiedTitlebarMetrics> lastReported_;
};

}  // namespace vael::detail

#pragma once
// The live banner of the running operation. It alone observes the live progress, so the many
// records a second redraw it and nothing else; it repaints only when what it shows has changed. A
// long title or file gives way with an ellipsis: the percent, the count and the buttons are
// always whole.

#include "VaelBackupApp/Studio/StudioObservable.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QTimer;

namespace vael {

class LiveBackupProgressState;
class VaelButton;
class VaelElidedLabel;

class StudioProgressBanner : public QWidget {
    Q_OBJECT
public:
    StudioProgressBanner(LiveBackupProgressState& progress, std::function<VaelLanguage()> language,
                         std::function<void()> onTogglePause, std::function<void()> onCancel,
                         QWidget* parent = nullptr);

    const std::optional<StudioProgressBannerState>& shownState() const { return shown_; }
    // How many times the banner took a new state; a record that changes nothing shown adds none.
    int updateCount() const { return updates_; }
    VaelButton* pauseButton() const { return pause_; }
    VaelButton* stopButton() const { return stop_; }
    // Reads the progress afresh.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveBackupProgressState& progress_;
    std::function<VaelLanguage()> language_;
    StudioObservation observation_;
    std::optional<StudioProgressBannerState> shown_;
    int updates_ = 0;
    QLabel* status_;
    VaelElidedLabel* title_;
    QLabel* speed_;
    QLabel* percent_;
    VaelButton* pause_;
    VaelButton* stop_;
    QProgressBar* bar_;
    VaelElidedLabel* file_;
    QLabel* count_;
    // Shows the banner again each second while it counts a step's time.
    QTimer* ticker_;
};

}  // namespace vael

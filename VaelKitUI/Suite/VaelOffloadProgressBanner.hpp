#pragma once
// A banner showing one smart memory offload of the memory application VaelRAM: a status icon, the
// step badge, the phase title, bytes allocated against the target, the percentage, a cancel or
// dismiss button, a progress bar, a detail line and, at regular size, the four steps as pills.
// It holds nothing but what it was given; the host passes a new record to update it. Its only
// outputs are the two actions, called on the GUI thread.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/Telemetry/VaelRAMOffloadLiveProgress.hpp"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace vael {

class VaelSuiteProgressBar;

// What the banner shows, derived from its inputs alone.
struct VaelOffloadBannerContent {
    enum class StepState { done, doneAndActive, active, pending };
    enum class Action { none, cancel, dismiss };

    // Success for a finished offload, else danger or warning by the pressure word, else violet.
    VaelColor accent;
    bool isRunning = false;
    // "DONE" or "STEP 2/4".
    std::string badge;
    std::string phaseTitle;
    // "<allocated> / <target>" while running towards a target.
    std::optional<std::string> bytes;
    // The fraction kept within 0 to 1, and its rounded percentage.
    double fraction = 0;
    int percent = 0;
    // Empty when there is none.
    std::string detail;
    Action action = Action::none;
    std::string cancelTitle;
    std::array<StepState, 4> steps{};
    std::array<std::string, 4> stepTitles;

    static VaelOffloadBannerContent make(const VaelRAMOffloadLiveProgress& progress, VaelLanguage language,
                                         bool hasCancel, bool hasDismiss);

    // The colour, fill opacity and symbol of a step pill in `state`.
    VaelColor stepColor(StepState state) const;
    static double stepFillOpacity(StepState state);
    static const char* stepSymbol(StepState state);
};

class VaelOffloadProgressBanner : public QWidget {
    Q_OBJECT
public:
    VaelOffloadProgressBanner(VaelRAMOffloadLiveProgress progress, VaelLanguage language, bool compact,
                              std::function<void()> onCancel, std::function<void()> onDismiss,
                              QWidget* parent = nullptr);

    void setProgress(VaelRAMOffloadLiveProgress progress);
    const VaelRAMOffloadLiveProgress& progress() const { return progress_; }
    const VaelOffloadBannerContent& content() const { return content_; }
    bool isCompact() const { return compact_; }

    // The width of the progress bar's fill as drawn now.
    qreal progressFillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    VaelRAMOffloadLiveProgress progress_;
    VaelLanguage language_;
    bool compact_;
    std::function<void()> onCancel_;
    std::function<void()> onDismiss_;
    VaelOffloadBannerContent content_;
    VaelSuiteProgressBar* bar_ = nullptr;
};

}  // namespace vael

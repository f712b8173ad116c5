#pragma once
// A horizontal strip of small capsule buttons (chips) with which a suite program sends one-click
// commands to three siblings: VaelRAM (memory), VaelKill (processes) and VaelPulse (system
// health), each only while it is here (its command-line tool is found or it is installed) and
// never to the program showing the strip. Headless commands go through the command bus's
// `execute` off the GUI thread; the others through `send`, which writes the sibling's mailbox and
// wakes, opens or brings it forward. The strip shows no message itself: each press hands one
// outcome text to `onFeedback` on the GUI thread.
//
// Everything is derived from the inputs when the host sets them, availability included; the
// strip shows nothing when no sibling is here.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/Telemetry/VaelLiveStatusRecords.hpp"
#include "VaelKit/Suite/Telemetry/VaelVirtualMemorySummary.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace vael {

class VaelSuiteCommandBus;

// One chip.
struct VaelSuiteQuickAction {
    VaelSuiteCommandKind kind;
    VaelSuiteApp target;
    std::string title;
    std::string symbol;
    VaelColor tint;
    // Drawn white on a stronger fill.
    bool emphasized = false;
    std::string helpText;
    // What the host is told when the command went out (and the bus said nothing of its own).
    std::string successText;

    // The chips for these inputs, in order; `isAvailable` says whether a sibling is here.
    static std::vector<VaelSuiteQuickAction> actions(VaelSuiteApp currentApp,
                                                     const std::optional<VaelVirtualMemorySummary>& vmSummary,
                                                     const std::optional<VaelKillLiveStatus>& killStatus,
                                                     VaelLanguage language, bool compact,
                                                     const std::function<bool(VaelSuiteApp)>& isAvailable);
};

// One chip as drawn: a symbol and a title on a tinted capsule.
class VaelSuiteActionChip : public QAbstractButton {
    Q_OBJECT
public:
    VaelSuiteActionChip(VaelSuiteQuickAction action, bool compact, QWidget* parent = nullptr);
    const VaelSuiteQuickAction& action() const { return action_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    qreal symbolSize() const { return compact_ ? 9.5 : 10.5; }

    VaelSuiteQuickAction action_;
    bool compact_;
};

class VaelSuiteQuickActionsStrip : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const QString&)>;

    // Commands go through `bus`, or the process's shared one when null.
    VaelSuiteQuickActionsStrip(VaelSuiteApp currentApp, std::optional<VaelVirtualMemorySummary> vmSummary,
                               std::optional<VaelKillLiveStatus> killStatus, VaelLanguage language, bool compact,
                               Feedback onFeedback = nullptr, std::shared_ptr<VaelSuiteCommandBus> bus = nullptr,
                               QWidget* parent = nullptr);

    // Each takes the new value and asks again which siblings are here.
    void setVMSummary(std::optional<VaelVirtualMemorySummary> vmSummary);
    void setKillStatus(std::optional<VaelKillLiveStatus> killStatus);

    const std::vector<VaelSuiteQuickAction>& actions() const { return actions_; }
    // The chips shown, in order; none when the strip shows nothing.
    QList<VaelSuiteActionChip*> chips() const;
    bool showsTitle() const { return showsTitle_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void trigger(const VaelSuiteQuickAction& action);

    VaelSuiteApp currentApp_;
    std::optional<VaelVirtualMemorySummary> vmSummary_;
    std::optional<VaelKillLiveStatus> killStatus_;
    VaelLanguage language_;
    bool compact_;
    Feedback onFeedback_;
    std::shared_ptr<VaelSuiteCommandBus> bus_;
    std::vector<VaelSuiteQuickAction> actions_;
    QScrollArea* scroll_ = nullptr;
    bool showsTitle_ = false;
};

}  // namespace vael

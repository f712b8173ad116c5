#pragma once
// Two views of a virtual-memory summary inside a suite program:
//
// - VaelVirtualMemoryHeaderPill, a small clickable capsule for a window header ("VM: Pool 64.00 GB
//   + Swap 1.50 GB"); a click opens the memory application VaelRAM unless the host gives its own
//   action;
// - VaelVirtualMemoryGaugeCard, a glass card with state badges, a gauge of physical memory and one
//   of the virtual area (swap and VaelRAM's disk-backed memory), four statistics and up to three
//   buttons that drive VaelRAM through the command bus.
//
// Both are rebuilt from their inputs whenever the host sets new ones (availability of VaelRAM
// included); nothing is asked while painting. The outcome of a Smart Offload or Thaw reaches
// `onFeedback` on the GUI thread, also after the card is gone.

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Suite/Telemetry/VaelVirtualMemorySummary.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKit/Suite/VaelSuiteCommandKind.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class VaelSuiteCommandBus;

// What the pill shows.
struct VaelVirtualMemoryPillContent {
    // Danger under critical pressure, else violet while VaelRAM's disks are active, else warning
    // under warning pressure, else cyan.
    VaelColor tint;
    std::string symbol;
    // "VM: <badge text>", or "VM ON" when there is nothing to list.
    std::string title;
    std::string tooltip;

    static VaelVirtualMemoryPillContent make(const VaelVirtualMemorySummary& summary, VaelLanguage language);
};

class VaelVirtualMemoryHeaderPill : public QAbstractButton {
    Q_OBJECT
public:
    VaelVirtualMemoryHeaderPill(VaelVirtualMemorySummary summary, VaelLanguage language,
                                std::function<void()> onTap = nullptr, QWidget* parent = nullptr);

    void setSummary(VaelVirtualMemorySummary summary);
    const VaelVirtualMemoryPillContent& content() const { return content_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QFont titleFont() const;

    VaelVirtualMemorySummary summary_;
    VaelLanguage language_;
    std::function<void()> onTap_;
    VaelVirtualMemoryPillContent content_;
};

// What the card shows.
struct VaelVirtualMemoryCardContent {
    struct Button {
        VaelSuiteCommandKind kind;
        std::string title;
        std::string symbol;
        bool isActive;
        bool operator==(const Button&) const = default;
    };
    struct Gauge {
        std::string title;
        std::string value;
        double fraction;
        VaelColor tint;
    };
    struct Statistic {
        std::string label;
        std::string value;
        // Empty when there is none.
        std::string detail;
        VaelColor tint;
    };

    // Danger under critical pressure, else violet while VaelRAM's disks are active, else cyan
    // while swap is used, else success. (No rule for warning pressure.)
    VaelColor statusColor;
    bool vmActive = false;
    std::string title;
    std::string stateBadge;
    std::optional<std::string> liveBadge;
    std::optional<std::string> effectiveBadge;
    // Empty when VaelRAM has neither its tool nor its application here.
    std::vector<Button> buttons;
    std::array<Gauge, 2> gauges;
    std::array<Statistic, 4> statistics;

    static VaelVirtualMemoryCardContent make(const VaelVirtualMemorySummary& summary, VaelLanguage language,
                                             VaelColor accentColor, bool vaelRAMToolAvailable,
                                             bool vaelRAMInstalled);
};

class VaelVirtualMemoryGaugeCard : public QWidget {
    Q_OBJECT
public:
    using Feedback = std::function<void(const QString&)>;

    // Commands go through `bus`, or the process's shared one when null.
    VaelVirtualMemoryGaugeCard(VaelVirtualMemorySummary summary, VaelLanguage language, VaelColor accentColor,
                               VaelSuiteApp sourceApp, Feedback onFeedback = nullptr,
                               std::shared_ptr<VaelSuiteCommandBus> bus = nullptr, QWidget* parent = nullptr);

    // Takes the new summary and asks again whether VaelRAM is here.
    void setSummary(VaelVirtualMemorySummary summary);
    const VaelVirtualMemoryCardContent& content() const { return content_; }

private:
    void rebuild();
    void trigger(VaelSuiteCommandKind kind);

    VaelVirtualMemorySummary summary_;
    VaelLanguage language_;
    VaelColor accentColor_;
    VaelSuiteApp sourceApp_;
    Feedback onFeedback_;
    std::shared_ptr<VaelSuiteCommandBus> bus_;
    VaelVirtualMemoryCardContent content_;
};

}  // namespace vael

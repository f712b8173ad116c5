#pragma once
// A ready-made start-up and reopen policy for an application with one main window: it logs the
// launch, brings the main window forward shortly after launching, and on a reopen request (a
// second launch of the application) raises that window or, when none is visible, asks the
// application through a notification to show it again.

#include "VaelKitUI/Activation/VaelApplicationDelegate.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <string_view>

namespace vael {

class VaelSingleInstance;

// Posted on NotificationCenter::defaultCenter() with no object: build and show the main window.
inline constexpr std::string_view vaelReopenStudioWindow = "com.zantheron.reopenStudioWindow";

class VaelAppActivationDelegate : public QObject, public VaelApplicationDelegate {
    Q_OBJECT
public:
    // Runs `block` once after `delay` on the GUI thread; a QTimer by default.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> block)>;
    static constexpr std::chrono::milliseconds kLaunchRaiseDelay{100};

    explicit VaelAppActivationDelegate(Scheduler scheduler = {}, QObject* parent = nullptr);

    // Logs "<name> v<version> (<build>) launched (<system>)" under "lifecycle", then raises the
    // main window kLaunchRaiseDelay later.
    void applicationDidFinishLaunching() override;
    // Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    // Routes the reopen requests of later launches here.
    void handleReopenRequests(VaelSingleInstance& instance);

    // The first window, in the order they were created, that can be the main window (a plain
    // top-level window: no tool panel, dialog or popup): restored when minimised, shown, raised
    // and activated. Nothing when there is none.
    static void bringStudioWindowToFront();
    // Whether any plain top-level window is shown, minimised or not.
    static bool hasVisibleWindows();
    // The application's display name: "CFBundleDisplayName", "CFBundleName", the process name.
    static std::string applicationName();

private:
    Scheduler scheduler_;
};

}  // namespace vael

/*
 * Claims the application's name on the session bus and posts activation requests to an executor.
 */
#include "VaelKit/Suite/VaelSuitePresence.hpp"

#include <cstdlib>
#include <string_view>

namespace vael {

VaelSuitePresence::VaelSuitePresence(VaelSuiteApp app, std::function<void()> onActivate,
                                     std::shared_ptr<platform::SessionBus> bus,
                                     std::shared_ptr<VaelMainExecutor> executor) {
    if (!bus) bus = platform::SessionBus::shared();
    if (!bus) return;
    // With no executor given, the main one is looked up at each request, not here.
    ownership_ = bus->ownApplicationName(bundleIdentifier(app), [onActivate = std::move(onActivate), executor] {
        (executor ? executor : VaelMainExecutor::main())->post(onActivate);
    });
}

bool VaelSuitePresence::launchAsksForActivation() {
    const char* wish = std::getenv(kVaelSuiteActivationVariable);
    // An unset variable means yes; only the exact text "0" means no.
    return !wish || std::string_view(wish) != "0";
}

}  // namespace vael

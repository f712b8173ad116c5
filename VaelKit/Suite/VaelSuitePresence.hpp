#pragma once
// What a suite program sets up at start-up so the others find it: it owns its bundle
// identifier on the session bus (which is how they see it running) and answers their request
// to come forward. Without a session bus it does nothing.

#include "Platform/SessionBus.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"

#include <functional>
#include <memory>

namespace vael {

class VaelSuitePresence {
public:
    // `onActivate` runs on `executor` (null: the process's main executor) for every request to
    // come forward. A null `bus` is the process's session bus.
    VaelSuitePresence(VaelSuiteApp app, std::function<void()> onActivate,
                      std::shared_ptr<platform::SessionBus> bus = nullptr,
                      std::shared_ptr<VaelMainExecutor> executor = nullptr);

    // False when there is no bus or another program holds the name.
    bool ownsName() const { return ownership_.ownsName(); }

    // Whether the program that started this one wants it to come forward: false only when it
    // was opened through the catalogue without activation.
    static bool launchAsksForActivation();

private:
    platform::SessionBus::NameOwnership ownership_;
};

}  // namespace vael

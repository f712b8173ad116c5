#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"

#include "VaelKit/Core/Json.hpp"

#include <limits>
#include <utility>

namespace vael {

std::string VaelHotkeyDescriptor::encode() const {
    return json::encodeCompact(Json{{"keyCode", keyCode}, {"carbonModifiers", carbonModifiers}});
}

VaelHotkeyDescriptor VaelHotkeyDescriptor::decode(std::string_view text) {
    const Json object = json::parse(text);
    if (!object.is_object()) json::fail("", "expected an object");
    auto field = [&](std::string_view key) {
        const auto value = json::required<std::int64_t>(object, key);
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) json::fail(key, "integer out of range");
        return std::uint32_t(value);
    };
    return VaelHotkeyDescriptor{field("keyCode"), field("carbonModifiers")};
}

VaelGlobalHotkeyManager::VaelGlobalHotkeyManager() : VaelGlobalHotkeyManager(makeDefaultHotkeySystem()) {}

VaelGlobalHotkeyManager::VaelGlobalHotkeyManager(std::unique_ptr<VaelHotkeySystem> system, std::uint32_t firstID)
    : system_(std::move(system)), nextID_(firstID) {
    system_->installHandler([this](std::optional<VaelHotkeyID> id) { return handlePress(id); });
}

VaelGlobalHotkeyManager::~VaelGlobalHotkeyManager() {
    // The system's handler points at this manager, so it goes before the manager does.
    unregisterAll();
    system_->removeHandler();
}

std::optional<std::uint32_t> VaelGlobalHotkeyManager::registerHotkey(const VaelHotkeyDescriptor& descriptor,
                                                                     Action action) {
    // Identifier 0 is never handed out, so an exhausted counter stays exhausted instead of
    // wrapping round to a number that may still be live.
    if (nextID_ == 0 || nextID_ > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto id = std::uint32_t(nextID_++);
    auto reference =
        system_->registerHotkey(descriptor.keyCode, descriptor.carbonModifiers, VaelHotkeyID{vaelHotkeySignature, id});
    if (!reference) return std::nullopt;
    hotKeyRefs_[id] = *reference;
    handlers_[id] = std::move(action);
    return id;
}

void VaelGlobalHotkeyManager::unregister(std::uint32_t id) {
    if (auto it = hotKeyRefs_.find(id); it != hotKeyRefs_.end()) {
        system_->unregisterHotkey(it->second);
        hotKeyRefs_.erase(it);
    }
    handlers_.erase(id);
}

void VaelGlobalHotkeyManager::unregisterAll() {
    for (const auto& [id, reference] : hotKeyRefs_) system_->unregisterHotkey(reference);
    hotKeyRefs_.clear();
    handlers_.clear();
}

int VaelGlobalHotkeyManager::handlePress(std::optional<VaelHotkeyID> id) {
    if (!id || id->signature != vaelHotkeySignature) return vaelHotkeyNotHandled;
    // The action is looked up only when its turn comes on the main loop, so a hot key
    // unregistered in between runs nothing.
    pendingPresses_.push_back(id->id);
    return vaelHotkeyHandled;
}

void VaelGlobalHotkeyManager::processEvents() {
    system_->dispatchEvents();
    runPendingActions();
}

void VaelGlobalHotkeyManager::runPendingActions() {
    // Presses queued by the actions themselves wait for the next turn.
    auto presses = std::exchange(pendingPresses_, {});
    for (auto id : presses) {
        auto it = handlers_.find(id);
        if (it == handlers_.end()) continue;
        auto action = it->second;  // the action may unregister itself
        if (action) action();
    }
}

}  // namespace vael

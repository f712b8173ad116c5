#pragma once
// System-wide keyboard shortcuts that run an action on the owner's main loop.

#include "VaelKitHotkeys/VaelHotkeySystem.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// One key combination: a virtual key code of the ANSI keyboard layout (11 is B) and a modifier
// mask in the Carbon encoding (command 256, shift 512, option 2048, control 4096, added).
struct VaelHotkeyDescriptor {
    std::uint32_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    static constexpr std::uint32_t cmdShiftFlag = 768;
    static constexpr std::uint32_t cmdOptionFlag = 2304;

    bool operator==(const VaelHotkeyDescriptor&) const = default;

    // {"keyCode": n, "carbonModifiers": n}; both keys are required (JsonDecodeError otherwise).
    std::string encode() const;
    static VaelHotkeyDescriptor decode(std::string_view json);
};

struct VaelHotkeyDescriptorHash {
    std::size_t operator()(const VaelHotkeyDescriptor& d) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(d.keyCode) << 32) | d.carbonModifiers);
    }
};

// "VAEL" packed big-endian: tells this manager's hot keys apart from any other of the process.
inline constexpr std::uint32_t vaelHotkeySignature = 0x5641454C;

// Lives on the main thread: every call, the press handler and the actions run there, so the
// maps have no lock. An event loop watches `fileDescriptor()` and calls `processEvents()`.
class VaelGlobalHotkeyManager {
public:
    using Action = std::function<void()>;

    // The session's system (see makeDefaultHotkeySystem).
    VaelGlobalHotkeyManager();
    // `firstID` is the identifier of the first registration.
    explicit VaelGlobalHotkeyManager(std::unique_ptr<VaelHotkeySystem> system, std::uint32_t firstID = 1);
    // Unregisters every hot key and removes the press handler.
    ~VaelGlobalHotkeyManager();
    VaelGlobalHotkeyManager(const VaelGlobalHotkeyManager&) = delete;
    VaelGlobalHotkeyManager& operator=(const VaelGlobalHotkeyManager&) = delete;

    // The new identifier, or nothing when the system refuses the combination or the identifiers
    // are exhausted; a refused call still uses its identifier up, and none is ever reused.
    std::optional<std::uint32_t> registerHotkey(const VaelHotkeyDescriptor& descriptor, Action action);
    // An identifier that is not registered is ignored.
    void unregister(std::uint32_t id);
    void unregisterAll();

    int fileDescriptor() const { return system_->fileDescriptor(); }
    // Reads the system's presses, then runs the actions they queued.
    void processEvents();
    // Runs the queued presses' actions; a press whose hot key was unregistered since runs nothing.
    void runPendingActions();

private:
    int handlePress(std::optional<VaelHotkeyID> id);

    std::unique_ptr<VaelHotkeySystem> system_;
    std::uint64_t nextID_;  // one past the 32-bit range once every identifier is used
    std::map<std::uint32_t, VaelHotkeySystem::Reference> hotKeyRefs_;
    std::map<std::uint32_t, Action> handlers_;
    std::deque<std::uint32_t> pendingPresses_;
};

}  // namespace vael

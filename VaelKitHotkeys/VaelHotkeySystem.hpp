#pragma once
// The seam between the hot-key manager and the window system: registrations go down, presses
// come up. The X11 system implements it; tests drive a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vael {

// What a registration carries to the system and what a press brings back.
struct VaelHotkeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const VaelHotkeyID&) const = default;
};

// The answers of a press handler.
inline constexpr int vaelHotkeyHandled = 0;         // noErr
inline constexpr int vaelHotkeyNotHandled = -9874;  // eventNotHandledErr

class VaelHotkeySystem {
public:
    // Called by the system for each press of a registered combination; the argument is missing
    // when the press carries no readable hot-key identifier. Returns one of the answers above.
    using PressHandler = std::function<int(std::optional<VaelHotkeyID>)>;
    using Reference = std::uint64_t;

    virtual ~VaelHotkeySystem() = default;
    virtual void installHandler(PressHandler handler) = 0;
    virtual void removeHandler() = 0;
    // A reference to the new registration, or nothing when the system refuses the combination.
    virtual std::optional<Reference> registerHotkey(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                                    VaelHotkeyID id) = 0;
    virtual void unregisterHotkey(Reference reference) = 0;
    // The descriptor an event loop watches for presses, or -1 when the system has none.
    virtual int fileDescriptor() const { return -1; }
    // Reads what has arrived and calls the handler for each press.
    virtual void dispatchEvents() {}
};

// The desktop session's system: X11 when a display is reachable and the session is not Wayland
// (Wayland has no global grab), else nothing, and every registration is then refused.
std::unique_ptr<VaelHotkeySystem> makeDefaultHotkeySystem();

}  // namespace vael

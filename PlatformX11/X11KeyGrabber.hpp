#pragma once
// System-wide key grabs on the X server's root window through xcb. The header carries no xcb
// type, so the rest of the system can hold a grabber without the X headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vael::platform {

// The core X modifier bits a grab can ask for (the values of the X protocol's key masks).
enum X11Modifier : std::uint16_t {
    x11Shift = 1 << 0,
    x11Control = 1 << 2,
    x11Mod1 = 1 << 3,  // Alt
    x11Mod4 = 1 << 6,  // Super
};

class X11KeyGrabber {
public:
    // Called for each press of a grabbed combination with the grab's token.
    using PressHandler = std::function<void(std::uint64_t token)>;

    // Connects to `display` (the DISPLAY variable when empty); nullptr without a server.
    static std::unique_ptr<X11KeyGrabber> connect(const std::string& display = {});
    ~X11KeyGrabber();
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Grabs every key that produces `keysym` with exactly `modifiers` (X11Modifier bits), also
    // with NumLock and CapsLock held. Returns a token for `ungrab`, or nothing when the keysym
    // is on no key, the combination is already grabbed through this grabber, or the server
    // refuses a grab (another client holds it); a refused combination keeps no partial grab.
    // The grab follows the keysym: when the keyboard map changes (another layout), it moves to the
    // keys that type the keysym then. A key held down runs its press handler once, not once per
    // repeat.
    std::optional<std::uint64_t> grab(std::uint32_t keysym, std::uint16_t modifiers);
    // Releases a grab; an unknown token is ignored.
    void ungrab(std::uint64_t token);

    void setPressHandler(PressHandler handler);
    // The connection's descriptor: readable when events wait for `dispatchEvents`.
    int fileDescriptor() const;
    // Reads every event that has arrived and calls the press handler for grabbed presses.
    // False when the connection to the server is lost.
    bool dispatchEvents();
    // A round trip to the server: every event caused by requests sent before it has arrived.
    void sync();

private:
    struct State;
    explicit X11KeyGrabber(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vael::platform

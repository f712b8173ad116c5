#include "PlatformX11/X11KeyGrabber.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace vael::platform {

namespace {

constexpr std::uint32_t numLockKeysym = 0xff7f;
constexpr std::uint16_t meaningfulModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Lock keys change the state a press carries but not the combination the user means, so every
// grab is also made with them held.
std::vector<std::uint16_t> lockVariants(std::uint16_t numLockMask) {
    return {0, numLockMask, XCB_MOD_MASK_LOCK, std::uint16_t(numLockMask | XCB_MOD_MASK_LOCK)};
}

struct Grab {
    std::vector<xcb_keycode_t> keycodes;
    std::uint16_t modifiers = 0;
    std::vector<std::uint16_t> locks;  // as grabbed, should the NumLock modifier move later
};

}  // namespace

struct X11KeyGrabber::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t* symbols = nullptr;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, Grab> grabs;
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint64_t> tokenOfPress;
    PressHandler handler;
    std::uint16_t numLockMask = XCB_MOD_MASK_2;  // the usual place, until the mapping says otherwise

    ~State() {
        if (symbols) xcb_key_symbols_free(symbols);
        if (connection) xcb_disconnect(connection);
    }

    // The modifier that NumLock's key sets in the server's current modifier mapping.
    void readNumLockMask() {
        xcb_keycode_t* numLockKeys = xcb_key_symbols_get_keycode(symbols, numLockKeysym);
        if (!numLockKeys) return;
        if (auto* reply = xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr)) {
            const xcb_keycode_t* mapped = xcb_get_modifier_mapping_keycodes(reply);
            const int perModifier = reply->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int i = 0; i < perModifier; ++i)
                    for (auto* k = numLockKeys; *k != XCB_NO_SYMBOL; ++k)
                        if (mapped[modifier * perModifier + i] == *k) numLockMask = std::uint16_t(1u << modifier);
            std::free(reply);
        }
        std::free(numLockKeys);
    }

    void ungrabKeys(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t modifiers,
                    const std::vector<std::uint16_t>& locks) {
        for (auto keycode : keycodes)
            for (auto lock : locks) xcb_ungrab_key(connection, keycode, root, std::uint16_t(modifiers | lock));
        xcb_flush(connection);
    }
};

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrabber::~X11KeyGrabber() {
    if (!state_) return;
    for (const auto& [token, grab] : state_->grabs) state_->ungrabKeys(grab.keycodes, grab.modifiers, grab.locks);
}

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::connect(const std::string& display) {
    auto state = std::make_unique<State>();
    int screenNumber = 0;
    state->connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!state->connection || xcb_connection_has_error(state->connection)) return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    state->root = screens.data->root;
    state->symbols = xcb_key_symbols_alloc(state->connection);
    if (!state->symbols) return nullptr;
    state->readNumLockMask();
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(state)));
}

std::optional<std::uint64_t> X11KeyGrabber::grab(std::uint32_t keysym, std::uint16_t modifiers) {
    auto& s = *state_;
    modifiers &= meaningfulModifiers;
    std::vector<xcb_keycode_t> keycodes;
    if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(s.symbols, keysym)) {
        for (auto* k = found; *k != XCB_NO_SYMBOL; ++k) keycodes.push_back(*k);
        std::free(found);
    }
    if (keycodes.empty()) return std::nullopt;
    // The server lets one client grab a combination twice, so a second registration here would
    // silently share the grab and lose it when the first one is released.
    for (auto keycode : keycodes)
        if (s.tokenOfPress.contains({keycode, modifiers})) return std::nullopt;

    const auto locks = lockVariants(s.numLockMask);
    std::vector<xcb_void_cookie_t> cookies;
    for (auto keycode : keycodes)
        for (auto lock : locks)
            cookies.push_back(xcb_grab_key_checked(s.connection, 1, s.root, std::uint16_t(modifiers | lock), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(s.connection, cookie)) {
            refused = true;  // BadAccess: another client holds the combination
            std::free(error);
        }
    }
    if (refused || xcb_connection_has_error(s.connection)) {
        // Ungrabbing touches only this client's grabs, so the other client's grab stays.
        s.ungrabKeys(keycodes, modifiers, locks);
        return std::nullopt;
    }
    const std::uint64_t token = s.nextToken++;
    for (auto keycode : keycodes) s.tokenOfPress[{keycode, modifiers}] = token;
    s.grabs[token] = Grab{std::move(keycodes), modifiers, locks};
    return token;
}

void X11KeyGrabber::ungrab(std::uint64_t token) {
    auto& s = *state_;
    auto it = s.grabs.find(token);
    if (it == s.grabs.end()) return;
    s.ungrabKeys(it->second.keycodes, it->second.modifiers, it->second.locks);
    for (auto keycode : it->second.keycodes) s.tokenOfPress.erase({keycode, it->second.modifiers});
    s.grabs.erase(it);
}

void X11KeyGrabber::setPressHandler(PressHandler handler) { state_->handler = std::move(handler); }

int X11KeyGrabber::fileDescriptor() const { return xcb_get_file_descriptor(state_->connection); }

bool X11KeyGrabber::dispatchEvents() {
    auto& s = *state_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(s.connection)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            xcb_refresh_keyboard_mapping(s.symbols, mapping);
            s.readNumLockMask();
        } else if (type == XCB_KEY_PRESS) {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            auto found = s.tokenOfPress.find({press->detail, std::uint16_t(press->state & meaningfulModifiers)});
            if (found != s.tokenOfPress.end() && s.handler) {
                const auto token = found->second;
                std::free(event);
                s.handler(token);  // may grab or ungrab, so no iterator is held across it
                continue;
            }
        }
        std::free(event);
    }
    return xcb_connection_has_error(s.connection) == 0;
}

void X11KeyGrabber::sync() {
    auto& s = *state_;
    std::free(xcb_get_input_focus_reply(s.connection, xcb_get_input_focus(s.connection), nullptr));
}

}  // namespace vael::platform

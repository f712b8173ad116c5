#include "PlatformX11/X11KeyGrabber.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a structure field `explicit`, a C++ keyword, renamed while it is read.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include <cstdlib>
#include <map>
#include <set>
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
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
    std::vector<xcb_keycode_t> keycodes;  // the keys that type the keysym now; empty while refused
    std::vector<std::uint16_t> locks;     // as grabbed, should the NumLock modifier move later
};

// The keyboard map parts whose change can move a keysym to another key or NumLock to another
// modifier.
constexpr std::uint16_t keyboardMapParts =
    XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;

}  // namespace

struct X11KeyGrabber::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_key_symbols_t* symbols = nullptr;
    std::uint64_t nextToken = 1;
    std::map<std::uint64_t, Grab> grabs;
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint64_t> tokenOfPress;
    // Grabbed keys pressed and not yet released: the server repeats a held key's press, and only
    // the first press of a hold runs the action.
    std::set<xcb_keycode_t> held;
    PressHandler handler;
    std::uint16_t numLockMask = XCB_MOD_MASK_2;  // the usual place, until the mapping says otherwise
    std::optional<std::uint8_t> xkbFirstEvent;   // where XKB's events start, when the server has XKB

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

    // XKB tells this client a held key's repeats as presses without releases between them (the
    // core protocol sends a release and a press per repeat, which no client can tell from typing),
    // and tells it of keyboard map changes, which replace the core MappingNotify for a client that
    // uses XKB. Without XKB, mapping changes still arrive as MappingNotify.
    void useXkb() {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xkb_id);
        if (!extension || !extension->present) return;
        auto* use = xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr);
        const bool supported = use && use->supported;
        std::free(use);
        if (!supported) return;
        xkbFirstEvent = extension->first_event;
        std::free(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, keyboardMapParts,
                              keyboardMapParts, nullptr);
        xcb_flush(connection);
    }

    bool isKeyboardMapEvent(const xcb_generic_event_t* event) const {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY)
            return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER;
        if (!xkbFirstEvent || type != *xkbFirstEvent) return false;
        const auto xkbType = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
        return xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY;
    }

    std::vector<xcb_keycode_t> keycodesOf(std::uint32_t keysym) const {
        std::vector<xcb_keycode_t> keycodes;
        if (xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols, keysym)) {
            for (auto* k = found; *k != XCB_NO_SYMBOL; ++k) keycodes.push_back(*k);
            std::free(found);
        }
        return keycodes;
    }

    // Grabs every key of `keycodes` with `modifiers` and each lock variant; all or none.
    bool grabKeys(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t modifiers,
                  const std::vector<std::uint16_t>& locks) {
        std::vector<xcb_void_cookie_t> cookies;
        for (auto keycode : keycodes)
            for (auto lock : locks)
                cookies.push_back(xcb_grab_key_checked(connection, 1, root, std::uint16_t(modifiers | lock), keycode,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                refused = true;  // BadAccess: another client holds the combination
                std::free(error);
            }
        }
        if (!refused && !xcb_connection_has_error(connection)) return true;
        // Ungrabbing touches only this client's grabs, so the other client's grab stays.
        ungrabKeys(keycodes, modifiers, locks);
        return false;
    }

    void ungrabKeys(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t modifiers,
                    const std::vector<std::uint16_t>& locks) {
        for (auto keycode : keycodes) {
            for (auto lock : locks) xcb_ungrab_key(connection, keycode, root, std::uint16_t(modifiers | lock));
            held.erase(keycode);
        }
        xcb_flush(connection);
    }

    // After a keyboard map change every grab moves to the keys that now type its keysym, with the
    // lock modifiers where they now are. A combination another client took meanwhile stays
    // registered without keys until a later change frees it. Every old grab goes first: one
    // grab's new key may be another's old one.
    void regrabAll() {
        xcb_key_symbols_free(symbols);
        symbols = xcb_key_symbols_alloc(connection);
        readNumLockMask();
        tokenOfPress.clear();
        for (auto& [token, grab] : grabs) ungrabKeys(grab.keycodes, grab.modifiers, grab.locks);
        for (auto& [token, grab] : grabs) {
            grab.keycodes = keycodesOf(grab.keysym);
            grab.locks = lockVariants(numLockMask);
            bool taken = false;
            for (auto keycode : grab.keycodes) taken = taken || tokenOfPress.contains({keycode, grab.modifiers});
            if (taken || !grabKeys(grab.keycodes, grab.modifiers, grab.locks)) {
                grab.keycodes.clear();
                continue;
            }
            for (auto keycode : grab.keycodes) tokenOfPress[{keycode, grab.modifiers}] = token;
        }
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
    state->useXkb();
    state->symbols = xcb_key_symbols_alloc(state->connection);
    if (!state->symbols) return nullptr;
    state->readNumLockMask();
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(state)));
}

std::optional<std::uint64_t> X11KeyGrabber::grab(std::uint32_t keysym, std::uint16_t modifiers) {
    auto& s = *state_;
    modifiers &= meaningfulModifiers;
    std::vector<xcb_keycode_t> keycodes = s.keycodesOf(keysym);
    if (keycodes.empty()) return std::nullopt;
    // The server lets one client grab a combination twice, so a second registration here would
    // silently share the grab and lose it when the first one is released.
    for (auto keycode : keycodes)
        if (s.tokenOfPress.contains({keycode, modifiers})) return std::nullopt;

    auto locks = lockVariants(s.numLockMask);
    if (!s.grabKeys(keycodes, modifiers, locks)) return std::nullopt;
    const std::uint64_t token = s.nextToken++;
    for (auto keycode : keycodes) s.tokenOfPress[{keycode, modifiers}] = token;
    s.grabs[token] = Grab{keysym, modifiers, std::move(keycodes), std::move(locks)};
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
    // One layout switch brings several map events; the grabs move once, before the next press or
    // when no event is left.
    bool mapChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(s.connection)) {
        const auto type = event->response_type & 0x7f;
        if (s.isKeyboardMapEvent(event)) {
            mapChanged = true;
        } else if (type == XCB_KEY_PRESS) {
            if (std::exchange(mapChanged, false)) s.regrabAll();
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            auto found = s.tokenOfPress.find({press->detail, std::uint16_t(press->state & meaningfulModifiers)});
            // A press of a key already held is the server repeating it.
            if (found != s.tokenOfPress.end() && s.held.insert(press->detail).second && s.handler) {
                const auto token = found->second;
                std::free(event);
                s.handler(token);  // may grab or ungrab, so no iterator is held across it
                continue;
            }
        } else if (type == XCB_KEY_RELEASE) {
            s.held.erase(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
        }
        std::free(event);
    }
    if (mapChanged) s.regrabAll();
    return xcb_connection_has_error(s.connection) == 0;
}

void X11KeyGrabber::sync() {
    auto& s = *state_;
    std::free(xcb_get_input_focus_reply(s.connection, xcb_get_input_focus(s.connection), nullptr));
}

}  // namespace vael::platform

/*
 * Sets and reads the hint in a window's _NET_WM_STATE property that keeps it out of the taskbar,
 * over a connection the caller owns. The setter looks up the window's map state first, because
 * that decides whether it edits the property itself or sends a request to the root window. The
 * reader looks only at the property. Both wait for server replies, so they block for several round
 * trips.
 */
#include "PlatformX11/X11WindowState.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vael::platform {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The name is created on the server when it is not there yet, so the result is XCB_ATOM_NONE only
// when no reply came.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads at most 1024 atoms. A property that is absent or holds another type gives an empty list.
std::vector<xcb_atom_t> stateAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes give three atoms.
    return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

bool x11SetSkipsTaskbar(xcb_connection_t* c, std::uint32_t window, bool skips) {
    if (!c || !window) return false;
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // Asked only for the root of the window's own screen, where the request for a mapped window
    // goes.
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!attributes || !tree) return false;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t hints[] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};

    // The property is replaced whole, so its other atoms are read first and written back. A hint
    // already there is not added twice.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<xcb_atom_t> atoms = stateAtoms(c, window, state);
        for (const xcb_atom_t hint : hints) {
            const auto found = std::find(atoms.begin(), atoms.end(), hint);
            if (skips && found == atoms.end()) atoms.push_back(hint);
            if (!skips && found != atoms.end()) atoms.erase(found);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, std::uint32_t(atoms.size()),
                            atoms.data());
    } else {
        // The window manager owns a mapped window's state: it is asked, as the hint's protocol says.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = state;
        message.data.data32[0] = skips ? 1 : 0;  // add, remove
        message.data.data32[1] = hints[0];
        message.data.data32[2] = hints[1];
        message.data.data32[3] = 1;  // from a normal program
        // These masks pick the clients that listen on the root for window management requests,
        // which is how the window manager gets the message.
        xcb_send_event(c, 0, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
    // For a mapped window this says that the request was sent, not that the window manager has
    // followed it.
    return true;
}

bool x11SkipsTaskbar(xcb_connection_t* c, std::uint32_t window) {
    if (!c || !window) return false;
    const std::vector<xcb_atom_t> atoms = stateAtoms(c, window, atom(c, "_NET_WM_STATE"));
    return std::find(atoms.begin(), atoms.end(), atom(c, "_NET_WM_STATE_SKIP_TASKBAR")) != atoms.end();
}

}  // namespace vael::platform

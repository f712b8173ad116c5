#pragma once
// A window's place in the desktop's taskbar, through the window manager's state hints. The header
// carries no xcb type; the connection is the one the window was made on, so that the hint and the
// window's own requests reach the server in order.

#include <cstdint>

struct xcb_connection_t;

namespace vael::platform {

// Keeps the window out of the taskbar (and the pager), or lets it back in. A window that is not
// mapped gets the hint on itself, where the window manager reads it when the window is shown; a
// mapped one asks the window manager, which changes the hint for it. Returns false when the window
// does not exist.
bool x11SetSkipsTaskbar(xcb_connection_t* connection, std::uint32_t window, bool skips);
// Whether the window's state hint keeps it out of the taskbar now.
bool x11SkipsTaskbar(xcb_connection_t* connection, std::uint32_t window);

}  // namespace vael::platform

#pragma once
// What the studio asks of the desktop session over D-Bus: the computer's name as its owner set it,
// and notifications.

#include <string>

namespace vael {

// hostname1's PrettyHostname, else the host name, else "This Computer".
std::string desktopComputerName();
// Posts a notification through org.freedesktop.Notifications; does nothing without that service.
void postDesktopNotification(const std::string& title, const std::string& body);

}  // namespace vael

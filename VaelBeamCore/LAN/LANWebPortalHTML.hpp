#pragma once
// The one self-contained page the LAN service serves at "/": any browser on the network sends
// files and clipboard text to this machine, fetches the text it offers and downloads its shares.
// The page loads nothing else; its script talks to the service's routes on the same origin.

#include <string>
#include <string_view>

namespace vael::LANWebPortalHTML {

// The complete page (UTF-8). The device name is HTML-escaped wherever it appears; the PIN field
// is present only when the service requires a PIN.
std::string render(std::string_view deviceName, bool requiresPIN);

}  // namespace vael::LANWebPortalHTML

#pragma once
// What the LAN service asks of a request before it lets the request act, so that a web page the
// user happens to open cannot use the user's browser against it. Stateless.
//
// Browsers always send Host, and send Origin or Sec-Fetch-Site with every request a page makes;
// the LAN client, curl and other peers send neither Origin nor Sec-Fetch-Site, and they are
// served as they always were.

#include "VaelBeamCore/LAN/LANRequestHead.hpp"

#include <string>
#include <vector>

namespace vael::LANRequestGuards {

// Whether the Host header names this machine: an IPv4 literal, a bracketed IPv6 literal, or one
// of `ownNames` (compared without regard to case or a final dot), each with or without a port.
// A request without Host is no browser's and passes. A page whose own name was pointed at this
// machine's address (DNS rebinding) sends its own name, and fails.
bool isOwnHost(const LANRequestHead& request, const std::vector<std::string>& ownNames);

// Whether the request comes from the portal page itself, or from no page at all: a Sec-Fetch-Site
// other than "same-origin" or "none" fails, and so does an Origin other than "http://" + Host.
bool isSameOrigin(const LANRequestHead& request);

// Whether a browser sends a request like this one only after a preflight, which this service
// never allows: it carries an "X-VaelBeam-" header or a JSON content type. A page elsewhere can
// send a form or a no-cors fetch without asking; it can set neither.
bool needsPreflight(const LANRequestHead& request);

}  // namespace vael::LANRequestGuards

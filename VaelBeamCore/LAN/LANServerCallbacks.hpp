#pragma once
// How the host of a LAN server hears of what happened on it. Every callback is called on a
// connection worker, outside the server's lock and before the peer's reply is sent, so it must
// return promptly; the host hops to its own thread itself.

#include "VaelBeamCore/Records/LANRecords.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vael {

// Wrong PINs have come past what an owner mistyping sends: someone may be guessing.
struct LANPinGuessing {
    int wrongPINs = 0;                   // so far
    std::vector<std::string> addresses;  // the peer addresses they came from, first seen first
    // Before the PIN of a device that has not shown the right one is compared again; it grows
    // with every further wrong PIN. Devices that have shown it are not held back.
    std::chrono::seconds wait{0};
};

struct LANServerCallbacks {
    std::function<void(const LANReceivedFileItem&)> onFileReceived;
    std::function<void(const LANClipboardMessage&)> onClipboardReceived;
    // Once for each round of guessing. The host shows the owner that someone is guessing, from
    // where, and what they can do: turn the service off, or choose a longer PIN.
    std::function<void(const LANPinGuessing&)> onPINGuessing;
};

}  // namespace vael

#pragma once
// How the host of a LAN server hears of what happened on it. Every callback is called on a
// connection worker, outside the server's lock and before the peer's reply is sent, so it must
// return promptly; the host hops to its own thread itself.

#include "VaelBeamCore/Records/LANRecords.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vael {

// A PIN the server gave up because it was being guessed.
struct LANPinReplacement {
    std::string pin;                     // what every guarded request needs from now on
    int wrongTries = 0;                  // the wrong PINs the old one received
    std::vector<std::string> addresses;  // the peer addresses they came from, first seen first
};

struct LANServerCallbacks {
    std::function<void(const LANReceivedFileItem&)> onFileReceived;
    std::function<void(const LANClipboardMessage&)> onClipboardReceived;
    // The host shows the owner that someone guessed (and from where) and the new PIN to pair
    // with, and keeps that PIN in its settings: the old one opens nothing any more.
    std::function<void(const LANPinReplacement&)> onPINReplaced;
};

}  // namespace vael

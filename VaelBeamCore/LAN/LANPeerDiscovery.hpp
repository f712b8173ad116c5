#pragma once
// Finds the other machines on the local network that run the LAN sharing service: browses the
// DNS-SD type "_vaelbeam._tcp" in "local.", reads each advertisement's TXT record, and records a
// peer once a TCP connection to its resolved address and port succeeds (nothing is sent on it).
// After every browse update and every recorded peer, the observer gets the whole current list,
// sorted by device name in code-point order.
//
// A peer's key is its TXT "id" (its service name without one): two advertisements with one id
// are one peer, the later connection replacing the earlier. This machine's own service is never
// reported: neither one named like this machine nor one carrying its server's id (its announced
// name differs after a clash on the network, or when a long name was cut). A peer leaves the
// list at the first browse update that no longer carries it.
//
// Threads: one worker thread of the object's own runs the browse handling, the connection
// attempts and every observer call, one at a time; the observer is never called under the lock,
// so it may call stop() or start(). start() and stop() may be called from any thread. stop()
// cancels the browse and every connection attempt; once it has returned the observer is not
// called again for that browse (a call running on another thread is waited for first).

#include "Platform/DnsSd/DnsSdBrowser.hpp"
#include "VaelBeamCore/Records/LANRecords.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vael {

struct LANPeerDiscoveryOptions {
    platform::DnsSdBrowser browser = platform::browseThroughAvahi;
    // A connection attempt that has neither succeeded nor failed by then is given up.
    std::chrono::milliseconds connectTimeout{5000};
};

class LANPeerDiscovery {
public:
    using Observer = std::function<void(const std::vector<LANPeerInfo>& peers)>;

    explicit LANPeerDiscovery(LANPeerDiscoveryOptions options = {});
    // Stops browsing and ends the worker; must not be called from the observer.
    ~LANPeerDiscovery();
    LANPeerDiscovery(const LANPeerDiscovery&) = delete;
    LANPeerDiscovery& operator=(const LANPeerDiscovery&) = delete;

    // Stops any earlier browse, then browses again with this machine's service name, the
    // observer, and the id this machine's server announces (LANBeamServer::deviceID), if any.
    void start(std::string localDeviceName, Observer onChange, std::string localDeviceID = {});
    // Stops browsing and forgets every peer; the observer is not called. Idempotent.
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vael

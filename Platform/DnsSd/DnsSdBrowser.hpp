#pragma once
// DNS-SD service browsing on the local network, through the Avahi daemon (libavahi-client over
// the system D-Bus, whose address DBUS_SYSTEM_BUS_ADDRESS may override). Every service found is
// resolved to an address, a port and its TXT record before it is reported.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vael::platform {

// One advertised service and what resolving it gave.
struct DnsSdFoundService {
    std::string name;    // the instance name, as advertised
    std::string type;
    std::string domain;
    std::string address;     // numeric; an IPv4 one whenever the service has one
    int interfaceIndex = 0;  // where the address was found (the zone of a link-local address)
    std::uint16_t port = 0;
    // "key=value" entries in record order (a key without "=" has an empty value); nullopt when
    // the service has no TXT record, or only the empty one.
    std::optional<std::vector<std::pair<std::string, std::string>>> txt;

    bool operator==(const DnsSdFoundService&) const = default;
};

// Every resolved service of the browsed type, one entry a service, sorted by name, after each
// change: a service found, resolved again with other data, or gone. Called on the browse's own
// thread; it must not destroy the browse.
using DnsSdBrowseReport = std::function<void(const std::vector<DnsSdFoundService>& services)>;

// A running browse. Destroying it stops browsing and resolving; no report runs after the
// destructor has returned.
class DnsSdBrowse {
public:
    virtual ~DnsSdBrowse() = default;
};

using DnsSdBrowser =
    std::function<std::unique_ptr<DnsSdBrowse>(const std::string& type, const std::string& domain, DnsSdBrowseReport)>;

// Browses through Avahi. Never waits on the daemon or the bus: that happens on a thread of the
// browse's own. Without a daemon it stays silent until one appears; a failing browser stays
// silent too.
std::unique_ptr<DnsSdBrowse> browseThroughAvahi(const std::string& type, const std::string& domain,
                                                DnsSdBrowseReport report);

}  // namespace vael::platform

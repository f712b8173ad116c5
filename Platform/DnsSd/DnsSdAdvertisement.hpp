#pragma once
// DNS-SD service advertisement on the local network, through the Avahi daemon (libavahi-client
// over the system D-Bus, whose address DBUS_SYSTEM_BUS_ADDRESS may override).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vael::platform {

struct DnsSdService {
    std::string name;    // one DNS label: at most 63 bytes of UTF-8
    std::string type;    // "_name._tcp"
    std::string domain;  // empty for the default domain ("local")
    std::uint16_t port = 0;
    // TXT entries "key=value", in this order; each entry at most 255 bytes.
    std::vector<std::pair<std::string, std::string>> txt;
};

enum class DnsSdEvent {
    established,  // the service is announced under the name in `detail`
    renamed,      // another host holds the name: announcing under `detail` instead
    waiting,      // no daemon yet; the service is announced once one appears
    failed,       // the service is not announced; `detail` says why
};
// Called on the advertisement's own thread; it must not destroy the advertisement.
using DnsSdReport = std::function<void(DnsSdEvent event, const std::string& detail)>;

// One announced service, withdrawn when the object goes.
class DnsSdAdvertisement {
public:
    virtual ~DnsSdAdvertisement() = default;
    // The name announced last (another than asked for after a collision).
    virtual std::string currentName() const = 0;
    // The host name the service points at ("desk.local", or another after a clash of host
    // names); empty until it is known.
    virtual std::string hostName() const { return {}; }
};

using DnsSdPublisher = std::function<std::unique_ptr<DnsSdAdvertisement>(const DnsSdService&, DnsSdReport)>;

// Announces through Avahi. Never waits on the daemon or the bus: all of that happens on a thread
// of the advertisement's own, and every outcome, failures included, arrives through `report`.
std::unique_ptr<DnsSdAdvertisement> publishThroughAvahi(const DnsSdService& service, DnsSdReport report);

}  // namespace vael::platform

/*
 * Looks for services of one type through Avahi and hands the owner a fresh list whenever a service
 * is resolved or a resolved one is lost. Control starts with a timer that connects the client on
 * the poll thread; the client's state callback opens a browser, the browser's callback adds and
 * removes instances, and a resolver for each instance fills in address, port and TXT data.
 * report() then folds the instances into one entry a service. When the daemon goes away, the
 * instances are dropped and the same path starts over with a new client. The shared state has no
 * lock, because after construction it is touched on the poll thread until the destructor has
 * stopped it.
 */
#include "Platform/DnsSd/DnsSdBrowser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <list>
#include <map>
#include <tuple>

namespace vael::platform {
namespace {

// Every Avahi object below lives on the threaded poll's thread, as in the advertisement: the
// client is made there, all callbacks run there, and the destructor stops that thread before it
// frees anything.
class AvahiBrowse final : public DnsSdBrowse {
public:
    AvahiBrowse(std::string type, std::string domain, DnsSdBrowseReport report)
        : type_(std::move(type)), domain_(std::move(domain)), report_(std::move(report)) {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) return;
        timeval now{};
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        // An elapsed time of 0 ms is already due, so connectNow runs as soon as the loop starts.
        // This puts the connection, which talks to the bus, on the poll thread instead of the
        // constructor's caller.
        api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiBrowse::connectNow, this);
        if (avahi_threaded_poll_start(poll_) < 0) {
            avahi_threaded_poll_free(poll_);
            // With poll_ null the destructor has nothing to do, and the object lives on as a
            // browse that never reports.
            poll_ = nullptr;
        }
    }

    ~AvahiBrowse() override {
        if (!poll_) return;
        // Stopping waits for the poll thread to end, so no callback can be running past this
        // point. This is also why a report must not destroy the browse: the thread would wait for
        // itself.
        avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);  // frees the browser and every resolver
        // The poll goes last, since the client keeps its watches and timeouts in it.
        avahi_threaded_poll_free(poll_);
    }

private:
    // One service as one interface and protocol announce it.
    struct Instance {
        Instance(AvahiIfIndex i, AvahiProtocol p, std::string n, std::string t, std::string d, AvahiBrowse* o)
            : interface(i), protocol(p), name(std::move(n)), type(std::move(t)), domain(std::move(d)), owner(o) {}

        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
        // Resolver callbacks receive just the Instance; through this they reach resolve() and
        // report().
        AvahiBrowse* owner;
        AvahiServiceResolver* resolver = nullptr;
        // The family asked for in the current attempt. IPv4 comes first, and a failure while this
        // is still IPv4 starts the one IPv6 attempt.
        AvahiProtocol addressFamily = AVAHI_PROTO_INET;
        // The last successful resolution. Empty means the instance has not yet appeared in any
        // report.
        std::optional<DnsSdFoundService> resolved;
        bool resolvedIPv4 = false;
    };

    static void connectNow(AvahiTimeout* timeout, void* self) {
        auto& browse = *static_cast<AvahiBrowse*>(self);
        // An Avahi timeout stays allocated after it fires, so its own callback frees it.
        avahi_threaded_poll_get(browse.poll_)->timeout_free(timeout);
        browse.connect();
    }

    // Runs once at the start and again after each loss of the daemon. AVAHI_CLIENT_NO_FAIL makes a
    // missing daemon a waiting state (CONNECTING) instead of an error; if no client can be made
    // even so, client_ stays null and nothing is reported.
    void connect() {
        int error = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiBrowse::onClient, this,
                                   &error);
    }

    // `client` rather than client_: the first call comes from inside avahi_client_new.
    static void onClient(AvahiClient* client, AvahiClientState state, void* opaque) {
        auto& self = *static_cast<AvahiBrowse*>(opaque);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // In all three states the daemon can be reached, and browsing does not depend on its
            // own host name being settled. The client may pass through several of them, for
            // example REGISTERING and then RUNNING, so the check keeps it to one browser.
            if (!self.browser_)
                self.browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          self.type_.c_str(),
                                                          self.domain_.empty() ? nullptr : self.domain_.c_str(),
                                                          AvahiLookupFlags(0), &AvahiBrowse::onBrowse, &self);
            break;
        case AVAHI_CLIENT_FAILURE:
            // Other failures leave the client and the services last reported as they are.
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away with everything it had found: wait for the next one.
                avahi_client_free(client);
                // Freeing the client also freed its browser and resolvers. browser_ must be null
                // for the next client to open a new one, and the resolver pointers in instances_
                // must be dropped without being freed again.
                self.client_ = nullptr;
                self.browser_ = nullptr;
                // Has to be worked out before the list is cleared. The owner gets an empty list if
                // it had been told of services, and no call if there were none to take back.
                const bool hadServices = std::any_of(self.instances_.begin(), self.instances_.end(),
                                                     [](const Instance& i) { return i.resolved.has_value(); });
                self.instances_.clear();
                if (hadServices) self.report();
                self.connect();
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* opaque) {
        auto& self = *static_cast<AvahiBrowse*>(opaque);
        // The remaining events describe no service and may carry a null name, which the string
        // comparisons below could not take.
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        // The same service counts separately for each interface and protocol: seen on two
        // interfaces over both IPv4 and IPv6, it makes four instances, each removed by its own
        // event.
        const auto found = std::find_if(self.instances_.begin(), self.instances_.end(), [&](const Instance& i) {
            return i.interface == interface && i.protocol == protocol && i.name == name && i.type == type &&
                   i.domain == domain;
        });
        if (event == AVAHI_BROWSER_NEW) {
            if (found != self.instances_.end()) return;
            // Nothing is reported yet; the owner first hears of the service when onResolve
            // succeeds.
            auto& instance = self.instances_.emplace_back(interface, protocol, name, type, domain, &self);
            self.resolve(instance, AVAHI_PROTO_INET);
            return;
        }
        if (found == self.instances_.end()) return;
        // The resolver holds a pointer to the instance, so it must be gone before the instance is
        // erased.
        if (found->resolver) avahi_service_resolver_free(found->resolver);
        const bool wasReported = found->resolved.has_value();
        self.instances_.erase(found);
        if (wasReported) self.report();
    }

    // Replaces the instance's resolver pointer, so an earlier resolver must have been freed by
    // then. The instance's protocol says where the query is sent, while addressFamily says which
    // kind of address is wanted.
    void resolve(Instance& instance, AvahiProtocol addressFamily) {
        instance.addressFamily = addressFamily;
        instance.resolver = avahi_service_resolver_new(client_, instance.interface, instance.protocol,
                                                       instance.name.c_str(), instance.type.c_str(),
                                                       instance.domain.c_str(), addressFamily, AvahiLookupFlags(0),
                                                       &AvahiBrowse::onResolve, &instance);
    }

    // The resolver stays open and reports again whenever the service's data change.
    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char* name, const char* type, const char* domain, const char*,
                          const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                          void* opaque) {
        auto& instance = *static_cast<Instance*>(opaque);
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            avahi_service_resolver_free(resolver);
            // Cleared so that a later removal does not free it twice, which matters once the IPv6
            // attempt has failed too and no new resolver follows.
            instance.resolver = nullptr;
            // A host without an IPv4 address may still have an IPv6 one; an earlier resolution stays.
            if (instance.addressFamily == AVAHI_PROTO_INET) instance.owner->resolve(instance, AVAHI_PROTO_INET6);
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        DnsSdFoundService service{name, type, domain, text, interface, port, std::nullopt};
        // A record made of a single empty string is how DNS-SD writes "no data", so it leaves txt
        // at nullopt. One with "a=1" gives a list with one pair.
        if (txt && !(avahi_string_list_length(txt) == 1 && avahi_string_list_get_size(txt) == 0)) {
            std::vector<std::pair<std::string, std::string>> entries;
            for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
                char* key = nullptr;
                char* value = nullptr;
                // Both strings are allocated for the caller and must be freed with avahi_free. For
                // an entry without "=" the value is null, which is stored as an empty string.
                if (avahi_string_list_get_pair(item, &key, &value, nullptr) < 0) continue;
                entries.emplace_back(key ? key : "", value ? value : "");
                avahi_free(key);
                avahi_free(value);
            }
            service.txt = std::move(entries);
        }
        instance.resolved = std::move(service);
        instance.resolvedIPv4 = address->proto == AVAHI_PROTO_INET;
        instance.owner->report();
    }

    // One entry a service: of the interfaces and protocols announcing it, an IPv4 address first,
    // then the lowest interface index.
    void report() {
        std::map<std::tuple<std::string, std::string, std::string>, const Instance*> best;
        for (const auto& instance : instances_) {
            if (!instance.resolved) continue;
            // A new key starts with a null pointer, so the first resolved instance is taken. After
            // that the smaller pair wins: IPv4 on interface 3 is (false, 3) and beats IPv6 on
            // interface 2, (true, 2), while between two IPv4 ones interface 2 beats 3.
            auto& chosen = best[{instance.name, instance.type, instance.domain}];
            if (!chosen || std::pair(!instance.resolvedIPv4, instance.interface) <
                               std::pair(!chosen->resolvedIPv4, chosen->interface))
                chosen = &instance;
        }
        std::vector<DnsSdFoundService> services;  // by name, the map's order
        for (const auto& [key, instance] : best) services.push_back(*instance->resolved);
        if (report_) report_(services);
    }

    // Type and domain are kept for the browse's whole life, because each reconnection opens a new
    // browser with them.
    const std::string type_;
    const std::string domain_;
    const DnsSdBrowseReport report_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::list<Instance> instances_;  // stable addresses: each is its resolver's user data
};

}  // namespace

// Returns an object even when the poll thread could not be started.
std::unique_ptr<DnsSdBrowse> browseThroughAvahi(const std::string& type, const std::string& domain,
                                                DnsSdBrowseReport report) {
    return std::make_unique<AvahiBrowse>(type, domain, std::move(report));
}

}  // namespace vael::platform

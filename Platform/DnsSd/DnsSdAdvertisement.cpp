/*
 * Publishes one service through the Avahi daemon and keeps it published across name collisions and
 * daemon restarts. The constructor starts an event thread whose first timeout creates the client;
 * the client's running state leads to announce, which fills and commits an entry group, and the
 * group's state then reports success or a collision. A collision picks a new name and announces
 * again. Callbacks own the client and group pointers, while the two names are shared with callers
 * under a mutex.
 */
#include "Platform/DnsSd/DnsSdAdvertisement.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <mutex>

namespace vael::platform {
namespace {

// Every Avahi object below lives on the threaded poll's thread: the callbacks run there, and the
// first client is made there too (a timeout due at once), so nothing waits on D-Bus in the
// caller. The destructor stops that thread before freeing anything.
class AvahiAdvertisement final : public DnsSdAdvertisement {
public:
    AvahiAdvertisement(const DnsSdService& service, DnsSdReport report)
        : service_(service), name_(service.name), report_(std::move(report)) {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            tell(DnsSdEvent::failed, "cannot start the Avahi event thread");
            return;
        }
        timeval now{};
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        // Due immediately, but it fires only once the thread below runs. It has to be registered
        // before the start, while no other thread uses the poll.
        api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &AvahiAdvertisement::connectNow, this);
        if (avahi_threaded_poll_start(poll_) < 0) {
            tell(DnsSdEvent::failed, "cannot start the Avahi event thread");
            avahi_threaded_poll_free(poll_);
            // Marks the object as inert: the destructor then skips stopping and freeing a poll
            // that never ran.
            poll_ = nullptr;
        }
    }

    // Must run on a thread other than the poll's, because stopping waits for that thread to end.
    // So a report callback must not destroy this object.
    ~AvahiAdvertisement() override {
        if (!poll_) return;
        avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);  // frees the entry group, withdrawing the service
        avahi_threaded_poll_free(poll_);
    }

    std::string currentName() const override {
        std::lock_guard guard(nameLock_);
        return name_;
    }

    std::string hostName() const override {
        std::lock_guard guard(nameLock_);
        return hostName_;
    }

private:
    // Reports come on the poll thread, except for start failures, which come from inside the
    // constructor before the caller holds the object.
    void tell(DnsSdEvent event, const std::string& detail) const {
        if (report_) report_(event, detail);
    }

    void connect() {
        int error = 0;
        // With NO_FAIL a missing daemon is no error: the client is created in the connecting state
        // and moves on by itself when the daemon appears.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &AvahiAdvertisement::onClient,
                                   this, &error);
        if (!client_) tell(DnsSdEvent::failed, std::string("Avahi client: ") + avahi_strerror(error));
    }

    static void connectNow(AvahiTimeout* timeout, void* self) {
        // Avahi timeouts stay allocated after firing, so this one is freed by its own callback.
        avahi_threaded_poll_get(static_cast<AvahiAdvertisement*>(self)->poll_)->timeout_free(timeout);
        static_cast<AvahiAdvertisement*>(self)->connect();
    }

    // `client` rather than client_: the first call comes from inside avahi_client_new.
    static void onClient(AvahiClient* client, AvahiClientState state, void* opaque) {
        auto& self = *static_cast<AvahiAdvertisement*>(opaque);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // Read again on each entry to the running state, since the host name may have
                // changed in a collision.
                if (const char* host = avahi_client_get_host_name_fqdn(client)) {
                    std::lock_guard guard(self.nameLock_);
                    self.hostName_ = host;
                }
                self.announce(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name is being (re)negotiated; the service follows once it settles.
                if (self.group_) avahi_entry_group_reset(self.group_);
                break;
            case AVAHI_CLIENT_CONNECTING:
                self.tell(DnsSdEvent::waiting, "the Avahi daemon is not running");
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                    // The daemon went away: wait for the next one.
                    self.tell(DnsSdEvent::waiting, "the Avahi daemon went away");
                    // Freeing the client frees its entry group as well, so group_ is only cleared;
                    // a stale pointer would make announce skip creating a new group. name_
                    // survives, so the service comes back under its latest name.
                    avahi_client_free(client);
                    self.client_ = nullptr;
                    self.group_ = nullptr;
                    self.connect();
                } else {
                    self.tell(DnsSdEvent::failed, std::string("Avahi: ") + avahi_strerror(avahi_client_errno(client)));
                }
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* opaque) {
        auto& self = *static_cast<AvahiAdvertisement*>(opaque);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self.tell(DnsSdEvent::established, self.currentName());
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host on the network holds the name. The order matters: the new name must
                // be set and the group emptied before announce, which does nothing for a group
                // that still has entries.
                self.rename();
                avahi_entry_group_reset(group);
                self.announce(avahi_entry_group_get_client(group));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self.tell(DnsSdEvent::failed,
                          std::string("Avahi: ") + avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }

    void rename() {
        // Avahi derives the next name from the current one: "Printer" becomes "Printer #2", then
        // "Printer #3".
        char* alternative = avahi_alternative_service_name(currentName().c_str());
        {
            std::lock_guard guard(nameLock_);
            name_ = alternative;
        }
        avahi_free(alternative);
        // Told after the lock is released, because currentName takes the same lock, and a report
        // callback may call it too.
        tell(DnsSdEvent::renamed, currentName());
    }

    void announce(AvahiClient* client) {
        if (!group_) group_ = avahi_entry_group_new(client, &AvahiAdvertisement::onGroup, this);
        if (!group_) {
            tell(DnsSdEvent::failed, std::string("Avahi entry group: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
        // Entries are still in place when the running state arrives without a reset before it;
        // adding them again would collide with our own service.
        if (!avahi_entry_group_is_empty(group_)) return;

        AvahiStringList* txt = nullptr;
        // Each entry is prepended, so the list is built from the back.
        for (auto it = service_.txt.rbegin(); it != service_.txt.rend(); ++it)
            txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
        int result = 0;
        // Collisions on this host show up at once as a return value, unlike those on the network,
        // which reach onGroup later. After 100 taken names the loop ends with the collision error
        // still in result, and that is reported as a failure.
        for (int attempt = 0; attempt < 100; ++attempt) {
            result = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), currentName().c_str(),
                service_.type.c_str(), service_.domain.empty() ? nullptr : service_.domain.c_str(), nullptr, service_.port, txt);
            if (result != AVAHI_ERR_COLLISION) break;
            // A service of this host already holds the name.
            rename();
            avahi_entry_group_reset(group_);
        }
        // Freed only after the loop, as every attempt passes the same list.
        avahi_string_list_free(txt);
        // Success here only means the daemon accepted the request; established is reported from
        // onGroup once the name has proved free.
        if (result >= 0) result = avahi_entry_group_commit(group_);
        if (result < 0) tell(DnsSdEvent::failed, std::string("Avahi: ") + avahi_strerror(result));
    }

    // Keeps the name first asked for and never changes, so the poll thread reads it without a
    // lock; the name in use is name_.
    const DnsSdService service_;
    mutable std::mutex nameLock_;
    std::string name_;
    std::string hostName_;  // guarded by nameLock_ too
    const DnsSdReport report_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<DnsSdAdvertisement> publishThroughAvahi(const DnsSdService& service, DnsSdReport report) {
    return std::make_unique<AvahiAdvertisement>(service, std::move(report));
}

}  // namespace vael::platform

/*
 * Pairs one private D-Bus connection with a thread that runs a GLib main loop for it. connect
 * starts both, and the destructor closes the connection, ends the loop and normally joins the
 * thread. Subscriptions and exported objects are made on that thread through onBusThread, so their
 * callbacks arrive there, while plain calls go out from the calling thread. Observation and
 * NameOwnership keep the bus alive and share a small locked state with their callback; resetting
 * one marks that state inactive before the GLib registration is undone.
 */
#include "Platform/SessionBus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace vael::platform {
namespace {

constexpr const char* notificationsPath = "/com/zantheron/suite";
constexpr const char* notificationsInterface = "com.zantheron.suite.Notifications";
constexpr const char* postedSignal = "Posted";
constexpr const char* applicationInterface = "org.freedesktop.Application";
constexpr guint32 doNotQueue = 4;    // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 primaryOwner = 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 alreadyOwner = 4;  // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER
constexpr gint busCallTimeoutMs = 2000;

// The session bus of the environment. An unset address means the per-user socket of the
// runtime folder; GLib's own fallback would start a bus of its own (X11 autolaunch).
std::optional<std::string> sessionBusAddress() {
    // An empty variable counts as unset and falls through to the runtime folder.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return std::nullopt;
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code ec;
    if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
    // For a runtime folder of /run/user/1000 the address becomes "unix:path=/run/user/1000/bus".
    // Characters such as a comma have a meaning of their own in a D-Bus address, so the path has
    // to be escaped.
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// Parsed once and kept for the life of the process, because the returned interface belongs to the
// node and exported objects go on using it.
GDBusInterfaceInfo* applicationInterfaceInfo() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Application'>"
        "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    return node ? g_dbus_node_info_lookup_interface(node, applicationInterface) : nullptr;
}

// Blocks until the bus daemon answers or the timeout passes. The caller must unref the reply; null
// stands for any failure, with the reason dropped. GLib checks the reply against replyType, so
// callers unpack it without a type test of their own.
GVariant* callBus(GDBusConnection* connection, const char* method, GVariant* parameters, const GVariantType* replyType,
                  gint timeoutMs = busCallTimeoutMs) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    g_clear_error(&error);
    return reply;
}

}  // namespace

struct SessionBus::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;

    // Runs `work` on the connection's thread and waits for it: signal subscriptions and exported
    // objects deliver to the main context that was current where they were made.
    void onBusThread(const std::function<void()>& work) {
        // On the bus thread itself, for example inside a handler, the work runs directly, since
        // waiting would block the very thread that has to do it. From elsewhere the caller blocks,
        // so it must not hold a lock that a bus callback may be waiting for.
        if (g_main_context_is_owner(context)) {
            work();
            return;
        }
        struct Call {
            const std::function<void()>* work;
            std::promise<void> done;
        } call{&work, {}};
        auto finished = call.done.get_future();
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                (*c->work)();
                c->done.set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        finished.wait();
    }
};

// Owned jointly by the Observation and the subscription's callback data, so it lasts until both
// have let go. reset clears the flag under the lock, and the callback checks it there before
// taking the handler.
struct SessionBus::Observation::State {
    std::mutex lock;
    bool active = true;
    ObjectHandler handler;
};

struct SessionBus::NameOwnership::State {
    std::mutex lock;
    bool active = true;
    std::function<void()> onActivate;
};

SessionBus::SessionBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<SessionBus> SessionBus::connect(const std::optional<std::string>& address) {
    const std::optional<std::string> chosen = address ? address : sessionBusAddress();
    if (!chosen) return nullptr;
    GError* error = nullptr;
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(chosen->c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!connection) return nullptr;
    // With this on, GLib would end the whole process when the bus drops the connection.
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    auto impl = std::make_unique<Impl>();
    impl->connection = connection;
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);
    // Captures the raw pointers because impl itself is moved into the SessionBus below. Pushing
    // the context as thread default ties whatever is subscribed or exported on this thread to this
    // loop.
    impl->thread = std::thread([context = impl->context, loop = impl->loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    return std::shared_ptr<SessionBus>(new SessionBus(std::move(impl)));
}

std::shared_ptr<SessionBus> SessionBus::shared() {
    static std::mutex lock;
    static std::shared_ptr<SessionBus> bus;
    // Held across connect, so callers racing on first use share one connection instead of making
    // one each.
    std::lock_guard guard(lock);
    if (!bus) bus = connect();
    return bus;
}

SessionBus::~SessionBus() {
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    // Queued rather than set directly, so it also ends a loop that has not started running yet.
    g_main_context_invoke(
        impl_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop);
    // A thread cannot join itself, so this case detaches. The context and loop are not released
    // here because the loop is still running on them.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        // Released from one of its own callbacks: the loop ends once that callback returns.
        impl_->thread.detach();
        g_object_unref(impl_->connection);
        return;
    }
    // Joining first means no other thread is running the context, so the leftovers can be
    // dispatched from here and the objects released.
    impl_->thread.join();
    // Releases what unsubscribing left queued (the handlers' states).
    while (g_main_context_iteration(impl_->context, FALSE)) {
    }
    g_object_unref(impl_->connection);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

// ---- notifications ----

void SessionBus::postNotification(std::string_view name, const std::optional<std::string>& object) {
    const std::string nameText(name);
    const std::string objectText = object.value_or("");
    // A D-Bus string must be valid UTF-8 without null bytes, and c_str() would cut the text at
    // one, so such input is dropped and nothing is sent.
    if (!g_utf8_validate(nameText.data(), gssize(nameText.size()), nullptr) ||
        !g_utf8_validate(objectText.data(), gssize(objectText.size()), nullptr) ||
        nameText.find('\0') != std::string::npos || objectText.find('\0') != std::string::npos)
        return;
    GError* error = nullptr;
    // The null destination makes this a broadcast. The boolean keeps a missing object apart from
    // an empty one: nullopt goes out as (name, "", false) and an empty string as (name, "", true).
    g_dbus_connection_emit_signal(
        impl_->connection, nullptr, notificationsPath, notificationsInterface, postedSignal,
        g_variant_new("(ssb)", nameText.c_str(), objectText.c_str(), gboolean(object.has_value())), &error);
    g_clear_error(&error);
    // Emitting only queues the message; flushing lets a short-lived program exit right after
    // posting.
    g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

// onPosted must hold a callable, since the callback invokes it without a check.
SessionBus::Observation SessionBus::observeNotification(const std::string& name, ObjectHandler onPosted) {
    auto state = std::make_shared<Observation::State>();
    state->handler = std::move(onPosted);
    unsigned id = 0;
    impl_->onBusThread([&] {
        id = g_dbus_connection_signal_subscribe(
            impl_->connection, nullptr, notificationsInterface, postedSignal, notificationsPath, name.c_str(),
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                // The subscription accepts any sender, so the signal may arrive with other
                // argument types, which the unpacking below could not read.
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssb)"))) return;
                const gchar* objectText = nullptr;
                gboolean hasObject = FALSE;
                g_variant_get(parameters, "(&s&sb)", nullptr, &objectText, &hasObject);
                const auto& state = *static_cast<std::shared_ptr<Observation::State>*>(data);
                // Copied under the lock and called outside it, so a handler may reset its own
                // Observation without deadlocking.
                ObjectHandler handler;
                {
                    std::lock_guard guard(state->lock);
                    if (!state->active) return;
                    handler = state->handler;
                }
                handler(hasObject ? std::optional<std::string>(objectText) : std::nullopt);
            },
            new std::shared_ptr<Observation::State>(state),
            [](gpointer data) { delete static_cast<std::shared_ptr<Observation::State>*>(data); });
    });
    // The match rule travels ahead of this call on the same connection, so once the bus has
    // answered it, the daemon routes every later notification of this name here.
    if (GVariant* reply = callBus(impl_->connection, "GetId", nullptr, G_VARIANT_TYPE("(s)"))) g_variant_unref(reply);

    Observation observation;
    // Keeps the connection and its thread alive as long as the observation. shared_from_this needs
    // a bus held by a shared_ptr, which connect provides.
    observation.bus_ = shared_from_this();
    observation.subscription_ = id;
    observation.state_ = std::move(state);
    return observation;
}

// The source is left with a null bus_, so its own reset and destructor do nothing.
SessionBus::Observation::Observation(Observation&& other) noexcept
    : bus_(std::move(other.bus_)),
      subscription_(std::exchange(other.subscription_, 0)),
      state_(std::move(other.state_)) {}

SessionBus::Observation& SessionBus::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // Ends the current subscription first, as overwriting the members would lose the id needed
        // to unsubscribe.
        reset();
        bus_ = std::move(other.bus_);
        subscription_ = std::exchange(other.subscription_, 0);
        state_ = std::move(other.state_);
    }
    return *this;
}

// The state goes inactive first, so a delivery already queued on the bus thread finds the flag
// cleared and returns. Nothing waits for a handler that was copied just before, so it may still be
// running when this returns.
void SessionBus::Observation::reset() {
    if (!bus_) return;
    {
        std::lock_guard guard(state_->lock);
        state_->active = false;
    }
    g_dbus_connection_signal_unsubscribe(bus_->impl_->connection, subscription_);
    subscription_ = 0;
    state_.reset();
    // Released last because the connection above is reached through it; if this was the last
    // reference, the bus is destroyed here.
    bus_.reset();
}

// ---- running programs ----

std::vector<std::string> SessionBus::listNames(std::chrono::milliseconds timeout) {
    std::vector<std::string> names;
    GVariant* reply = callBus(impl_->connection, "ListNames", nullptr, G_VARIANT_TYPE("(as)"), gint(timeout.count()));
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // The "&s" format borrows each string from the reply, so the names are copied into the vector
    // before the reply is released.
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return names;
}

std::string SessionBus::applicationObjectPath(std::string_view busName) {
    std::string path = "/";
    // "org.sample.my-app" becomes "/org/sample/my_app". Other characters pass unchanged, so
    // callers here check the result before using it as an object path.
    for (char c : busName) path += c == '.' ? '/' : c == '-' ? '_' : c;
    return path;
}

void SessionBus::activateApplication(const std::string& busName) {
    const std::string path = applicationObjectPath(busName);
    // A unique name such as ":1.5" passes the first test but maps to "/:1/5", which is no valid
    // object path, so it is turned away too.
    if (!g_dbus_is_name(busName.c_str()) || !g_variant_is_object_path(path.c_str())) return;
    // Without a callback the call goes out flagged as wanting no reply.
    g_dbus_connection_call(impl_->connection, busName.c_str(), path.c_str(), applicationInterface, "Activate",
                           g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

// Exporting before requesting the name means an Activate sent the moment the name appears finds an
// object to answer it. An unusable name or a failed export gives an empty ownership; a name held
// elsewhere gives one that keeps the object exported while ownsName() is false.
SessionBus::NameOwnership SessionBus::ownApplicationName(const std::string& busName, std::function<void()> onActivate) {
    NameOwnership ownership;
    const std::string path = applicationObjectPath(busName);
    GDBusInterfaceInfo* info = applicationInterfaceInfo();
    if (!info || !g_dbus_is_name(busName.c_str()) || g_dbus_is_unique_name(busName.c_str()) ||
        !g_variant_is_object_path(path.c_str()))
        return ownership;

    auto state = std::make_shared<NameOwnership::State>();
    state->onActivate = std::move(onActivate);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
            // Answered before the handler runs, so the sender does not wait for the handler's
            // work.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (g_strcmp0(method, "Activate") != 0) return;
            const auto& state = *static_cast<std::shared_ptr<NameOwnership::State>*>(data);
            std::function<void()> handler;
            {
                std::lock_guard guard(state->lock);
                if (!state->active) return;
                handler = state->onActivate;
            }
            if (handler) handler();
        },
        nullptr,
        nullptr,
        {}};
    unsigned registration = 0;
    impl_->onBusThread([&] {
        registration = g_dbus_connection_register_object(
            impl_->connection, path.c_str(), info, &vtable, new std::shared_ptr<NameOwnership::State>(state),
            [](gpointer data) { delete static_cast<std::shared_ptr<NameOwnership::State>*>(data); }, nullptr);
    });
    if (registration == 0) return ownership;

    ownership.bus_ = shared_from_this();
    ownership.name_ = busName;
    ownership.registration_ = registration;
    ownership.state_ = std::move(state);
    if (GVariant* reply = callBus(impl_->connection, "RequestName", g_variant_new("(su)", busName.c_str(), doNotQueue),
                                  G_VARIANT_TYPE("(u)"))) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        // With queueing ruled out, a reply of 1 means newly owned and 4 means this connection had
        // it already; another value, or no reply, leaves owns_ false.
        ownership.owns_ = result == primaryOwner || result == alreadyOwner;
        g_variant_unref(reply);
    }
    return ownership;
}

SessionBus::NameOwnership::NameOwnership(NameOwnership&& other) noexcept
    : bus_(std::move(other.bus_)),
      name_(std::move(other.name_)),
      registration_(std::exchange(other.registration_, 0)),
      owns_(std::exchange(other.owns_, false)),
      state_(std::move(other.state_)) {}

SessionBus::NameOwnership& SessionBus::NameOwnership::operator=(NameOwnership&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = std::move(other.bus_);
        name_ = std::move(other.name_);
        registration_ = std::exchange(other.registration_, 0);
        owns_ = std::exchange(other.owns_, false);
        state_ = std::move(other.state_);
    }
    return *this;
}

// Undoes ownApplicationName in reverse: the name goes before the object, so callers are not led to
// a name with nothing behind it. Releasing an owned name can block for up to the two-second call
// timeout.
void SessionBus::NameOwnership::reset() {
    if (!bus_) return;
    {
        std::lock_guard guard(state_->lock);
        state_->active = false;
    }
    if (owns_)
        if (GVariant* reply = callBus(bus_->impl_->connection, "ReleaseName", g_variant_new("(s)", name_.c_str()),
                                      G_VARIANT_TYPE("(u)")))
            g_variant_unref(reply);
    g_dbus_connection_unregister_object(bus_->impl_->connection, registration_);
    registration_ = 0;
    owns_ = false;
    state_.reset();
    bus_.reset();
}

}  // namespace vael::platform

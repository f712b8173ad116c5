/*
 * Stores, reads, checks and deletes passwords kept under a service and an account, using
 * libsecret's blocking calls. Each public operation opens its own connection and session through
 * openService and drops them on return. That connection is a subclass of libsecret's service whose
 * prompt hooks consult a process-wide flag, so a needed unlock becomes an immediate error unless
 * prompts are allowed. store reports its failures as exceptions up to the point where the value is
 * written; the other operations fold theirs into an empty or false result, or ignore them.
 */
#include "Platform/SecretService.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vael::platform::SecretService {
namespace {

// Every D-Bus call of one operation gives up after this long, so that a stuck or slow keyring
// daemon cannot hold a caller for the bus's default 25 seconds.
constexpr gint callTimeoutMs = 5000;

// Read when a prompt is due, not when a connection opens, so a change also reaches operations
// already under way on other threads.
std::atomic<bool> g_promptsAllowed{false};

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "com.zantheron.GenericPassword";
        // Items are found by service and account alone, whoever wrote them.
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// A Secret Service proxy whose prompts fail at once unless prompts are allowed: an unlock
// prompt in a program nobody watches would otherwise wait for ever.
SecretServiceClass* g_parentClass = nullptr;

// Takes the place of libsecret's blocking prompt hook. Refusing means returning null with
// libsecret's own "is locked" code, so the operation that needed the prompt fails through its
// normal error path.
GVariant* promptSync(::SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
    if (g_promptsAllowed.load())
        return g_parentClass->prompt_sync(self, prompt, cancellable, returnType, error);
    g_set_error_literal(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED,
                        "The secret store needs to be unlocked and this program may not ask for it");
    return nullptr;
}

// The asynchronous hook is replaced as well, or an operation prompting by this route would still
// wait for a user. The refusal travels in a finished GTask, so the callback still arrives and
// promptFinish can collect the error.
void promptAsync(::SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
    if (g_promptsAllowed.load()) {
        g_parentClass->prompt_async(self, prompt, returnType, cancellable, callback, userData);
        return;
    }
    GTask* task = g_task_new(self, cancellable, callback, userData);
    g_task_return_new_error(task, SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "%s",
                            "The secret store needs to be unlocked and this program may not ask for it");
    g_object_unref(task);
}

GVariant* promptFinish(::SecretService* self, GAsyncResult* result, GError** error) {
    // A task whose source object is this service is taken as a refusal from promptAsync; other
    // results go back to the parent. Deciding by the result instead of the flag keeps start and
    // finish matched when setPromptsAllowed is called in between.
    if (!g_task_is_valid(result, self)) return g_parentClass->prompt_finish(self, result, error);
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// GObject has already copied the parent's function table into the new class, so hooks not replaced
// here keep libsecret's behaviour. The parent is remembered because the replacements forward to
// it.
void classInit(gpointer klass, gpointer) {
    g_parentClass = static_cast<SecretServiceClass*>(g_type_class_peek_parent(klass));
    auto* serviceClass = static_cast<SecretServiceClass*>(klass);
    serviceClass->prompt_sync = promptSync;
    serviceClass->prompt_async = promptAsync;
    serviceClass->prompt_finish = promptFinish;
}

// A type name can be registered only once per process, which the static initialiser ensures across
// threads. The sizes are the parent's because the subclass adds no fields.
GType guardedServiceType() {
    static const GType type = g_type_register_static_simple(
        SECRET_TYPE_SERVICE, "VaelGuardedSecretService", sizeof(SecretServiceClass), classInit,
        sizeof(::SecretService), nullptr, GTypeFlags(0));
    return type;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<::SecretService, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;

struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

SecretServiceError toError(const GError* error) {
    if (!error) return SecretServiceError("vael-secret-service", -1, "The secret store failed without a reason");
    return SecretServiceError(g_quark_to_string(error->domain), error->code, error->message ? error->message : "");
}

// A new connection with a session for secret transfer; nullptr with `error` set on failure.
ServicePtr openService(GError** error) {
    ServicePtr service(secret_service_open_sync(guardedServiceType(), nullptr, SECRET_SERVICE_NONE, nullptr, error));
    if (!service) return nullptr;
    // Set before the session is negotiated, since that step makes D-Bus calls of its own.
    // SECRET_SERVICE_NONE above leaves the session to the explicit call that follows.
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()), callTimeoutMs);
    if (!secret_service_ensure_session_sync(service.get(), nullptr, error)) return nullptr;
    return service;
}

// The table frees its keys and values with g_free, so all of them are heap copies. The lengths
// matter because a string_view need not end in a null byte: a view of the first 3 characters of
// "bob@home" gives "bob".
AttributesPtr attributesFor(std::string_view service, std::string_view account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
    return AttributesPtr(table);
}

// Items for the pair in every collection, locked ones included; nothing is unlocked.
ItemList search(::SecretService* service, std::string_view serviceName, std::string_view account,
                SecretSearchFlags flags, GError** error) {
    auto attributes = attributesFor(serviceName, account);
    ItemList items;
    // Without SECRET_SEARCH_ALL libsecret returns at most one match, which would hide duplicates
    // from store, and an unlocked item behind a locked one from lookup and contains.
    items.list = secret_service_search_sync(service, schema(), attributes.get(),
                                            SecretSearchFlags(flags | SECRET_SEARCH_ALL), nullptr, error);
    return items;
}

struct CollectionPtr {
    SecretCollection* collection = nullptr;
    ~CollectionPtr() {
        if (collection) g_object_unref(collection);
    }
};

// The default collection, created when the service has none (which needs a prompt).
CollectionPtr defaultCollection(::SecretService* service, GError** error) {
    CollectionPtr result;
    result.collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                         nullptr, error);
    // A missing alias gives null without an error, and only that case leads to creation; a failed
    // query keeps its error. The test reads *error, so callers must pass a non-null pointer to an
    // error that starts out null.
    if (!result.collection && !*error)
        result.collection = secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                          SECRET_COLLECTION_CREATE_NONE, nullptr, error);
    return result;
}

std::mutex g_storeObserverLock;
std::function<void(const std::string&)> g_storeObserver;

void notifyStoreObserver(const std::string& itemPath) {
    // The copy is made under the lock and called outside it, so an observer may replace or remove
    // itself without deadlocking.
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard guard(g_storeObserverLock);
        observer = g_storeObserver;
    }
    if (observer) observer(itemPath);
}

}  // namespace

void store(std::string_view secret, std::string_view service, std::string_view account) {
    GError* raw = nullptr;
    ServicePtr connection = openService(&raw);
    // The temporary ErrorPtr lives until the exception has been built, so the error's text is
    // copied before it is freed.
    if (!connection) throw toError(ErrorPtr(raw).get());

    CollectionPtr collection = defaultCollection(connection.get(), &raw);
    if (!collection.collection) throw toError(ErrorPtr(raw).get());

    auto attributes = attributesFor(service, account);
    std::string label = std::string(service) + " (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // The service replaces the value of an item with the same attributes in place, so the old
    // value stays readable until the new one has been stored.
    SecretItem* written = secret_item_create_sync(collection.collection, schema(), attributes.get(), label.c_str(),
                                                  value, SECRET_ITEM_CREATE_REPLACE, nullptr, &raw);
    secret_value_unref(value);
    if (!written) throw toError(ErrorPtr(raw).get());
    // The path string belongs to the proxy, so it is copied before the proxy is released.
    const std::string writtenPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(written));
    g_object_unref(written);
    notifyStoreObserver(writtenPath);

    // Other items for the pair (another program's, or ours in another collection) would shadow
    // the value just stored, so one item per pair remains. The item just written is known by
    // its object path alone: a provider may add attributes of its own (title, user name, URL)
    // to every item, so the attributes cannot tell it from the others.
    ItemList items = search(connection.get(), service, account, SECRET_SEARCH_NONE, &raw);
    // From here on the new value counts as stored, so errors in finding or deleting duplicates are
    // freed and not reported.
    ErrorPtr ignored(raw);
    for (GList* l = items.list; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (writtenPath == g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) continue;
        // GLib expects a null error on entry, so each deletion gets its own, and one failure does
        // not stop the rest.
        GError* deleteError = nullptr;
        secret_item_delete_sync(item, nullptr, &deleteError);
        if (deleteError) g_error_free(deleteError);
    }
}

std::optional<std::string> lookup(std::string_view service, std::string_view account) {
    GError* raw = nullptr;
    ServicePtr connection = openService(&raw);
    ErrorPtr openError(raw);
    if (!connection) return std::nullopt;
    raw = nullptr;
    ItemList items = search(connection.get(), service, account, SECRET_SEARCH_LOAD_SECRETS, &raw);
    ErrorPtr searchError(raw);
    for (GList* l = items.list; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::optional<std::string> text;
        // Copies the bytes before the value is released. Invalid UTF-8, or a null byte anywhere in
        // the value, leaves the result empty, and the search ends here without trying later items.
        if (g_utf8_validate_len(bytes, length, nullptr)) text.emplace(bytes, length);
        secret_value_unref(value);
        return text;
    }
    return std::nullopt;
}

// Goes through the same connection and session steps as a real read, then asks for the default
// alias without creating anything. A missing collection gives false here, where store would try to
// create one.
bool isUsable() {
    GError* raw = nullptr;
    ServicePtr connection = openService(&raw);
    ErrorPtr openError(raw);
    if (!connection) return false;
    raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(connection.get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr aliasError(raw);
    if (!collection) return false;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return !locked;
}

void clear(std::string_view service, std::string_view account) {
    GError* raw = nullptr;
    ServicePtr connection = openService(&raw);
    ErrorPtr openError(raw);
    if (!connection) return;
    raw = nullptr;
    auto attributes = attributesFor(service, account);
    // The result is dropped along with the error, so the caller cannot tell a deletion from a pair
    // that had no item.
    secret_service_clear_sync(connection.get(), schema(), attributes.get(), nullptr, &raw);
    ErrorPtr clearError(raw);
}

bool contains(std::string_view service, std::string_view account) {
    GError* raw = nullptr;
    ServicePtr connection = openService(&raw);
    ErrorPtr openError(raw);
    if (!connection) return false;
    raw = nullptr;
    ItemList items = search(connection.get(), service, account, SECRET_SEARCH_NONE, &raw);
    ErrorPtr searchError(raw);
    // Goes on past locked matches, so one of them ahead of an unlocked item does not change the
    // answer.
    for (GList* l = items.list; l; l = l->next)
        if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) return true;
    return false;
}

void setStoreObserverForTesting(std::function<void(const std::string& itemPath)> observer) {
    std::lock_guard guard(g_storeObserverLock);
    g_storeObserver = std::move(observer);
}

void setPromptsAllowed(bool allowed) { g_promptsAllowed.store(allowed); }
bool promptsAllowed() { return g_promptsAllowed.load(); }

}  // namespace vael::platform::SecretService

/*
 * Hands a URL, file or folder to the desktop, by starting xdg-open or by asking the file manager
 * over the session bus. Both public functions first offer the request to a handler set for tests;
 * when one is set, its answer, true or false, ends the call. The handler is a function-local
 * static shared under one mutex.
 */
#include "Platform/Desktop.hpp"

#include "Platform/ChildProcess.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <utility>

namespace vael::platform {
namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

std::function<bool(const DesktopRequest&)>& handler() {
    static std::function<bool(const DesktopRequest&)> h;
    return h;
}

std::optional<bool> routedToTestHandler(const DesktopRequest& request) {
    // The handler runs with the lock held, so it must not call back into these functions: the
    // mutex is not recursive.
    std::lock_guard guard(handlerMutex());
    if (!handler()) return std::nullopt;
    return handler()(request);
}

// xdg-open runs without a shell, in its own process group, and is reaped in the background.
bool spawnXdgOpen(const std::string& target) {
    ChildProcessSpec launch;
    launch.executable = "xdg-open";
    launch.arguments = {target};
    launch.searchPath = true;
    return startDetachedProcess(std::move(launch));
}

bool showItemsOverDBus(const std::filesystem::path& file) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    bool shown = false;
    if (uri) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        // Blocks for up to 3000 ms. A timeout or an absent file manager gives a null reply, and
        // the caller then opens the folder instead. g_variant_new ends the builder, so it needs no
        // clearing.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        shown = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        g_free(uri);
    }
    g_object_unref(bus);
    return shown;
}

}  // namespace

bool openWithDesktop(std::string_view urlOrPath) {
    const std::string target(urlOrPath);
    if (auto routed = routedToTestHandler({DesktopRequest::Kind::open, target})) return *routed;
    return spawnXdgOpen(target);
}

bool revealInFileManager(const std::filesystem::path& file) {
    if (auto routed = routedToTestHandler({DesktopRequest::Kind::reveal, file.string()})) return *routed;
    if (showItemsOverDBus(file)) return true;
    return spawnXdgOpen(file.parent_path().string());
}

void setDesktopHandoffForTesting(std::function<bool(const DesktopRequest&)> newHandler) {
    std::lock_guard guard(handlerMutex());
    // An empty function tests false in routedToTestHandler, so later requests reach the desktop
    // again.
    handler() = std::move(newHandler);
}

}  // namespace vael::platform

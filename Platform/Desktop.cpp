#include "Platform/Desktop.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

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
    std::lock_guard guard(handlerMutex());
    if (!handler()) return std::nullopt;
    return handler()(request);
}

// Runs xdg-open without a shell; a detached thread reaps it so no zombie stays behind.
bool spawnXdgOpen(const std::string& target) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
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
    handler() = std::move(newHandler);
}

}  // namespace vael::platform

/*
 * Moves an item to the desktop trash through GIO and turns a GIO failure into a filesystem_error
 * with a matching errno value.
 */
#include "Platform/Trash.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace vael::platform {

namespace {

// Error codes have meaning within their own domain, so the domain is checked before the code is
// read.
int errnoForGError(const GError* error) {
    if (error->domain != G_IO_ERROR) return EIO;
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED: return ENOTSUP;
    case G_IO_ERROR_NO_SPACE: return ENOSPC;
    case G_IO_ERROR_READ_ONLY: return EROFS;
    case G_IO_ERROR_BUSY: return EBUSY;
    default: return EIO;
    }
}

}  // namespace

void moveToTrash(const std::filesystem::path& item) {
    // The smart pointer releases the GFile on the normal return and on the throw alike.
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(item.c_str()), g_object_unref);
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return;
    // The code and text are copied out first, because g_error_free also frees the message.
    const int err = errnoForGError(error);
    const std::string message = std::string("cannot move to the Trash: ") + error->message;
    g_error_free(error);
    throw std::filesystem::filesystem_error(message, item, std::error_code(err, std::generic_category()));
}

}  // namespace vael::platform

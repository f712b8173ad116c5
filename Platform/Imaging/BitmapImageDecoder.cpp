#include "Platform/Imaging/BitmapImageDecoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace vael::platform {
namespace {

struct HeaderCheck {
    std::int64_t maxPixels = 0;
    bool refused = false;
};

// A size of 0 x 0 asks the loader to stop before it allocates anything, the convention
// gdk_pixbuf_get_file_info relies on.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& check = *static_cast<HeaderCheck*>(data);
    if (width > 0 && height > 0 && std::int64_t(width) * std::int64_t(height) <= check.maxPixels) return;
    check.refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::optional<BitmapImageSize> decodeBitmapImage(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
    if (data.empty()) return std::nullopt;
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new(), g_object_unref);
    HeaderCheck check{maxPixels};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &check);

    GError* error = nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error);
    g_clear_error(&error);
    // Closing is needed even after a failed write: it frees the loader's state.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
    g_clear_error(&error);
    if (!written || !closed || check.refused) return std::nullopt;

    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return std::nullopt;
    return BitmapImageSize{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
}

}  // namespace vael::platform

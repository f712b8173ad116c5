#pragma once
// Hand-offs to the desktop: opening a URL or file with the user's default program (xdg-open)
// and showing a file in the file manager (the freedesktop FileManager1 D-Bus call, else opening
// its folder). Both return at once; the launched program runs on its own.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vael::platform {

struct DesktopRequest {
    enum class Kind { open, reveal };
    Kind kind;
    std::string target;  // a URL, or a path for reveal
    bool operator==(const DesktopRequest&) const = default;
};

// True when the hand-off was started (not whether the user saw anything).
bool openWithDesktop(std::string_view urlOrPath);
bool revealInFileManager(const std::filesystem::path& file);

// Routes every hand-off to `handler` instead of the desktop (tests); nullptr restores it.
void setDesktopHandoffForTesting(std::function<bool(const DesktopRequest&)> handler);

}  // namespace vael::platform

#pragma once
// Reading the kernel's small text files under /proc and /sys.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vael::platform {

// The whole file, at most `limit` bytes of it; nullopt when it cannot be opened or read.
std::optional<std::string> readKernelText(const std::filesystem::path& file, std::size_t limit = 1 << 20);
// A one-value file (/sys attributes) without its trailing white space; empty when unreadable.
std::string readKernelValue(const std::filesystem::path& file);
// A path field of /proc/swaps or /proc/self/mountinfo, where the kernel writes a blank, a tab, a
// line feed and a backslash as "\040", "\011", "\012" and "\134".
std::string unescapeKernelField(std::string_view field);

}  // namespace vael::platform

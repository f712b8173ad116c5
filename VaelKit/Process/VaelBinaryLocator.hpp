#pragma once
// Finds a tool by name in a fixed order of folders; searches anew on every call.

#include "VaelKit/Versioning/VaelBundle.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::VaelBinaryLocator {

// The first executable regular file named `name` in: the bundle's resource folder ("bin/" + name,
// then name), each extra directory, "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
// then every absolute entry of PATH. A name that is not a single path component finds nothing.
std::optional<std::filesystem::path> locate(std::string_view name,
                                            const VaelBundle& bundle = VaelBundle::main(),
                                            const std::vector<std::string>& extraSearchDirectories = {});

}  // namespace vael::VaelBinaryLocator

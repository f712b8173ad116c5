#pragma once
// What a program knows about itself: its information values (version, build, names) and its
// resource folder. Programs describe themselves once at start-up through setMain().

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vael {

struct VaelBundle {
    using InfoValue = std::variant<std::string, std::int64_t, bool>;

    std::optional<std::string> identifier;                  // reverse-DNS identifier
    std::map<std::string, InfoValue, std::less<>> info;     // "CFBundleShortVersionString", ...
    std::optional<std::filesystem::path> resourceFolder;

    // The running program: what setMain() installed, else no information values and, when it
    // exists, the folder "<executable folder>/../share/<executable name>" as resources.
    static VaelBundle main();
    // nullopt goes back to the executable's own description.
    static void setMain(std::optional<VaelBundle> bundle);

    std::optional<std::string> stringInfo(std::string_view key) const;  // only string values
    // resourceFolder/name.ext when that file exists.
    std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) const;
};

}  // namespace vael

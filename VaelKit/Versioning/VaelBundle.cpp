/*
 * Holds the process-wide description of the running program and looks up its values and resource
 * files. setMain and main share one optional behind a mutex, and main hands out copies, so later
 * changes to the installed bundle don't reach a copy already taken.
 */
#include "VaelKit/Versioning/VaelBundle.hpp"

#include "Platform/UserDefaults.hpp"

#include <mutex>

namespace vael {
namespace {

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}

std::optional<VaelBundle>& installedMain() {
    static std::optional<VaelBundle> bundle;
    return bundle;
}

}  // namespace

VaelBundle VaelBundle::main() {
    {
        // The lock covers only the copy; the file system lookup below runs without it, afresh on
        // each call while nothing is installed.
        std::lock_guard guard(mainMutex());
        if (installedMain()) return *installedMain();
    }
    VaelBundle bundle;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/x/bin/tool this gives /opt/x/share/tool.
        const auto resources = exe.parent_path().parent_path() / "share" / exe.filename();
        if (std::filesystem::is_directory(resources, ec)) bundle.resourceFolder = resources;
    }
    return bundle;
}

void VaelBundle::setMain(std::optional<VaelBundle> bundle) {
    std::lock_guard guard(mainMutex());
    installedMain() = std::move(bundle);
}

std::optional<std::string> VaelBundle::stringInfo(std::string_view key) const {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<std::filesystem::path> VaelBundle::resource(std::string_view name, std::string_view extension) const {
    if (!resourceFolder) return std::nullopt;
    auto file = *resourceFolder / (std::string(name) + "." + std::string(extension));
    std::error_code ec;
    // The error_code overload makes a failed lookup count as no file instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

}  // namespace vael

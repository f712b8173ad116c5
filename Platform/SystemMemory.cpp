/*
 * Gathers memory, swap and pressure figures from text files under the proc and sys roots.
 * readKernelMemory parses meminfo into a map of byte counts, follows each active swap to its block
 * device to test for encryption, and grades the pressure file. Missing figures fall back to quiet
 * defaults, but a swap that cannot be traced to a device counts as unencrypted. No state is kept,
 * so each call reads the files anew.
 */
#include "Platform/SystemMemory.hpp"

#include "Platform/KernelText.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

namespace vael::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// The whole text must be a number that fits: "12kB", an empty text and an overflowing value all
// give nullopt.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "Key:   1234 kB" lines, in bytes.
std::map<std::string, std::int64_t, std::less<>> parseMeminfo(const std::string& text) {
    std::map<std::string, std::int64_t, std::less<>> values;
    std::istringstream lines(text);
    std::string key, number, unit;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        // The variable outlives each line. Without this, a line with no unit, such as
        // "HugePages_Total: 0", would keep the "kB" of the line before and be scaled wrongly.
        unit.clear();
        if (!(fields >> key >> number) || !key.ends_with(':')) continue;
        fields >> unit;
        auto value = parseInt64(number);
        if (!value || *value < 0) continue;
        // Saturates instead of overflowing. "1234 kB" becomes 1263616; a number without the unit
        // is kept as it stands.
        if (unit == "kB") *value = *value > int64Max / 1024 ? int64Max : *value * 1024;
        key.pop_back();
        // When a key appears twice, emplace keeps the first value.
        values.emplace(key, *value);
    }
    return values;
}

// The value of "avg10=" on the line that starts with `kind`, when there is one.
std::optional<double> averageOver10s(std::string_view file, std::string_view kind) {
    std::istringstream lines{std::string(file)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word) || word != kind) continue;
        // For "some avg10=1.50 avg60=0.80" this returns 1.5. A number with trailing characters is
        // passed over and the search goes on.
        while (fields >> word) {
            if (!word.starts_with("avg10=")) continue;
            double value = 0;
            const std::string_view number = std::string_view(word).substr(6);
            const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
            if (error == std::errc() && end == number.data() + number.size()) return value;
        }
    }
    return std::nullopt;
}

// --- swap encryption ---

// A device mapper device counts as encrypted when it is a dm-crypt mapping, or when everything
// it is built on is (a logical volume inside an encrypted volume group).
bool isEncryptedBlockDevice(const fs::path& device, int depth = 0) {
    // Bounds the recursion through stacked devices; anything nested deeper counts as unencrypted.
    if (depth > 8) return false;
    if (readKernelValue(device / "dm" / "uuid").starts_with("CRYPT-")) return true;
    std::error_code error;
    // A plain disk or partition has no dm folder, so the recursion ends here with false.
    if (!fs::is_directory(device / "dm", error)) return false;
    bool any = false;
    for (fs::directory_iterator it(device / "slaves", error), end; !error && it != end; it.increment(error)) {
        std::error_code linkError;
        const fs::path slave = fs::canonical(it->path(), linkError);
        // One unencrypted or unresolvable device underneath is enough to refuse the whole stack.
        if (linkError || !isEncryptedBlockDevice(slave, depth + 1)) return false;
        any = true;
    }
    // Without the any test, a mapping with no devices listed below it would pass as encrypted. A
    // listing cut short by an error is refused too.
    return any && !error;
}

// Resolves links and checks existence in one step, since canonical fails for a path that does not
// exist.
std::optional<fs::path> canonicalEntry(const fs::path& entry) {
    std::error_code error;
    fs::path resolved = fs::canonical(entry, error);
    if (error) return std::nullopt;
    return resolved;
}

// The /sys entry of the block device that /proc/swaps names.
std::optional<fs::path> swapDevice(const KernelRoots& roots, const fs::path& name) {
    // A /dev/mapper name is a link to the kernel's dm-N node where the device exists here.
    const std::string kernelName = canonicalEntry(name).value_or(name).filename().string();
    if (kernelName.empty()) return std::nullopt;
    const fs::path classBlock = roots.sys / "class" / "block";
    if (auto device = canonicalEntry(classBlock / kernelName)) return device;
    // Otherwise a device mapper device of that name.
    std::error_code error;
    // Reached when the name has no entry of its own in the class folder, as with a mapping's name
    // whose /dev link cannot be resolved. Each device's own dm name is compared instead.
    for (fs::directory_iterator it(classBlock, error), end; !error && it != end; it.increment(error))
        if (readKernelValue(it->path() / "dm" / "name") == kernelName) return canonicalEntry(it->path());
    return std::nullopt;
}

// The /sys entry of the block device that holds a swap file.
std::optional<fs::path> deviceHolding(const KernelRoots& roots, const fs::path& file) {
    // The file's device number leads to its entry: major 8 and minor 2 give "dev/block/8:2" under
    // the sys root.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return canonicalEntry(roots.sys / "dev" / "block" /
                          (std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev))));
}

bool everySwapEncrypted(const KernelRoots& roots) {
    const auto swaps = readKernelText(roots.proc / "swaps");
    if (!swaps) return true;
    std::istringstream lines(*swaps);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        if (!(fields >> name >> type)) continue;
        // The kernel writes a space in a path as \040, which keeps the name one word for the
        // extraction above but must be undone before the path is used.
        const fs::path path = unescapeKernelField(name);
        const auto device = type == "partition" ? swapDevice(roots, path) : deviceHolding(roots, path);
        // The first swap that fails settles the answer, since the result is a claim about all of
        // them.
        if (!device || !isEncryptedBlockDevice(*device)) return false;
    }
    return true;
}

}  // namespace

// The full figure is tested first because it can decide on its own. With full below 10, a some
// figure of 9.9 is normal, 10 and 39.9 are warning, and 40 is critical.
std::string memoryPressureLevel(std::string_view pressureFile) {
    if (averageOver10s(pressureFile, "full").value_or(0) >= 10) return "critical";
    const double some = averageOver10s(pressureFile, "some").value_or(0);
    // Written as a negation so that a NaN, which from_chars accepts, ends up as normal.
    if (!(some >= 10)) return "normal";
    return some < 40 ? "warning" : "critical";
}

KernelMemoryFigures readKernelMemory(const KernelRoots& roots) {
    KernelMemoryFigures figures;
    const auto meminfo = parseMeminfo(readKernelText(roots.proc / "meminfo").value_or(""));
    const auto value = [&](std::string_view key) -> std::optional<std::int64_t> {
        const auto it = meminfo.find(key);
        return it == meminfo.end() ? std::nullopt : std::optional(it->second);
    };
    figures.physicalTotal = value("MemTotal").value_or(0);
    // Without MemAvailable the used figure stays 0. The clamp covers an available figure above the
    // total, which would otherwise give a negative result.
    if (const auto available = value("MemAvailable"))
        figures.physicalUsed = std::clamp<std::int64_t>(figures.physicalTotal - *available, 0, figures.physicalTotal);
    figures.compressed = value("Zswap").value_or(0);
    figures.swapTotal = value("SwapTotal").value_or(0);
    // A missing SwapFree is taken as the full total, so usage comes out as 0 rather than as all
    // swap in use.
    figures.swapUsed = std::max<std::int64_t>(0, figures.swapTotal - value("SwapFree").value_or(figures.swapTotal));
    figures.swapEncrypted = everySwapEncrypted(roots);
    if (const auto pressure = readKernelText(roots.proc / "pressure" / "memory"))
        figures.pressureLevel = memoryPressureLevel(*pressure);
    return figures;
}

}  // namespace vael::platform

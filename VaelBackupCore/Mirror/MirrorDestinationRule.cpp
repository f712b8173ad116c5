#include "VaelBackupCore/Mirror/MirrorDestinationRule.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupCore/Plans/BackupPlan.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace vael::MirrorDestinationRule {
namespace {

namespace fs = std::filesystem;

// Absolute, without "." and ".." components and without a trailing "/": the folder a run that
// is handed `path` writes into.
fs::path lexicallyAbsolute(const fs::path& path) {
    const fs::path normal = fs::absolute(path).lexically_normal();
    if (normal.has_filename() || normal == normal.root_path()) return normal;
    return normal.parent_path();
}

// The folder the kernel reaches by `path` as a run writes it: links resolved as far as the path
// exists, the rest taken as written.
fs::path realFolder(const fs::path& path) {
    const fs::path lexical = lexicallyAbsolute(path);
    std::error_code error;
    const fs::path real = fs::weakly_canonical(lexical, error);
    return error ? lexical : lexicallyAbsolute(real);
}

// Whole components only: /home/u/.configs is not inside /home/u/.config.
bool isSameOrInside(const fs::path& inner, const fs::path& outer) {
    auto part = inner.begin();
    for (const fs::path& component : outer) {
        if (part == inner.end() || *part != component) return false;
        ++part;
    }
    return true;
}

std::string_view withoutOuterSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The folders of the user's own settings, programs and keys: the XDG folders wherever they are,
// ~/bin (which the login puts on the search path once it exists), every folder on the search path
// (a mirror there replaces the commands the user runs) and the targets of the hidden entries of
// the home folder that are links (a program's settings kept elsewhere).
std::vector<fs::path> guardedFolders(const fs::path& home) {
    std::vector<fs::path> folders{home / ".config", home / ".local", home / ".ssh", home / "bin",
                                  platform::configFolder(), platform::applicationSupport()};
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const fs::path entry(rest.substr(0, colon));
            // An empty or relative entry names no folder of its own, only the current one.
            if (entry.is_absolute()) folders.push_back(entry);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    std::error_code error;
    for (fs::directory_iterator entry(home, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().starts_with('.') && entry->is_symlink(error)) folders.push_back(entry->path());
    return folders;
}

// The hidden folder directly under `home` that holds `destination`, when one does: the settings,
// keys and programs of the user's programs live there, a mirror would replace them.
std::optional<fs::path> hiddenFolderHolding(const fs::path& destination, const fs::path& home) {
    if (!isSameOrInside(destination, home) || destination == home) return std::nullopt;
    const fs::path first = *std::next(destination.begin(), std::distance(home.begin(), home.end()));
    if (!first.string().starts_with('.')) return std::nullopt;
    return home / first;
}

}  // namespace

std::optional<BackupError> refusal(const BackupPlan& plan, const fs::path& destinationRoot) {
    const fs::path destination = realFolder(destinationRoot);
    for (const std::string& sourcePath : plan.sourcePaths) {
        const fs::path source = realFolder(platform::expandTilde(sourcePath));
        if (isSameOrInside(destination, source))
            return BackupError::destinationInsideSource(source.string(), destination.string());
        // The source's own mirror folder could be the source itself.
        if (isSameOrInside(source, destination))
            return BackupError::unsafeMirrorDestination(source.string(), destination.string());
    }
    const fs::path home = realFolder(platform::homeFolder());
    if (isSameOrInside(home, destination)) return BackupError::unsafeMirrorDestination(home.string(), destination.string());
    if (const std::optional<fs::path> hidden = hiddenFolderHolding(destination, home))
        return BackupError::unsafeMirrorDestination(hidden->string(), destination.string());
    for (const fs::path& guarded : guardedFolders(platform::homeFolder())) {
        const fs::path folder = realFolder(guarded);
        // The root folder (on the search path, or where a link leads) guards nothing of its own:
        // a mirror into it is refused as one above the home folder.
        if (folder == folder.root_path()) continue;
        if (isSameOrInside(destination, folder) || isSameOrInside(folder, destination))
            return BackupError::unsafeMirrorDestination(folder.string(), destination.string());
    }
    // Mirroring into a vault would archive its files into the safety net as stale.
    struct stat vaultConfig {};
    const fs::path config = lexicallyAbsolute(destinationRoot) / std::string(RepositoryLayout::configName);
    if (::lstat(config.c_str(), &vaultConfig) == 0)
        return BackupError::ioFailed("The mirror destination (" + destination.string() + ") holds a backup vault (" +
                                     std::string(RepositoryLayout::configName) +
                                     "); choose an empty folder or one used only for this mirror");
    return std::nullopt;
}

std::optional<BackupError> refusalForPlan(const BackupPlan& plan, const std::optional<fs::path>& locatedRoot) {
    const BackupDestinationConfig& destination = plan.destination;
    if (plan.backupMode != BackupPlanMode::mirrorCloneSafetyNet || isRemote(destination.kind)) return std::nullopt;
    std::vector<fs::path> roots;
    if (!destination.localPath.empty()) {
        if (destination.kind == BackupDestinationKind::localFolder)
            roots.push_back(platform::expandTilde(destination.localPath));
        if (destination.kind == BackupDestinationKind::externalDrive)
            roots.push_back(platform::expandTilde(destination.localPath) /
                            std::string(withoutOuterSlashes(destination.volumeSubpath)));
    }
    if (locatedRoot && !locatedRoot->empty()) roots.push_back(*locatedRoot);
    for (const fs::path& root : roots)
        if (std::optional<BackupError> refused = refusal(plan, root)) return refused;
    return std::nullopt;
}

}  // namespace vael::MirrorDestinationRule

#pragma once
// Making folders inside the mirror and the safety net without ever passing through a symbolic
// link: each component is checked with lstat before it is used.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace vael::MirrorCloneFolders {

// Called with (path of the component relative to the base, its full path) when a component
// exists but is not a folder; it must take the item away (archive it) or throw.
using ConflictHandler = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

// The permission bits (mode & 07777) the folder at a path relative to the base must have;
// nullopt leaves a new folder at the default and an existing one as it is.
using FolderMode = std::function<std::optional<unsigned>(const std::filesystem::path& relative)>;

// Makes base/relative folder by folder. `known` holds relative paths already made or checked
// during this walk, which are passed over; new ones are added. With `modeOf`, each folder made or
// checked gets the bits it names (a new one is private until then); a folder whose bits cannot
// be changed is left as it is. Throws std::system_error when a folder cannot be made,
// BackupError::ioFailed for a ".." component or a conflict that stays.
void ensureFolderChain(const std::filesystem::path& base, const std::filesystem::path& relative,
                       const ConflictHandler& onConflict, std::set<std::string>* known = nullptr,
                       const FolderMode& modeOf = {});

}  // namespace vael::MirrorCloneFolders

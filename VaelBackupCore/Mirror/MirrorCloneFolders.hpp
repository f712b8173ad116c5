#pragma once
// Making folders inside the mirror and the safety net without ever passing through a symbolic
// link: each component is checked with lstat before it is used.

#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace vael::MirrorCloneFolders {

// Called with (path of the component relative to the base, its full path) when a component
// exists but is not a folder; it must take the item away (archive it) or throw.
using ConflictHandler = std::function<void(const std::filesystem::path&, const std::filesystem::path&)>;

// Makes base/relative folder by folder. `known` holds relative paths already made or checked
// during this walk, which are passed over; new ones are added. Throws std::system_error when a
// folder cannot be made, BackupError::ioFailed for a ".." component or a conflict that stays.
void ensureFolderChain(const std::filesystem::path& base, const std::filesystem::path& relative,
                       const ConflictHandler& onConflict, std::set<std::string>* known = nullptr);

}  // namespace vael::MirrorCloneFolders

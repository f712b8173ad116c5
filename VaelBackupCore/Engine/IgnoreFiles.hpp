#pragma once
// The ignore files by which users leave files out of a plan without editing it: the system's own
// ".vaelbackupignore" and the common ".gitignore" in the source folders, read into patterns for
// BackupExclusionMatcher by the scan and the mirror. The reader is an operation of
// MacOSMetadataHelper.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vael::MacOSMetadataHelper {

// The pattern lines of a directory's ".vaelbackupignore" (first) and ".gitignore" (second), each
// chosen by its flag, for BackupExclusionMatcher. Lines are trimmed; empty ones and those beginning
// with "#" or "!" are dropped (no negation, no escapes); "/" is trimmed from both ends; a non-empty
// `relativeDirPrefix` (the directory's path inside the walked root) is put in front with "/".
// A missing, unreadable or non-UTF-8 file contributes nothing. Both flags off: no file is opened.
std::vector<std::string> loadIgnorePatterns(const std::filesystem::path& directory, std::string_view relativeDirPrefix,
                                            bool includeVaelIgnore, bool includeGitIgnore);

// The patterns of one ignore file's text (valid UTF-8), by the rules above.
std::vector<std::string> ignorePatternsFromText(std::string_view text, std::string_view relativeDirPrefix);

}  // namespace vael::MacOSMetadataHelper

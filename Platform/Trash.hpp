#pragma once
// The desktop's trash: what is moved there can be restored from the file manager, as the user
// expects of anything a program set aside rather than deleted.

#include <filesystem>

namespace vael::platform {

// Moves the file, link or whole folder at `item` (not followed when it is a link) to the trash of
// the volume that holds it, through GIO. Throws std::filesystem::error with the errno closest to
// GIO's error (ENOTSUP where the volume has no trash).
void moveToTrash(const std::filesystem::path& item);

}  // namespace vael::platform

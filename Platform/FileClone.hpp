#pragma once
// Copy-on-write clones and plain copies of single files, for writers that place a file beside
// others (the mirror). Neither ever writes through a symbolic link: the new file is always
// created exclusively, so an item already at the destination makes the call fail.

#include "Platform/FileSystem.hpp"

#include <ctime>
#include <filesystem>

namespace vael::platform {

class FileCloner {
public:
    virtual ~FileCloner() = default;

    // Creates `destination` as a clone of `source` that shares its data blocks (btrfs, XFS with
    // reflink), with the source's permission bits (mode & 07777, set-id bits only with the
    // source's owner and group: see applyMode) and access and modification times, so a later
    // size-and-time comparison sees the two as equal. False when the file system offers no
    // clones, the destination exists or any step fails; nothing is left at `destination` then.
    virtual bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination) const = 0;

    // The kernel's clone (FICLONE).
    static const FileCloner& system();
};

// Copies the bytes of `source` (never through a link, and only from a regular file: a FIFO or a
// device there fails with EINVAL instead of being waited on) into a new file at `destination`
// with the permission bits `mode` (07777, set-id bits only with `owners`: see applyMode), both on
// `fileSystem`. Not synced: a mirror copy that a crash loses is written again by the next run.
// Throws std::system_error; a partly written destination is removed, while an item that was
// already there is left alone.
void copyFileContents(FileSystem& fileSystem, const std::filesystem::path& source,
                      const std::filesystem::path& destination, unsigned mode, const ModeOwners& owners = {});

// Sets the modification time of the item itself (never a link's target); the access time is
// left alone. False on failure.
bool setModificationTime(const std::filesystem::path& item, const timespec& modified);

}  // namespace vael::platform

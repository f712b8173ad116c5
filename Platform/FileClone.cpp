/*
 * Makes a new file from an existing regular one, either by sharing its blocks with FICLONE or by
 * copying its bytes, and sets modification times. Both ways open the source without following a
 * link, check its type on the open descriptor, create the destination exclusively and remove it
 * again if a later step fails.
 */
#include "Platform/FileClone.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vael::platform {
namespace {

// O_NONBLOCK: a FIFO put in the source's place is refused instead of waited on.
constexpr int sourceFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
// O_EXCL also makes the clean-up sound: once the open succeeds, the file at that path was created
// by this call.
constexpr int newFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

class KernelCloner final : public FileCloner {
public:
    bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination) const override {
        const UniqueFd in(::open(source.c_str(), sourceFlags));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // Private to the owner until applyMode has run. A failure up to here returns without
        // touching the destination.
        UniqueFd out(::open(destination.c_str(), newFileFlags, 0600));
        if (!out) return false;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // The times come last, since cloning the data changes the modification time. A result of
        // applyMode with any of the nine permission bits set counts as a failure; set-id bits in
        // it do not.
        const bool cloned = ::ioctl(out.get(), FICLONE, in.get()) == 0 &&
                            (applyMode(out.get(), st.st_mode & 07777, {st.st_uid, st.st_gid}) & 0777) == 0 &&
                            ::futimens(out.get(), times) == 0;
        // close(2) can report a failed write-back; a clone that ends there is not complete.
        if (out.reset() == 0 && cloned) return true;
        ::unlink(destination.c_str());
        return false;
    }
};

}  // namespace

const FileCloner& FileCloner::system() {
    static const KernelCloner cloner;
    return cloner;
}

void copyFileContents(FileSystem& fileSystem, const std::filesystem::path& source,
                      const std::filesystem::path& destination, unsigned mode, const ModeOwners& owners) {
    const auto in = fileSystem.openForReading(source, {.noFollow = true, .nonBlocking = true});
    if (!in->status().isRegularFile) throw systemError(EINVAL, "copy " + source.string() + ": not a regular file");
    // Stays outside the try block, so when creation fails because an item exists, that item is not
    // removed.
    auto out = fileSystem.createFile(destination, mode & 0777);
    try {
        out->copyFrom(*in);
        // After the data: a write by someone other than root clears set-id bits.
        if (mode & 07000) out->setModeWithOwners(mode & 07777, owners);
        // Closed inside the try block so that an error on closing also removes the copy.
        out->close();
    } catch (...) {
        out.reset();
        try {
            fileSystem.remove(destination);
        } catch (const std::system_error&) {
        }
        // The first error is what the caller sees; a failed removal is swallowed above.
        throw;
    }
}

bool setModificationTime(const std::filesystem::path& item, const timespec& modified) {
    // UTIME_OMIT in the first slot keeps the access time.
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace vael::platform

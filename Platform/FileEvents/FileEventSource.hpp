#pragma once
// A source of file-system change notifications for a set of folder trees. Its owner calls it from
// one thread only: it waits for `readinessDescriptor()` to become readable (with poll or epoll)
// and then takes what is waiting with `readAvailable()`.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {

struct FileEventBatch {
    // Full paths of changed items, in the order the changes were reported; may repeat.
    std::vector<std::string> changedPaths;
    // Changes were lost; the owner must assume anything under any root changed.
    bool overflowed = false;
    // Problems for the owner's log (for example running out of watches).
    std::vector<std::string> warnings;
};

class FileEventSource {
public:
    // Whether a folder found below a root is left unwatched together with everything in it.
    using FolderFilter = std::function<bool(std::string_view folderPath)>;

    virtual ~FileEventSource() = default;

    // Replaces every watched tree with these roots (existing folders, absolute, without a
    // trailing "/"). Changes made before the call are never reported. Returns warnings for the
    // owner's log.
    virtual std::vector<std::string> watch(const std::vector<std::string>& roots, FolderFilter skipFolder) = 0;
    virtual void unwatchAll() = 0;
    // Readable while a batch may be waiting.
    virtual int readinessDescriptor() const = 0;
    // Never blocks; an empty batch when nothing is waiting.
    virtual FileEventBatch readAvailable() = 0;
};

}  // namespace vael::platform

#pragma once
// Recursive folder watching on inotify. Every folder of a tree gets a watch; a folder created or
// moved into a tree is watched at once and its contents are reported as changed, which covers
// what was written into it before its watch existed. When the kernel's per-user watch limit is
// reached the rest of the tree is left unwatched (a warning says how much) and the folders that
// do have watches keep working.

#include "Platform/FileEvents/FileEventSource.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vael::platform {

class InotifyEventSource final : public FileEventSource {
public:
    // `watchLimit` stands in for the kernel's limit, so tests can reach it.
    explicit InotifyEventSource(std::optional<std::size_t> watchLimit = std::nullopt);
    ~InotifyEventSource() override;
    InotifyEventSource(const InotifyEventSource&) = delete;
    InotifyEventSource& operator=(const InotifyEventSource&) = delete;

    std::vector<std::string> watch(const std::vector<std::string>& roots, FolderFilter skipFolder) override;
    void unwatchAll() override;
    int readinessDescriptor() const override { return fd_; }
    FileEventBatch readAvailable() override;

    std::size_t watchCount() const { return folders_.size(); }

private:
    // Adds watches for a folder and every folder below it; with `report`, also reports every item
    // found as changed.
    void addTree(const std::string& folder, bool report, FileEventBatch& batch);
    bool addWatch(const std::string& folder);
    void removeTree(const std::string& folder);
    void noteUnwatched(const std::string& folder);
    void flushLimitWarning(std::vector<std::string>& warnings);

    int fd_ = -1;
    int initError_ = 0;
    std::optional<std::size_t> watchLimit_;
    std::vector<std::string> roots_;
    FolderFilter skipFolder_;
    std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder path
    std::size_t unwatchedFolders_ = 0;
    std::string firstUnwatchedFolder_;
};

}  // namespace vael::platform

#pragma once
// A file system for tests that passes every call to a real one and can, on request, fail the
// n-th call of a kind with a chosen errno (ENOSPC, EIO, ...) or forget everything that was not
// yet durable, as a power cut would. So crash and full-disk behaviour is tested without file-size
// limits or permissions, also as root.
//
// Durability is tracked for what goes through this object: a file's data counts once the file is
// synced, or the whole file system is; a name (a new file or folder, a rename) counts once its
// folder is synced, or the whole file system is. `simulateCrash` undoes the rest on disk: names
// made since are taken back (a replaced file gets its old content again), or kept when asked,
// and files are cut to their durable length. Files this object never wrote count as durable, and
// a removal is never undone.

#include "Platform/FileSystem.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vael::test {

class FaultInjectingFileSystem final : public platform::FileSystem {
public:
    // `any` matches every kind that changes the disk: failing the n-th call of any kind and all
    // after it is a power cut at that call. Reads (`read`: each read of an opened file and each
    // whole-file read) change nothing, so they fail only when asked for by their own kind.
    enum class Call {
        any, createFile, write, sync, close, rename, remove, createFolders, syncFolder, syncFileSystem, read
    };

    // With `Syncs::recorded` a sync only counts here and never waits for the disk: enough for
    // tests that judge durability by simulateCrash alone, and much faster.
    enum class Syncs { passedOn, recorded };
    explicit FaultInjectingFileSystem(platform::FileSystem& base = platform::FileSystem::real(),
                                      Syncs syncs = Syncs::passedOn);

    // Counting from now, the n-th call (1-based) of `call` whose path contains `pathContains`
    // fails with `err`, and with `andLater` every matching call after it too. renameNoReplace
    // counts as a rename; copyFrom, writeAt, resize and appendToFile write through `write`.
    void failNth(Call call, int n, int err, bool andLater = false, std::string pathContains = {});
    void clearFaults();
    // Calls of a kind seen so far, failed ones included.
    int calls(Call call) const;
    // The paths of the calls that were made to fail, in order.
    std::vector<std::filesystem::path> failedPaths() const;

    // Forgets on disk data not yet durable (see above); afterwards all that is left counts as
    // durable. Names not yet durable may be lost or may survive a real crash (a journal commits
    // them on its own schedule): both outcomes can be asked for, and sound code survives both.
    enum class UnsyncedNames { lost, kept };
    void simulateCrash(UnsyncedNames names = UnsyncedNames::lost);

    std::unique_ptr<platform::WritableFile> createFile(const std::filesystem::path& file, unsigned mode) override;
    void appendToFile(const std::filesystem::path& file, std::span<const std::uint8_t> data, unsigned mode) override;
    std::unique_ptr<platform::ReadableFile> openForReading(const std::filesystem::path& file,
                                                           const platform::OpenOptions& options = {}) override;
    std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& file,
                                                      const platform::ReadOptions& options) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool remove(const std::filesystem::path& item) override;
    bool createFolders(const std::filesystem::path& folder, unsigned mode) override;
    void syncFolder(const std::filesystem::path& folder) override;
    void syncFileSystem(const std::filesystem::path& anyPath) override;
    std::optional<platform::FileStatus> status(const std::filesystem::path& item) override;
    std::vector<platform::FolderEntry> listFolder(const std::filesystem::path& folder,
                                                  platform::ListingDetail detail = platform::ListingDetail::fullStatus) override;

    // Below a folder root the calls count, fail and are undone as above, under the path
    // `root.path() / relative`.
    std::unique_ptr<platform::WritableFile> createFileBelow(const platform::FolderRoot& root,
                                                            const std::filesystem::path& relative,
                                                            unsigned mode) override;
    void renameBelow(const platform::FolderRoot& root, const std::filesystem::path& from,
                     const std::filesystem::path& to) override;
    bool renameNoReplaceBelow(const platform::FolderRoot& root, const std::filesystem::path& from,
                              const std::filesystem::path& to) override;
    bool removeBelow(const platform::FolderRoot& root, const std::filesystem::path& relative) override;
    bool createFoldersBelow(const platform::FolderRoot& root, const std::filesystem::path& relative,
                            unsigned mode) override;
    std::optional<platform::FileStatus> statusBelow(const platform::FolderRoot& root,
                                                    const std::filesystem::path& relative) override;
    std::vector<platform::FolderEntry> listFolderBelow(
        const platform::FolderRoot& root, const std::filesystem::path& relative,
        platform::ListingDetail detail = platform::ListingDetail::fullStatus) override;
    void createSymlinkBelow(const platform::FolderRoot& root, const std::filesystem::path& relative,
                            const std::string& target) override;

private:
    class File;
    class Reader;
    struct Rule {
        Call call;
        int first = 0;  // absolute index among matching calls
        int err = 0;
        bool andLater = false;
        std::string pathContains;
        int seen = 0;
    };
    struct Data {
        std::int64_t size = 0;
        std::int64_t synced = 0;
    };
    struct NameChange {
        enum Kind { created, renamed, folderCreated } kind;
        std::filesystem::path path;  // the new name
        std::filesystem::path from;  // renamed: the old name
        std::optional<std::vector<std::uint8_t>> replaced;  // renamed over an existing file
        std::optional<Data> replacedData;
    };

    // Throws the injected error when a rule says so; counts the call.
    void check(Call call, const std::filesystem::path& path);
    void wrote(const std::filesystem::path& file, std::int64_t bytes);
    // A write ending at `end`, which may lie before the file's end.
    void grew(const std::filesystem::path& file, std::int64_t end);
    void resized(const std::filesystem::path& file, std::int64_t size);
    void synced(const std::filesystem::path& file);
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::optional<std::vector<std::uint8_t>> replaced);

    platform::FileSystem& base_;
    Syncs syncs_;
    mutable std::mutex mutex_;
    std::map<Call, int> calls_;
    std::vector<Rule> rules_;
    std::vector<std::filesystem::path> failed_;
    std::map<std::filesystem::path, Data> data_;
    std::vector<NameChange> unsyncedNames_;
};

}  // namespace vael::test

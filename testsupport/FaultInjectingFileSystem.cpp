/*
 * Puts a layer over another file system that can fail chosen calls and undo what was not yet
 * synced. A call that can be failed goes through check first, which counts it and may throw, then
 * to the base, and its effect is recorded only once the base has succeeded. The records are a size
 * and a durable length per path in data_, and the unsynced name changes, oldest first, in
 * unsyncedNames_. Syncs settle them, and simulateCrash undoes on disk what is left. One
 * non-recursive mutex guards this state; the private helpers lock it themselves, so never call
 * them with it held.
 */
#include "testsupport/FaultInjectingFileSystem.hpp"

#include <unistd.h>

#include <algorithm>

namespace vael::test {

namespace fs = std::filesystem;
using platform::systemError;

// Forwards to the base's open file and reports each change of length to the owner. It holds the
// owner by reference, so the file system must outlive the files it hands out.
class FaultInjectingFileSystem::File final : public platform::WritableFile {
public:
    File(FaultInjectingFileSystem& owner, std::unique_ptr<platform::WritableFile> inner, fs::path path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

    // The check comes before the inner write, so an injected failure leaves no partial data on
    // disk. The length is recorded last, so an error from the inner write leaves the records
    // unchanged.
    void write(std::span<const std::uint8_t> data) override {
        owner_.check(Call::write, path_);
        inner_->write(data);
        owner_.wrote(path_, std::int64_t(data.size()));
    }

    // Reports where the write ends, not how much it wrote: 5 bytes at offset 10 of a 100-byte file
    // report 15, and the recorded size stays 100.
    void writeAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
        owner_.check(Call::write, path_);
        inner_->writeAt(offset, data);
        owner_.grew(path_, offset + std::int64_t(data.size()));
    }

    void resize(std::int64_t size) override {
        owner_.check(Call::write, path_);
        inner_->resize(size);
        owner_.resized(path_, size);
    }

    // Modes and times pass straight through: they are not counted, cannot be made to fail and are
    // not undone by a simulated crash.
    void setMode(unsigned mode) override { inner_->setMode(mode); }
    unsigned setModeWithOwners(unsigned mode, const platform::ModeOwners& owners) override {
        return inner_->setModeWithOwners(mode, owners);
    }

    // Copies through this class's own write, so each 64 KiB piece counts as a write and can be the
    // one that fails. A read that does not fill the buffer ends the copy, so the source must fill
    // it until its end. A source of exactly 65536 bytes takes two writes, the second one empty,
    // and an empty source takes one.
    void copyFrom(platform::ReadableFile& source) override {
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            const std::size_t n = source.read(buffer);
            write(std::span(buffer.data(), n));
            if (n < buffer.size()) return;
        }
    }

    void setTimes(std::chrono::system_clock::time_point accessed,
                  std::chrono::system_clock::time_point modified) override {
        inner_->setTimes(accessed, modified);
    }

    // The data is marked durable in both modes, but the disk is synced only with Syncs::passedOn.
    // If the check or the inner sync throws, the durable length stays where it was.
    void sync() override {
        owner_.check(Call::sync, path_);
        if (owner_.syncs_ == Syncs::passedOn) inner_->sync();
        owner_.synced(path_);
    }

    void startWriteback() override { inner_->startWriteback(); }

    // An injected failure throws before the inner file is closed; the inner file is then let go
    // only when this object is destroyed.
    void close() override {
        owner_.check(Call::close, path_);
        inner_->close();
    }

private:
    FaultInjectingFileSystem& owner_;
    std::unique_ptr<platform::WritableFile> inner_;
    fs::path path_;
};

// Only read can be made to fail; status, seek and advice are neither counted nor checked.
class FaultInjectingFileSystem::Reader final : public platform::ReadableFile {
public:
    Reader(FaultInjectingFileSystem& owner, std::unique_ptr<platform::ReadableFile> inner, fs::path path)
        : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

    std::size_t read(std::span<std::uint8_t> buffer) override {
        owner_.check(Call::read, path_);
        return inner_->read(buffer);
    }
    platform::FileStatus status() override { return inner_->status(); }
    void seek(std::int64_t offset) override { inner_->seek(offset); }
    void advise(platform::ReadAdvice advice, std::int64_t offset, std::int64_t length) override {
        inner_->advise(advice, offset, length);
    }
    int descriptor() const override { return inner_->descriptor(); }

private:
    FaultInjectingFileSystem& owner_;
    std::unique_ptr<platform::ReadableFile> inner_;
    fs::path path_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(platform::FileSystem& base, Syncs syncs)
    : base_(base), syncs_(syncs) {}

// Each rule has its own counter starting at 0, which is why calls made before the rule was added
// don't count towards n. An n below 1 is taken as 1, and an empty pathContains matches every path.
void FaultInjectingFileSystem::failNth(Call call, int n, int err, bool andLater, std::string pathContains) {
    std::lock_guard lock(mutex_);
    rules_.push_back({call, std::max(n, 1), err, andLater, std::move(pathContains), 0});
}

// Removes the rules only; the call counts and the list of failed paths are kept.
void FaultInjectingFileSystem::clearFaults() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

int FaultInjectingFileSystem::calls(Call call) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

std::vector<fs::path> FaultInjectingFileSystem::failedPaths() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

// Each call adds one to its own kind and, unless it is a read, one to Call::any. With n = 3 a rule
// lets two matching calls pass and fails the third; with andLater it fails the fourth and later
// ones too.
void FaultInjectingFileSystem::check(Call call, const fs::path& path) {
    std::lock_guard lock(mutex_);
    ++calls_[call];
    if (call != Call::read) ++calls_[Call::any];
    for (auto& rule : rules_) {
        const bool matches = rule.call == call || (rule.call == Call::any && call != Call::read);
        if (!matches || path.string().find(rule.pathContains) == std::string::npos) continue;
        const int index = ++rule.seen;
        if (index == rule.first || (rule.andLater && index > rule.first)) {
            failed_.push_back(path);
            // The throw ends the loop, so rules further down don't see this call. Two identical
            // rules for the first write therefore fail the first write and then the second.
            throw systemError(rule.err, "injected failure on " + path.string());
        }
    }
}

void FaultInjectingFileSystem::wrote(const fs::path& file, std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    data_[file].size += bytes;
}

void FaultInjectingFileSystem::grew(const fs::path& file, std::int64_t end) {
    std::lock_guard lock(mutex_);
    auto& d = data_[file];
    d.size = std::max(d.size, end);
}

// Shrinking lowers the durable length at once, and growing never raises it. A fully synced file of
// 100 bytes cut to 40 and grown back to 100 has 40 durable bytes until the next sync.
void FaultInjectingFileSystem::resized(const fs::path& file, std::int64_t size) {
    std::lock_guard lock(mutex_);
    auto& d = data_[file];
    d.size = size;
    d.synced = std::min(d.synced, size);
}

// Settles the data only. The file's name stays unsynced until its folder or the whole file system
// is synced.
void FaultInjectingFileSystem::synced(const fs::path& file) {
    std::lock_guard lock(mutex_);
    auto& d = data_[file];
    d.synced = d.size;
}

std::unique_ptr<platform::WritableFile> FaultInjectingFileSystem::createFile(const fs::path& file, unsigned mode) {
    check(Call::createFile, file);
    auto inner = base_.createFile(file, mode);
    {
        std::lock_guard lock(mutex_);
        data_[file] = Data{};
        unsyncedNames_.push_back({NameChange::created, file, {}, std::nullopt, std::nullopt});
    }
    return std::make_unique<File>(*this, std::move(inner), file);
}

void FaultInjectingFileSystem::appendToFile(const fs::path& file, std::span<const std::uint8_t> data, unsigned mode) {
    check(Call::write, file);
    // The old size must be read before the append, because afterwards it would include the new
    // bytes. A file of 100 bytes not seen before that gains 20 is recorded with size 120 and
    // durable length 100, so a crash cuts it back to 100.
    const auto before = base_.status(file);
    base_.appendToFile(file, data, mode);
    std::lock_guard lock(mutex_);
    if (!data_.contains(file)) {
        // What the file held before counts as durable, as for any file this object never wrote.
        const std::int64_t held = before ? before->size : 0;
        data_[file] = Data{held, held};
        if (!before) unsyncedNames_.push_back({NameChange::created, file, {}, std::nullopt, std::nullopt});
    }
    data_[file].size += std::int64_t(data.size());
}

// Opening is neither counted nor failed; only the reads made through the returned object are.
std::unique_ptr<platform::ReadableFile> FaultInjectingFileSystem::openForReading(const fs::path& file,
                                                                                const platform::OpenOptions& options) {
    return std::make_unique<Reader>(*this, base_.openForReading(file, options), file);
}

std::optional<std::vector<std::uint8_t>> FaultInjectingFileSystem::readFile(const fs::path& file,
                                                                            const platform::ReadOptions& options) {
    check(Call::read, file);
    return base_.readFile(file, options);
}

// Records a rename that has already happened. The old content of the target must come from the
// caller, since it can no longer be read here.
void FaultInjectingFileSystem::renamed(const fs::path& from, const fs::path& to,
                                       std::optional<std::vector<std::uint8_t>> replaced) {
    std::lock_guard lock(mutex_);
    NameChange change{NameChange::renamed, to, from, std::move(replaced), std::nullopt};
    if (change.replaced) {
        const auto old = data_.find(to);
        // A replaced file without a record was never written through this object, so all its bytes
        // count as durable.
        change.replacedData = old != data_.end() ? old->second : Data{std::int64_t(change.replaced->size()),
                                                                      std::int64_t(change.replaced->size())};
    }
    const auto moved = data_.find(from);
    if (moved != data_.end()) {
        data_[to] = moved->second;
        data_.erase(from);
    } else {
        // The moved file has no record and so counts as durable. The record of the file it
        // replaced must go, or a crash would cut the new file to the old one's length.
        data_.erase(to);
    }
    unsyncedNames_.push_back(std::move(change));
}

void FaultInjectingFileSystem::rename(const fs::path& from, const fs::path& to) {
    check(Call::rename, to);
    std::optional<std::vector<std::uint8_t>> replaced;
    // The target's content is saved before the rename destroys it. It is read from the base
    // directly, so it neither counts as a read nor trips a read rule.
    if (const auto st = base_.status(to); st && !st->isDirectory) replaced = base_.readFile(to, {});
    base_.rename(from, to);
    renamed(from, to, std::move(replaced));
}

// A refused rename still counts as a call, but leaves the records alone.
bool FaultInjectingFileSystem::renameNoReplace(const fs::path& from, const fs::path& to) {
    check(Call::rename, to);
    if (!base_.renameNoReplace(from, to)) return false;
    renamed(from, to, std::nullopt);
    return true;
}

// The records for the item stay in place, so simulateCrash has to cope with paths that no longer
// exist.
bool FaultInjectingFileSystem::remove(const fs::path& item) {
    check(Call::remove, item);
    return base_.remove(item);
}

bool FaultInjectingFileSystem::createFolders(const fs::path& folder, unsigned mode) {
    check(Call::createFolders, folder);
    std::vector<fs::path> missing;
    // Collects the missing folders before they are created, deepest first. The parent of a root is
    // the root itself, so the loop needs the break to end there.
    for (fs::path p = folder; !p.empty() && !base_.exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p.parent_path() == p) break;
    }
    const bool created = base_.createFolders(folder, mode);
    std::lock_guard lock(mutex_);
    // Recorded parents first, so that the backward undo removes children first. Creating /a/b/c
    // when only /a exists records /a/b, then /a/b/c.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        unsyncedNames_.push_back({NameChange::folderCreated, *it, {}, std::nullopt, std::nullopt});
    return created;
}

void FaultInjectingFileSystem::syncFolder(const fs::path& folder) {
    check(Call::syncFolder, folder);
    if (syncs_ == Syncs::passedOn) base_.syncFolder(folder);
    std::lock_guard lock(mutex_);
    // Settles names directly in this folder, not the folder's own name. Paths are compared as
    // spelled, without normalising, and a rename is settled by the folder of its new name.
    std::erase_if(unsyncedNames_, [&](const NameChange& c) { return c.path.parent_path() == folder; });
}

void FaultInjectingFileSystem::syncFileSystem(const fs::path& anyPath) {
    check(Call::syncFileSystem, anyPath);
    if (syncs_ == Syncs::passedOn) base_.syncFileSystem(anyPath);
    std::lock_guard lock(mutex_);
    unsyncedNames_.clear();
    for (auto& [path, d] : data_) d.synced = d.size;
}

std::optional<platform::FileStatus> FaultInjectingFileSystem::status(const fs::path& item) {
    return base_.status(item);
}

std::vector<platform::FolderEntry> FaultInjectingFileSystem::listFolder(const fs::path& folder,
                                                                        platform::ListingDetail detail) {
    return base_.listFolder(folder, detail);
}

std::unique_ptr<platform::WritableFile> FaultInjectingFileSystem::createFileBelow(const platform::FolderRoot& root,
                                                                                 const fs::path& relative,
                                                                                 unsigned mode) {
    // Records use the joined path, so calls below a root and calls by full path share the same
    // entries.
    const fs::path file = root.path() / relative;
    check(Call::createFile, file);
    auto inner = base_.createFileBelow(root, relative, mode);
    {
        std::lock_guard lock(mutex_);
        data_[file] = Data{};
        unsyncedNames_.push_back({NameChange::created, file, {}, std::nullopt, std::nullopt});
    }
    return std::make_unique<File>(*this, std::move(inner), file);
}

void FaultInjectingFileSystem::renameBelow(const platform::FolderRoot& root, const fs::path& from,
                                           const fs::path& to) {
    check(Call::rename, root.path() / to);
    std::optional<std::vector<std::uint8_t>> replaced;
    if (const auto st = base_.statusBelow(root, to); st && !st->isDirectory) replaced = base_.readFile(root.path() / to, {});
    base_.renameBelow(root, from, to);
    renamed(root.path() / from, root.path() / to, std::move(replaced));
}

bool FaultInjectingFileSystem::renameNoReplaceBelow(const platform::FolderRoot& root, const fs::path& from,
                                                    const fs::path& to) {
    check(Call::rename, root.path() / to);
    if (!base_.renameNoReplaceBelow(root, from, to)) return false;
    renamed(root.path() / from, root.path() / to, std::nullopt);
    return true;
}

bool FaultInjectingFileSystem::removeBelow(const platform::FolderRoot& root, const fs::path& relative) {
    check(Call::remove, root.path() / relative);
    return base_.removeBelow(root, relative);
}

bool FaultInjectingFileSystem::createFoldersBelow(const platform::FolderRoot& root, const fs::path& relative,
                                                  unsigned mode) {
    check(Call::createFolders, root.path() / relative);
    std::vector<fs::path> missing;
    // No root check is needed here: the parent of a one-part relative path is empty, which ends
    // the loop.
    for (fs::path p = relative; !p.empty() && !base_.statusBelow(root, p); p = p.parent_path()) missing.push_back(p);
    const bool created = base_.createFoldersBelow(root, relative, mode);
    std::lock_guard lock(mutex_);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        unsyncedNames_.push_back({NameChange::folderCreated, root.path() / *it, {}, std::nullopt, std::nullopt});
    return created;
}

std::optional<platform::FileStatus> FaultInjectingFileSystem::statusBelow(const platform::FolderRoot& root,
                                                                          const fs::path& relative) {
    return base_.statusBelow(root, relative);
}

std::vector<platform::FolderEntry> FaultInjectingFileSystem::listFolderBelow(const platform::FolderRoot& root,
                                                                             const fs::path& relative,
                                                                             platform::ListingDetail detail) {
    return base_.listFolderBelow(root, relative, detail);
}

void FaultInjectingFileSystem::createSymlinkBelow(const platform::FolderRoot& root, const fs::path& relative,
                                                  const std::string& target) {
    base_.createSymlinkBelow(root, relative, target);
}

// Works on the disk through std::filesystem and not through base_, so the undo is neither counted
// nor failed by rules. Errors are ignored, since a path may have been removed since.
void FaultInjectingFileSystem::simulateCrash(UnsyncedNames names) {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    // With the list emptied, the loop below has nothing to undo and only file lengths are cut.
    if (names == UnsyncedNames::kept) unsyncedNames_.clear();
    // Newest first, because later changes build on earlier ones. If tmp was created and then
    // renamed to f, f first goes back to tmp and then tmp is removed; the other way round, tmp
    // would be left behind.
    for (auto it = unsyncedNames_.rbegin(); it != unsyncedNames_.rend(); ++it) {
        switch (it->kind) {
        case NameChange::created:
            fs::remove(it->path, ignored);
            data_.erase(it->path);
            break;
        case NameChange::folderCreated:
            fs::remove_all(it->path, ignored);
            // Drops the records of everything under the removed folder. Relative to /a/b, /a/b/f
            // is "f" and goes, while /a/c is "../c" and stays.
            std::erase_if(data_, [&](const auto& entry) {
                const auto rel = entry.first.lexically_relative(it->path);
                return !rel.empty() && *rel.begin() != "..";
            });
            break;
        case NameChange::renamed: {
            // The new file must move back to its old name before the replaced content is written,
            // or that write would overwrite it.
            if (fs::exists(it->path, ignored)) fs::rename(it->path, it->from, ignored);
            if (const auto moved = data_.find(it->path); moved != data_.end()) {
                data_[it->from] = moved->second;
                data_.erase(moved);
            }
            if (it->replaced) {
                const auto& bytes = *it->replaced;
                const auto d = it->replacedData.value_or(Data{});
                // Only what was durable of the old file comes back.
                const auto keep = std::size_t(std::clamp<std::int64_t>(d.synced, 0, std::int64_t(bytes.size())));
                std::FILE* f = std::fopen(it->path.c_str(), "wb");
                if (f) {
                    std::fwrite(bytes.data(), 1, keep, f);
                    std::fclose(f);
                }
                // The restored file is durable in full. If 30 of its 50 bytes were synced, it
                // comes back with 30 and is recorded as 30 and 30.
                data_[it->path] = Data{std::int64_t(keep), std::int64_t(keep)};
            }
            break;
        }
        }
    }
    unsyncedNames_.clear();
    // Runs after the names are undone, so that the recorded paths match the files on disk. Setting
    // size to the durable length means a second crash straight after changes nothing.
    for (auto& [path, d] : data_) {
        if (d.synced < d.size && fs::exists(path, ignored)) fs::resize_file(path, std::uintmax_t(d.synced), ignored);
        d.size = d.synced;
    }
}

}  // namespace vael::test

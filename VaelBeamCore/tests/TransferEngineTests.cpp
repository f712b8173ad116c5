/*
 * Runs the parallel transfer engine between endpoints made of local folders and checks its
 * results, its updates and what it leaves on disk. With one local side a job is an upload or a
 * download; with two remote or two local sides the bytes pass through a relay file in the
 * temporary folder. FolderEndpoint plays the provider, WatchedFileSystem or a fault-injecting one
 * sits under the engine's own file calls, and UpdateLog gathers progress from the worker threads.
 * The durable copy tests kill the process or cut the power midway, then let a second batch finish
 * and clean up.
 */
#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/Transfer/ParallelBeamTransferEngine.hpp"
#include "VaelBeamCore/tests/BeamTestEndpoints.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/Gate.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <span>
#include <thread>

using namespace vael;
namespace fs = std::filesystem;
using Status = BeamTransferStatus;

namespace {

// Creates the missing parent folders and replaces an existing target. A missing source throws a
// std::filesystem error, which is how the job named "missing" fails further down.
void copyFile(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// An endpoint over a local folder whose behaviour a test sets: it may claim to be this machine's
// file system (its paths are then local paths), hold or fail transfers, report progress steps,
// report another digest than the content's, or corrupt what it stores.
class FolderEndpoint final : public BeamStorageProvider {
public:
    // What downloadFile says of the content it delivered: its true digest, no digest, the same
    // digest in capital letters, or one that cannot match.
    enum class Digest { real, none, upperCase, wrong };

    FolderEndpoint(fs::path root, bool local) : root_(std::move(root)), local_(local) {}

    // Called first in each download and upload, on the engine's thread for that job, so it may
    // block to hold the job or throw to fail it. A throw here leaves no trace in downloadTargets_
    // or uploadDigests_. Nothing guards this member, so set it while no batch is running.
    std::function<void(const std::string& path, std::stop_token)> beforeTransfer;
    // Pairs of bytes done and total, sent before the closing report of the full size. They need
    // not match the file: {{4, 10}} adds a report of 4 of 10.
    std::vector<std::pair<std::int64_t, std::int64_t>> progressSteps;
    Digest reportedDigest = Digest::real;
    bool corruptsUploads = false;

    // Paths given to a remote endpoint must be relative: "up/a.bin" lands below root_, but an
    // absolute path would replace root_ when joined with it.
    fs::path resolve(const std::string& path) const { return local_ ? fs::path(path) : root_ / path; }
    // Returns a copy taken under the lock, as downloads may still be adding to the list.
    std::vector<fs::path> downloadTargets() const {
        std::lock_guard guard(lock_);
        return downloadTargets_;
    }
    std::vector<std::optional<std::string>> uploadDigests() const {
        std::lock_guard guard(lock_);
        return uploadDigests_;
    }

    std::string displayName() const override { return "Folder"; }
    bool isLocalFileSystem() const override { return local_; }
    BeamDownloadResult downloadFile(const std::string& remotePath, const fs::path& localURL,
                                    const BeamProgressCallback& onProgress, std::stop_token stop) const override {
        // Runs before the lock is taken, so a job held here does not block the others.
        if (beforeTransfer) beforeTransfer(remotePath, stop);
        {
            std::lock_guard guard(lock_);
            // Records where the engine asked for the file, which shows whether it went to a relay
            // or beside the destination.
            downloadTargets_.push_back(localURL);
        }
        copyFile(resolve(remotePath), localURL);
        const auto size = static_cast<std::int64_t>(fs::file_size(localURL));
        report(onProgress, size);
        // Taken from the delivered copy, so Digest::real describes the bytes that arrived.
        const std::string digest = VaelChecksum::sha256(localURL);
        switch (reportedDigest) {
        case Digest::real: return {size, digest};
        case Digest::none: return {size, std::nullopt};
        case Digest::upperCase: return {size, text::asciiLowercased(digest) == digest ? upper(digest) : digest};
        // As long as a real SHA-256 in hexadecimal, so it fails by its value and not by its form.
        case Digest::wrong: return {size, std::string(64, 'a')};
        }
        return {};
    }
    void uploadFile(const fs::path& localURL, const std::string& remotePath, const std::optional<std::string>& sha256Hex,
                    const BeamProgressCallback& onProgress, std::stop_token stop) const override {
        if (beforeTransfer) beforeTransfer(remotePath, stop);
        {
            std::lock_guard guard(lock_);
            // Keeps the digest the engine handed over without checking it, and std::nullopt when
            // there was none. The list also counts uploads: an empty one means that none got past
            // the hook.
            uploadDigests_.push_back(sha256Hex);
        }
        copyFile(localURL, resolve(remotePath));
        if (corruptsUploads) test::writeTextFile(resolve(remotePath), "not what was sent");
        report(onProgress, static_cast<std::int64_t>(fs::file_size(localURL)));
    }
    // The remaining operations do nothing, since the transfers here need no more: copyFile makes
    // the folders.
    std::vector<BeamFileEntry> listDirectory(const std::string&, std::stop_token) const override { return {}; }
    void createDirectory(const std::string&, std::stop_token) const override {}
    void deleteItem(const std::string&, bool, std::stop_token) const override {}
    void renameItem(const std::string&, const std::string&, bool, std::stop_token) const override {}
    void testConnection(std::stop_token) const override {}

private:
    static std::string upper(std::string s) {
        // The cast to unsigned char is needed because std::toupper is undefined for negative
        // values.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }
    void report(const BeamProgressCallback& onProgress, std::int64_t size) const {
        // A batch may run without an update callback, so an empty one is accepted.
        if (!onProgress) return;
        for (const auto& [done, total] : progressSteps) onProgress(done, total);
        onProgress(size, size);
    }

    fs::path root_;
    bool local_;
    // Mutable because the provider's methods are const, while several jobs of a batch add to the
    // two lists at once.
    mutable std::mutex lock_;
    mutable std::vector<fs::path> downloadTargets_;
    mutable std::vector<std::optional<std::string>> uploadDigests_;
};

// The real file system, watched: a test sees the files made, damages what is written to chosen
// files, and acts before a rename (holds it, or kills the process there).
class WatchedFileSystem final : public platform::FileSystem {
public:
    // Keeps a reference, so a base passed in must outlive this object.
    explicit WatchedFileSystem(platform::FileSystem& base = platform::FileSystem::real()) : base_(base) {}

    // Asked once for each file, when it is created. True wraps the file so that its content is
    // written damaged.
    std::function<bool(const fs::path&)> damages;
    // Runs on the renaming thread before either kind of rename. While it blocks, the file keeps
    // its temporary name, and a process that dies in it leaves the file under that name.
    std::function<void(const fs::path& from, const fs::path& to)> beforeRename;

    std::vector<fs::path> created() const {
        std::lock_guard guard(lock_);
        return created_;
    }

    std::unique_ptr<platform::WritableFile> createFile(const fs::path& file, unsigned mode) override {
        {
            std::lock_guard guard(lock_);
            // Noted before the base is asked, so a creation that fails is listed too. The order of
            // the list is the order of the calls.
            created_.push_back(file);
        }
        auto inner = base_.createFile(file, mode);
        // The wrapper takes over the open file, so whoever writes to it cannot reach the undamaged
        // one.
        if (damages && damages(file)) return std::make_unique<DamagingFile>(std::move(inner));
        return inner;
    }
    std::unique_ptr<platform::ReadableFile> openForReading(const fs::path& file,
                                                           const platform::OpenOptions& options) override {
        return base_.openForReading(file, options);
    }
    std::optional<std::vector<std::uint8_t>> readFile(const fs::path& file,
                                                      const platform::ReadOptions& options) override {
        return base_.readFile(file, options);
    }
    void rename(const fs::path& from, const fs::path& to) override {
        if (beforeRename) beforeRename(from, to);
        base_.rename(from, to);
    }
    bool renameNoReplace(const fs::path& from, const fs::path& to) override {
        // The same hook as in rename(), so a test need not know which of the two calls places a
        // file.
        if (beforeRename) beforeRename(from, to);
        return base_.renameNoReplace(from, to);
    }
    void appendToFile(const fs::path& file, std::span<const std::uint8_t> data, unsigned mode) override {
        base_.appendToFile(file, data, mode);
    }
    bool remove(const fs::path& item) override { return base_.remove(item); }
    bool createFolders(const fs::path& folder, unsigned mode) override { return base_.createFolders(folder, mode); }
    void syncFolder(const fs::path& folder) override { base_.syncFolder(folder); }
    void syncFileSystem(const fs::path& anyPath) override { base_.syncFileSystem(anyPath); }
    std::optional<platform::FileStatus> status(const fs::path& item) override { return base_.status(item); }
    std::vector<platform::FolderEntry> listFolder(const fs::path& folder, platform::ListingDetail detail) override {
        return base_.listFolder(folder, detail);
    }

private:
    // Writes every byte inverted.
    class DamagingFile final : public platform::WritableFile {
    public:
        explicit DamagingFile(std::unique_ptr<platform::WritableFile> inner) : inner_(std::move(inner)) {}
        void write(std::span<const std::uint8_t> data) override { inner_->write(inverted(data)); }
        // Offsets and lengths stay as asked, so a damaged file has the right size and differs in
        // content alone. That leaves it to the digest check to notice.
        void writeAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
            inner_->writeAt(offset, inverted(data));
        }
        void resize(std::int64_t size) override { inner_->resize(size); }
        void setMode(unsigned mode) override { inner_->setMode(mode); }
        // Copies through its own buffer and write() because handing the call to inner_ would let
        // the bytes through undamaged.
        void copyFrom(platform::ReadableFile& source) override {
            std::vector<std::uint8_t> buffer(1 << 16);
            // Goes on as long as a read fills the whole 65,536-byte buffer and takes a shorter one
            // as the end. A source of exactly that size needs a second round, which reads 0 bytes
            // and writes nothing.
            for (std::size_t n = buffer.size(); n == buffer.size();) {
                n = source.read(buffer);
                write(std::span(buffer.data(), n));
            }
        }
        void setTimes(std::chrono::system_clock::time_point accessed,
                      std::chrono::system_clock::time_point modified) override {
            inner_->setTimes(accessed, modified);
        }
        void sync() override { inner_->sync(); }
        void startWriteback() override { inner_->startWriteback(); }
        void close() override { inner_->close(); }

    private:
        static std::vector<std::uint8_t> inverted(std::span<const std::uint8_t> data) {
            std::vector<std::uint8_t> damaged(data.begin(), data.end());
            // No byte equals its inverse, so a file with any content changes: 'n' (0x6e) becomes
            // 0x91. The cast brings the promoted int back to a byte.
            for (auto& byte : damaged) byte = std::uint8_t(~byte);
            return damaged;
        }

        std::unique_ptr<platform::WritableFile> inner_;
    };

    platform::FileSystem& base_;
    mutable std::mutex lock_;
    std::vector<fs::path> created_;
};

// True for the temporary name a file has beside its destination until it is renamed into place.
// Relay files have a different name and do not count.
bool isLanding(const fs::path& file) { return file.filename().string().ends_with(".vaelbeam.tmp"); }

// Every update, from any thread.
class UpdateLog {
public:
    // The callback holds a pointer to this log, so the log must outlive the batch. The lock is
    // needed because jobs report from several threads.
    BeamTransferUpdateCallback callback() {
        return [this](const BeamTransferUpdate& update) {
            std::lock_guard guard(lock_);
            updates_.push_back(update);
        };
    }
    // Updates of one job in the order they arrived. Parallel jobs mix in the full list, so order
    // says something just within a single job.
    std::vector<BeamTransferUpdate> of(const Uuid& id) const {
        std::lock_guard guard(lock_);
        std::vector<BeamTransferUpdate> out;
        for (const auto& u : updates_)
            if (u.recordID == id) out.push_back(u);
        return out;
    }
    std::size_t size() const {
        std::lock_guard guard(lock_);
        return updates_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<BeamTransferUpdate> updates_;
};

// Builds the update a test expects, to be compared whole. The defaults are those of a job still on
// its way: no digest, not verified, no error.
BeamTransferUpdate update(const Uuid& id, Status status, std::int64_t done, std::int64_t total,
                          std::optional<std::string> digest = std::nullopt, bool verified = false,
                          std::optional<std::string> error = std::nullopt) {
    return {id, status, done, total, std::move(digest), verified, std::move(error)};
}

class ParallelTransferEngine : public ::testing::Test {
protected:
    // A file of `size` bytes at `name` below the folder `side`.
    fs::path put(const std::string& side, const std::string& name, std::size_t size, char fill = 'x') {
        const auto path = dir_ / side / name;
        fs::create_directories(path.parent_path());
        test::writeTextFile(path, std::string(size, fill));
        return path;
    }
    // The default expected size, 99, differs from the real sizes in the tests that use it, so an
    // update shows whether its total came from the job or from the file. The direction is always
    // upload, also for downloads and relays: which road a job takes follows from the two
    // endpoints.
    BeamTransferJobSpec job(const std::string& source, const std::string& destination, std::int64_t expected = 99) {
        return {Uuid::random(), fs::path(source).filename().string(), source, destination, expected,
                BeamTransferDirection::upload};
    }
    // The relay files left in the temporary folder (other tools may keep folders of their own there).
    std::vector<std::string> relayFilesLeft() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp_.path()))
            if (e.path().filename().string().starts_with("vaelbeam-relay-")) names.push_back(e.path().filename().string());
        return names;
    }
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // Folder iteration has no fixed order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir_{"vael-engine"};
    test::TempDir tmp_{"vael-engine-tmp"};
    // Declared after tmp_, whose path it needs. With TMPDIR set, relay files land in this test's
    // own folder, where they can be counted and where other tests leave none.
    test::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    FolderEndpoint remoteSource_{dir_ / "remote-source", false};
    FolderEndpoint remoteDestination_{dir_ / "remote-destination", false};
    // Paths for this side are absolute, while those of the two remote folders are relative to
    // their roots.
    FolderEndpoint localSide_{dir_.path(), true};
    ParallelBeamTransferEngine engine_;
    UpdateLog log_;
};

}  // namespace

// Without jobs there is neither a result nor an update.
TEST_F(ParallelTransferEngine, AnEmptyBatchReportsNothing) {
    EXPECT_TRUE(engine_.executeBatch({}, localSide_, remoteDestination_, 4, true, log_.callback()).empty());
    EXPECT_EQ(log_.size(), 0u);
}

// The limit is held between 1 and 8 and cannot exceed the number of jobs: 0 and -3 give 1, 20
// gives 8, and 8 with three jobs gives 3.
TEST_F(ParallelTransferEngine, WindowHoldsTheClampedConcurrency) {
    const struct {
        int maxConcurrency;
        int jobs;
        int window;
    } cases[] = {{0, 5, 1}, {-3, 5, 1}, {3, 10, 3}, {20, 12, 8}, {8, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxConcurrency);
        test::Gate gate;
        std::atomic<int> inFlight{0}, most{0};
        remoteSource_.beforeTransfer = [&](const std::string&, std::stop_token) {
            const int now = ++inFlight;
            // Raises the recorded maximum without a lock. A failed exchange reloads `seen`, so the
            // loop ends once this thread has stored its count or another has stored one at least
            // as high.
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            gate.pass();
            --inFlight;
        };
        std::vector<BeamTransferJobSpec> jobs;
        for (int i = 0; i < c.jobs; ++i) {
            put("remote-source", "f" + std::to_string(i), 1);
            jobs.push_back(job("f" + std::to_string(i), "f" + std::to_string(i)));
        }
        std::vector<BeamTransferJobResult> results;
        // The batch needs a thread of its own, because its jobs stay in the gate until this one
        // opens it.
        std::jthread batch([&] {
            results = engine_.executeBatch(jobs, remoteSource_, remoteDestination_, c.maxConcurrency, false, {});
        });
        // Shows that the window does fill: this many jobs must be held at the same moment. The
        // check of `most` below shows that it is not exceeded.
        gate.waitForWaiting(c.window);
        gate.open();
        batch.join();
        // Also covers the jobs started after the gate opened, as the counter keeps running to the
        // end of the batch.
        EXPECT_EQ(most, c.window);
        EXPECT_EQ(results.size(), std::size_t(c.jobs));
        EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.success; }));
    }
}

TEST_F(ParallelTransferEngine, ResultsComeInCompletionOrder) {
    put("remote-source", "slow", 1);
    put("remote-source", "quick", 1);
    put("remote-source", "third", 1);
    const std::vector<BeamTransferJobSpec> jobs{job("slow", "slow"), job("quick", "quick"), job("third", "third")};

    auto one = engine_.executeBatch(jobs, remoteSource_, remoteDestination_, 1, false, {});
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].recordID, jobs[0].recordID);  // one at a time: job order
    EXPECT_EQ(one[2].recordID, jobs[2].recordID);

    // Two at a time: the slow job holds until the third has started, which it only can once the
    // quick one has ended and freed its place in the window.
    test::Gate thirdStarted;
    // If the engine filled its window only after both first jobs had ended, "slow" would wait here
    // for a third job that could not start.
    remoteSource_.beforeTransfer = [&](const std::string& path, std::stop_token) {
        if (path == "slow") thirdStarted.pass();
        if (path == "third") thirdStarted.open();
    };
    const auto two = engine_.executeBatch(jobs, remoteSource_, remoteDestination_, 2, false, {});
    ASSERT_EQ(two.size(), 3u);
    // Just the first place is certain: "slow" and "third" may end in either order.
    EXPECT_EQ(two[0].recordID, jobs[1].recordID);
}

// On an upload the source is hashed before it is sent, so the digest can travel with it. Without
// verification there is no verifying step, and the destination gets no digest.
TEST_F(ParallelTransferEngine, UploadHandsTheDigestToTheDestination) {
    const auto source = put("local", "a.bin", 10);
    const std::string digest = VaelChecksum::sha256(source);
    remoteDestination_.progressSteps = {{4, 10}};
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify);
        // A new job for each round has a new ID, which keeps the updates of the two rounds apart
        // in the shared log.
        const auto request = job(source.string(), "up/a.bin");
        const auto results = engine_.executeBatch({request}, localSide_, remoteDestination_, 4, verify, log_.callback());
        const std::optional<std::string> expected = verify ? std::optional(digest) : std::nullopt;
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], (BeamTransferJobResult{request.recordID, true, 10, expected, verify, std::nullopt}));
        // The first total is the job's expected 99, as the file has not been measured yet. From
        // the next update on it is the real 10.
        std::vector<BeamTransferUpdate> steps{update(request.recordID, Status::transferring, 0, 99)};
        if (verify) steps.push_back(update(request.recordID, Status::verifying, 0, 10));
        // Progress starts again at 0 once the digest is known, and each later update carries that
        // digest.
        steps.push_back(update(request.recordID, Status::transferring, 0, 10, expected));
        steps.push_back(update(request.recordID, Status::transferring, 4, 10, expected));
        // The endpoint's closing report of the full size, which comes after the single step of 4
        // set above.
        steps.push_back(update(request.recordID, Status::transferring, 10, 10, expected));
        steps.push_back(update(request.recordID, Status::completed, 10, 10, expected, verify));
        EXPECT_EQ(log_.of(request.recordID), steps);
        EXPECT_EQ(remoteDestination_.uploadDigests().back(), expected);
        EXPECT_EQ(test::readTextFile(dir_ / "remote-destination/up/a.bin"), std::string(10, 'x'));
    }
}

// The download lands under a temporary name in the destination's folder, is checked there, and
// then replaces the old file. The check ignores the case of the source's digest, and the result
// carries the lower-case one.
TEST_F(ParallelTransferEngine, DownloadIsCheckedBesideTheDestinationBeforeItReplacesIt) {
    put("remote-source", "doc.txt", 1000, 'n');
    const std::string digest = VaelChecksum::sha256(dir_ / "remote-source/doc.txt");
    const struct {
        const char* what;
        FolderEndpoint::Digest reported;
        bool verify;
        bool success;
        std::optional<std::string> resultDigest;
    } cases[] = {
        {"source names the digest", FolderEndpoint::Digest::real, true, true, digest},
        {"source in upper case", FolderEndpoint::Digest::upperCase, true, true, digest},
        {"source knows no digest: the local one", FolderEndpoint::Digest::none, true, true, digest},
        {"mismatch", FolderEndpoint::Digest::wrong, true, false, std::nullopt},
        {"verification off trusts the source", FolderEndpoint::Digest::wrong, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round, since a successful round before it has replaced the three
        // bytes.
        const auto destination = put("local/in", "doc.txt", 3, 'o');  // the previous copy
        remoteSource_.reportedDigest = c.reported;
        const auto request = job("doc.txt", destination.string(), 1000);
        const auto result = engine_.executeBatch({request}, remoteSource_, localSide_, 4, c.verify, log_.callback()).at(0);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.sha256Hex, c.resultDigest);
        EXPECT_EQ(result.isVerified, c.success && c.verify);
        // Either the whole new content, 1000 times 'n', or the untouched "ooo"; a mixture or a
        // shortened file fails.
        EXPECT_EQ(test::readTextFile(destination), std::string(c.success ? 1000 : 3, c.success ? 'n' : 'o'));
        // The temporary file must be gone after a mismatch as well as after a success.
        EXPECT_EQ(namesIn(destination.parent_path()), (std::vector<std::string>{"doc.txt"}));
        if (!c.success) {
            // The message names the digest the source reported first and the one computed from the
            // received bytes second.
            EXPECT_EQ(result.errorMessage, BeamError::checksumMismatch("doc.txt", std::string(64, 'a'), digest).errorDescription());
            // A failed job counts 0 bytes, even though all 1000 had arrived before the check.
            EXPECT_EQ(result.bytesTransferred, 0);
            EXPECT_EQ(log_.of(request.recordID).back(),
                      update(request.recordID, Status::failed, 0, 1000, std::nullopt, false, result.errorMessage));
        } else if (c.verify) {
            const auto steps = log_.of(request.recordID);
            // The check comes after the last byte here, so verifying stands at 1000 of 1000, where
            // an upload reports it at 0. It must be the last update before completed.
            EXPECT_EQ(steps[steps.size() - 2], update(request.recordID, Status::verifying, 1000, 1000));
            EXPECT_EQ(steps.back(), update(request.recordID, Status::completed, 1000, 1000, digest, true));
        }
    }
}

// A relay moves the bytes twice, so each leg counts for half: when the 1000 bytes are downloaded
// it stands at 500, and 100 of 1000 uploaded adds 50, which gives 550.
TEST_F(ParallelTransferEngine, RelayGoesThroughATemporaryFileAndHalvesItsProgress) {
    put("remote-source", "r.bin", 1000);
    remoteDestination_.progressSteps = {{100, 1000}};
    const auto request = job("r.bin", "copy/r.bin", 10);
    const auto result = engine_.executeBatch({request}, remoteSource_, remoteDestination_, 2, true, log_.callback()).at(0);
    ASSERT_TRUE(result.success) << result.errorMessage.value_or("");
    EXPECT_TRUE(result.isVerified);
    EXPECT_EQ(result.bytesTransferred, 1000);

    // The path the engine gave the source to download to, which is the relay file itself.
    const auto through = remoteSource_.downloadTargets().at(0);
    EXPECT_EQ(through.parent_path(), tmp_.path());
    EXPECT_TRUE(through.filename().string().starts_with("vaelbeam-relay-"));
    EXPECT_TRUE(through.filename().string().ends_with("-r.bin"));
    EXPECT_TRUE(relayFilesLeft().empty());

    const auto steps = log_.of(request.recordID);
    const auto has = [&](const BeamTransferUpdate& u) { return std::find(steps.begin(), steps.end(), u) != steps.end(); };
    EXPECT_TRUE(has(update(request.recordID, Status::transferring, 500, 1000)));  // downloaded whole: half way
    // The relay file is checked between the two legs, so progress rests at the half.
    EXPECT_TRUE(has(update(request.recordID, Status::verifying, 500, 1000)));
    EXPECT_TRUE(has(update(request.recordID, Status::transferring, 550, 1000, result.sha256Hex)));
    // The digest checked on the relay file is passed on with the upload.
    EXPECT_EQ(remoteDestination_.uploadDigests().at(0), result.sha256Hex);
}

TEST_F(ParallelTransferEngine, ARelayOfANameNearTheLongestAllowedFitsTheTemporaryFolder) {
    // 83 Japanese characters and an extension: 253 bytes, a valid name that the relay's
    // prefix would take past 255.
    std::string name;
    // Each character takes three bytes in UTF-8: 83 of them make 249, and ".txt" brings the name
    // to 253.
    for (int i = 0; i < 83; ++i) name += "\xE5\x90\x8D";  // 名
    name += ".txt";
    put("remote-source", name, 10);
    const auto result =
        engine_.executeBatch({job(name, "copy/" + name, 10)}, remoteSource_, remoteDestination_, 1, true, {}).at(0);
    ASSERT_TRUE(result.success) << result.errorMessage.value_or("");
    // Just the relay's name may be shortened: the destination keeps the full one.
    EXPECT_EQ(test::readTextFile(dir_ / "remote-destination/copy" / name), std::string(10, 'x'));
    const auto through = remoteSource_.downloadTargets().at(0).filename().string();
    // File systems in common use on Linux allow 255 bytes for one name, counted in bytes and not
    // in characters.
    EXPECT_LE(through.size(), 255u);
    EXPECT_TRUE(through.starts_with("vaelbeam-relay-"));
    EXPECT_TRUE(relayFilesLeft().empty());
}

// The check sits between the two legs, so a bad download stops the job before the destination is
// called at all.
TEST_F(ParallelTransferEngine, ARelayMismatchUploadsNothing) {
    put("remote-source", "r.bin", 10);
    remoteSource_.reportedDigest = FolderEndpoint::Digest::wrong;
    const auto result = engine_.executeBatch({job("r.bin", "r.bin")}, remoteSource_, remoteDestination_, 2, true, {}).at(0);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(remoteDestination_.uploadDigests().empty());
    EXPECT_TRUE(relayFilesLeft().empty());
}

TEST_F(ParallelTransferEngine, LocalToLocalRelaysThroughTheTemporaryFolder) {
    const auto source = put("a", "same.txt", 5);
    const auto destination = dir_ / "b/same.txt";
    WatchedFileSystem files;
    // The engine is built on the watched file system, so the files it creates itself are seen;
    // those the endpoints copy are not.
    const auto result =
        ParallelBeamTransferEngine(files)
            .executeBatch({job(source.string(), destination.string())}, localSide_, localSide_, 1, true, {})
            .at(0);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(test::readTextFile(destination), "xxxxx");
    const auto made = files.created();
    ASSERT_EQ(made.size(), 2u);  // the relay's file, then the file beside the destination
    EXPECT_EQ(made[0].parent_path(), tmp_.path());
    EXPECT_TRUE(made[0].filename().string().starts_with("vaelbeam-relay-"));
    EXPECT_TRUE(relayFilesLeft().empty());
    EXPECT_EQ(namesIn(destination.parent_path()), (std::vector<std::string>{"same.txt"}));

    // The real local provider on both sides takes the same road.
    const LocalFileProvider local("Local");
    // The folder "c" does not exist yet, so the copy has to make it.
    EXPECT_TRUE(engine_.executeBatch({job(source.string(), (dir_ / "c/same.txt").string())}, local, local, 1, true, {})
                    .at(0)
                    .isVerified);
    EXPECT_EQ(test::readTextFile(dir_ / "c/same.txt"), "xxxxx");
}

// Each file is judged alone: the damaged one keeps its previous content while the other two of the
// batch are verified and placed.
TEST_F(ParallelTransferEngine, ABatchThatFailsVerificationRenamesNothingOfTheFailedFile) {
    // Local to local is a relay; the copy beside one destination comes out damaged.
    std::vector<BeamTransferJobSpec> jobs;
    for (const std::string name : {"a.txt", "r.txt", "z.txt"}) {
        const auto source = put("local/out", name, 10, 'n');
        jobs.push_back(job(source.string(), (dir_ / "local/in" / name).string()));
    }
    const auto previous = put("local/in", "r.txt", 3, 'o');
    WatchedFileSystem files;
    // Matches the temporary file beside the destination, whose name starts with a dot and the
    // final name. The relay file starts with "vaelbeam-relay-" and stays intact, so the damage
    // happens on the last leg.
    files.damages = [](const fs::path& file) { return file.filename().string().starts_with(".r.txt-"); };
    const auto results = ParallelBeamTransferEngine(files).executeBatch(jobs, localSide_, localSide_, 3, true, {});
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) {
        // Results come in completion order, so the failing job is found by its ID and not by its
        // position.
        if (result.recordID != jobs[1].recordID) {
            EXPECT_TRUE(result.isVerified) << result.errorMessage.value_or("");
            continue;
        }
        EXPECT_FALSE(result.success);
        EXPECT_NE(result.errorMessage.value_or("").find("SHA-256 mismatch for r.txt"), std::string::npos);
    }
    EXPECT_EQ(test::readTextFile(previous), "ooo");
    EXPECT_EQ(test::readTextFile(dir_ / "local/in/a.txt"), std::string(10, 'n'));
    // Three final names and nothing else: the damaged temporary file has been removed.
    EXPECT_EQ(namesIn(previous.parent_path()), (std::vector<std::string>{"a.txt", "r.txt", "z.txt"}));
}

// Copies of a small tree into folders that hold older copies of some files, and one folder that
// is not there yet; what each destination held before and is meant to hold after.
class DurableLocalCopy : public ParallelTransferEngine {
protected:
    // An empty `previous` means that no file stood at the destination before the copy.
    struct File {
        std::string name;
        std::size_t size;
        std::optional<std::string> previous;
    };
    // Sizes from 1 byte to 300,000, some replacing an older file and some new. The folder "two" is
    // the one that prepare() does not make below the destination.
    const std::vector<File> files_{{"one/a.bin", 20'000, "old a"},
                                   {"one/b.bin", 300'000, std::nullopt},
                                   {"one/c.bin", 7, "old c"},
                                   {"two/d.bin", 40'000, std::nullopt},
                                   {"e.bin", 1, "old e"}};

    // Fills the file with the letter before its extension: "one/a.bin" has nine characters, and
    // the one at index 4 is 'a'. Each name must therefore end in a letter and a four-character
    // extension. Different letters show when one file's content lands under another's name.
    std::string content(const File& file) const { return std::string(file.size, file.name[file.name.size() - 5]); }
    fs::path destination(const File& file) const { return dir_ / "to" / file.name; }

    // The sources, and the destinations as they were before any copy.
    std::vector<BeamTransferJobSpec> prepare() {
        // Starts from nothing, so that files placed or left over by an earlier round cannot pass
        // for this round's.
        fs::remove_all(dir_ / "to");
        fs::create_directories(dir_ / "to/one");
        std::vector<BeamTransferJobSpec> jobs;
        for (const auto& file : files_) {
            const auto source = dir_ / "from" / file.name;
            fs::create_directories(source.parent_path());
            test::writeTextFile(source, content(file));
            if (file.previous) test::writeTextFile(destination(file), *file.previous);
            // Jobs follow the order of files_, which placedNames() relies on. Each call makes new
            // IDs, but the paths stay the same.
            jobs.push_back(job(source.string(), destination(file).string()));
        }
        return jobs;
    }
    // Each destination holds what it held before or the whole new content (a missing file for
    // none before); those `placed` hold the new content.
    void expectOldOrNew(const std::vector<std::string>& placed = {}) const {
        for (const auto& file : files_) {
            SCOPED_TRACE(file.name);
            // An absent file reads as std::nullopt, which equals `previous` where there was none,
            // so "still missing" counts as the old state.
            const auto now =
                fs::exists(destination(file)) ? std::optional(test::readTextFile(destination(file))) : std::nullopt;
            // For a file reported as placed the old content no longer passes: success is a promise
            // that the new one is there.
            if (std::find(placed.begin(), placed.end(), file.name) != placed.end())
                EXPECT_EQ(now, content(file));
            else
                EXPECT_TRUE(now == file.previous || now == content(file)) << now.value_or("(none)").substr(0, 20);
        }
    }
    // A batch into the same folders places every file and leaves no temporary name behind.
    void expectTheNextRunCompletes(const std::vector<BeamTransferJobSpec>& jobs) const {
        // Uses the plain engine on the real file system, with no faults. Relay files of an
        // interrupted run must be removed before this call, as it ends by expecting none.
        const LocalFileProvider local("Local");
        for (const auto& result : ParallelBeamTransferEngine().executeBatch(jobs, local, local, 3, true, {}))
            EXPECT_TRUE(result.isVerified) << result.errorMessage.value_or("");
        for (const auto& file : files_) EXPECT_EQ(test::readTextFile(destination(file)), content(file)) << file.name;
        // The temporary files beside the destinations are different: the new batch itself has to
        // clear away those that a dead run left.
        for (const auto& item : fs::recursive_directory_iterator(dir_ / "to"))
            EXPECT_FALSE(isLanding(item.path())) << item.path();
        EXPECT_TRUE(relayFilesLeft().empty());
    }
    // The names whose jobs succeeded. It matches jobs[i] to files_[i], so pass the jobs as
    // prepare() returned them.
    std::vector<std::string> placedNames(const std::vector<BeamTransferJobSpec>& jobs,
                                         const std::vector<BeamTransferJobResult>& results) const {
        std::vector<std::string> names;
        for (const auto& result : results)
            for (std::size_t i = 0; i < jobs.size(); ++i)
                if (result.success && result.recordID == jobs[i].recordID) names.push_back(files_[i].name);
        return names;
    }
};

TEST_F(DurableLocalCopy, AProcessKilledBeforeItsRenamesLeavesTheDestinationsAsTheyWere) {
    const auto jobs = prepare();
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        // The batch runs in a child because the kill ends the whole process. The child has its own
        // memory but the same disk, so the parent can look at what was left.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Dies at the first rename onto a destination: every file written, some synced, none placed.
            WatchedFileSystem files;
            // SIGKILL cannot be caught, so no destructor or clean-up code of the engine runs, much
            // as in a real crash.
            files.beforeRename = [](const fs::path& from, const fs::path&) {
                if (isLanding(from)) ::raise(SIGKILL);
            };
            const LocalFileProvider local("Local");
            // If the batch comes back, no rename was reached. The child then exits with 3 at once,
            // without running the parent's remaining tests, and the parent's check for the signal
            // fails.
            ParallelBeamTransferEngine(files).executeBatch(jobs, local, local, 3, verify, {});
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Insists on death by this very signal, so a child that crashed for another reason does
        // not pass.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        for (const auto& file : files_) {
            if (file.previous)
                EXPECT_EQ(test::readTextFile(destination(file)), *file.previous) << file.name;
            else
                EXPECT_FALSE(fs::exists(destination(file))) << file.name;
        }
        std::vector<fs::path> left;
        for (const auto& item : fs::recursive_directory_iterator(dir_ / "to"))
            if (isLanding(item.path())) left.push_back(item.path());
        // Without a leftover, the run that follows would prove nothing about clearing up.
        EXPECT_FALSE(left.empty());  // what the next run has to remove
        // The killed process could not remove its relay files, so the test does it for the check
        // that follows.
        for (const auto& relay : relayFilesLeft()) fs::remove(tmp_ / relay);
        expectTheNextRunCompletes(jobs);
        // Puts the old copies back for the round with verification. The returned jobs are not
        // needed, since the first ones name the same paths.
        prepare();
    }
}

// A power cut at any call leaves each destination as it was or whole and new, and a file reported
// placed is on disk under its name.
TEST_F(DurableLocalCopy, APowerCutAtAnyCallLeavesEachDestinationOldOrNew) {
    const LocalFileProvider local("Local");
    using Call = test::FaultInjectingFileSystem::Call;
    // The kinds of call added up below to learn how many places there are to cut.
    const Call kinds[] = {Call::createFile, Call::write,         Call::sync,       Call::close,         Call::rename,
                          Call::remove,     Call::createFolders, Call::syncFolder, Call::syncFileSystem};
    int callsInAll = 0;
    {
        auto jobs = prepare();
        test::FaultInjectingFileSystem files(platform::FileSystem::real(),
                                             test::FaultInjectingFileSystem::Syncs::recorded);
        const auto results = ParallelBeamTransferEngine(files).executeBatch(jobs, local, local, 3, true, {});
        // A crash after a batch that went well: what was reported as placed must survive it, so it
        // has to be on disk before the result is given.
        files.simulateCrash();
        EXPECT_EQ(placedNames(jobs, results).size(), files_.size());
        expectOldOrNew(placedNames(jobs, results));
        // This undisturbed run sets how many cuts the loop below tries.
        for (const auto kind : kinds) callsInAll += files.calls(kind);
    }
    // Tries each position in turn, starting from the same old state. Three jobs run at once, so
    // the same number can hit a different file from one run to the next; the rule checked holds
    // wherever the cut falls.
    for (int cut = 1; cut <= callsInAll; ++cut) {
        SCOPED_TRACE("power cut at call " + std::to_string(cut));
        const auto jobs = prepare();
        test::FaultInjectingFileSystem files(platform::FileSystem::real(),
                                             test::FaultInjectingFileSystem::Syncs::recorded);
        // The position counts calls of every kind together, which is why the first run added the
        // kinds up.
        files.failNth(Call::any, cut, EIO, true);
        const auto results = ParallelBeamTransferEngine(files).executeBatch(jobs, local, local, 3, true, {});
        // Names not yet synced may or may not survive a power cut, so odd cuts lose them and even
        // cuts keep them.
        files.simulateCrash(cut % 2 ? test::FaultInjectingFileSystem::UnsyncedNames::lost
                                    : test::FaultInjectingFileSystem::UnsyncedNames::kept);
        // Some jobs may have been reported as placed before the cut, and for those just the new
        // content will do.
        expectOldOrNew(placedNames(jobs, results));
        for (const auto& relay : relayFilesLeft()) fs::remove(tmp_ / relay);
        expectTheNextRunCompletes(jobs);
    }
}

// Leftovers of a dead run and files of a live one carry the same kind of temporary name in the
// same folder, so a batch that clears up has to tell them apart.
TEST_F(DurableLocalCopy, ConcurrentBatchesInOneFolderKeepEachOthersFiles) {
    // The first batch is held with its files written beside their destinations; a second batch
    // into the same folders runs meanwhile and must leave them alone.
    auto jobs = prepare();
    test::Gate held;
    std::atomic<bool> holding{true};
    WatchedFileSystem files;
    files.beforeRename = [&](const fs::path& from, const fs::path&) {
        // Holds just the renames onto destinations, and just while the flag is up.
        if (isLanding(from) && holding) held.pass();
    };
    const LocalFileProvider local("Local");
    std::vector<BeamTransferJobResult> first;
    std::jthread batch(
        [&] { first = ParallelBeamTransferEngine(files).executeBatch(jobs, local, local, 3, true, {}); });
    // From here on at least one finished file of the first batch waits beside its destination.
    held.waitForWaiting(1);

    std::vector<BeamTransferJobSpec> others;
    for (const auto& request : jobs) {
        // A different final name in the same folder, so the two batches share folders but no
        // destination.
        auto other = job(request.sourcePath, request.destinationPath + ".other");
        others.push_back(other);
    }
    for (const auto& result : ParallelBeamTransferEngine().executeBatch(others, local, local, 3, false, {}))
        EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    // Lowered before the gate opens, so renames that come later do not stop at it.
    holding = false;
    held.open();
    batch.join();
    ASSERT_EQ(first.size(), jobs.size());
    // Had the second batch removed a waiting file, its rename would fail and show up here.
    for (const auto& result : first) EXPECT_TRUE(result.isVerified) << result.errorMessage.value_or("");
    expectOldOrNew(placedNames(jobs, first));
}

TEST_F(ParallelTransferEngine, FailuresBecomeResultsAndTheOtherJobsGoOn) {
    put("remote-source", "ok", 2);
    remoteSource_.beforeTransfer = [](const std::string& path, std::stop_token) {
        // An error thrown by the provider itself; its text must reach the result unchanged.
        if (path == "refused") throw BeamError::connectionFailed("host is down");
    };
    // No source exists for "missing", so its failure is a file system error and not a BeamError.
    // It has to become a result in the same way.
    const std::vector<BeamTransferJobSpec> jobs{job("refused", "x", 7), job("missing", "y", 8), job("ok", "z")};
    const auto results = engine_.executeBatch(jobs, remoteSource_, remoteDestination_, 3, true, log_.callback());
    // Keyed by ID because the three jobs finish in no fixed order.
    std::map<Uuid, BeamTransferJobResult> byID;
    for (const auto& r : results) byID[r.recordID] = r;
    EXPECT_EQ(byID[jobs[0].recordID], (BeamTransferJobResult{jobs[0].recordID, false, 0, std::nullopt, false,
                                                             "Connection failed: host is down"}));
    EXPECT_FALSE(byID[jobs[1].recordID].success);
    EXPECT_FALSE(byID[jobs[1].recordID].errorMessage.value_or("").empty());
    EXPECT_EQ(log_.of(jobs[1].recordID).back().status, Status::failed);
    // Nothing was transferred or measured, so the total stays at the size the job expected.
    EXPECT_EQ(log_.of(jobs[1].recordID).back().bytesTotal, 8);
    EXPECT_TRUE(byID[jobs[2].recordID].success);
}

TEST_F(ParallelTransferEngine, ABatchStartedCancelledReportsEveryJobCancelled) {
    put("remote-source", "f", 1);
    std::stop_source stop;
    // Requested before the batch starts, so no job may get as far as its provider.
    stop.request_stop();
    const std::vector<BeamTransferJobSpec> jobs{job("f", "1", 5), job("f", "2", 6), job("f", "3", 7)};
    const auto results =
        engine_.executeBatch(jobs, remoteSource_, remoteDestination_, 2, true, log_.callback(), stop.get_token());
    ASSERT_EQ(results.size(), 3u);
    for (const auto& request : jobs) {
        // A cancelled job still reports its start and its end, so whoever shows the batch sees
        // each job close. The totals are the expected sizes, which differ to tell the jobs apart.
        EXPECT_EQ(log_.of(request.recordID),
                  (std::vector<BeamTransferUpdate>{
                      update(request.recordID, Status::transferring, 0, request.expectedSize),
                      update(request.recordID, Status::cancelled, 0, request.expectedSize, std::nullopt, false,
                             "Transfer cancelled.")}));
    }
    for (const auto& r : results) EXPECT_EQ(r, (BeamTransferJobResult{r.recordID, false, 0, std::nullopt, false, "Transfer cancelled."}));
    // The endpoint notes each download that begins, so an empty list means that none did.
    EXPECT_TRUE(remoteSource_.downloadTargets().empty());
}

TEST_F(ParallelTransferEngine, CancellationReachesTheRunningProviderAndEndsTheRest) {
    put("remote-source", "f", 1);
    test::Gate held;
    std::atomic<bool> providerSawStop{false};
    remoteSource_.beforeTransfer = [&](const std::string&, std::stop_token stop) {
        // True when the stop request, and not an opened gate, ended the wait. The gate is never
        // opened in this test, so the jobs can leave just by the stop.
        if (held.passOrStop(stop)) {
            providerSawStop = true;
            throw BeamError::cancelled();  // the provider's own error: still a cancelled job
        }
    };
    std::stop_source stop;
    std::vector<BeamTransferJobSpec> jobs;
    for (int i = 0; i < 5; ++i) jobs.push_back(job("f", std::to_string(i)));
    std::vector<BeamTransferJobResult> results;
    std::jthread batch([&] {
        results = engine_.executeBatch(jobs, remoteSource_, remoteDestination_, 2, false, log_.callback(), stop.get_token());
    });
    // Both places of the window are taken before the stop, so two jobs are cancelled while running
    // and three while waiting their turn.
    held.waitForWaiting(2);
    stop.request_stop();
    batch.join();
    EXPECT_TRUE(providerSawStop);
    ASSERT_EQ(results.size(), 5u);
    // All five get a result, and it is the same whether the job had started or not.
    for (const auto& r : results) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.errorMessage, "Transfer cancelled.");
        EXPECT_EQ(log_.of(r.recordID).back().status, Status::cancelled);
    }
    // The hook threw before the download was noted, so even the two started jobs left no target
    // and no relay file.
    EXPECT_EQ(remoteSource_.downloadTargets().size(), 0u);
    EXPECT_TRUE(relayFilesLeft().empty());
}

TEST_F(ParallelTransferEngine, UpdatesOfEachJobComeInTheOrderOfItsSteps) {
    std::vector<BeamTransferJobSpec> jobs;
    // Three times as many jobs as the window holds, so their updates mix and places are reused.
    for (int i = 0; i < 24; ++i) {
        const auto source = put("local", "f" + std::to_string(i), std::size_t(100 + i));
        jobs.push_back(job(source.string(), "out/f" + std::to_string(i)));
    }
    const auto results = engine_.executeBatch(jobs, localSide_, remoteDestination_, 8, true, log_.callback());
    ASSERT_EQ(results.size(), jobs.size());
    for (const auto& request : jobs) {
        std::vector<Status> statuses;
        // Folds runs of the same status into one, as the number of progress reports does not
        // matter here.
        for (const auto& u : log_.of(request.recordID))
            if (statuses.empty() || statuses.back() != u.status) statuses.push_back(u.status);
        // Transferring appears twice because an upload announces itself, hashes its source, and
        // then starts to send.
        EXPECT_EQ(statuses, (std::vector<Status>{Status::transferring, Status::verifying, Status::transferring,
                                                 Status::completed}));
    }
}

// Real endpoints: every road between the local folder, the test sshd and the S3 test server.
TEST_F(ParallelTransferEngine, EveryRoadThroughTheSftpAndS3TestServers) {
    VAEL_REQUIRE_ENDPOINT(sftp, test::sftpTestEndpoint);
    VAEL_REQUIRE_ENDPOINT(s3, test::s3TestEndpoint);
    const LocalFileProvider local("Local");
    std::vector<std::string> names{"empty.txt", "small.txt", "large.bin"};
    // An empty file, a small one, and one of three million and one bytes, which is no round
    // multiple of a buffer size.
    const std::map<std::string, std::size_t> sizes{{"empty.txt", 0}, {"small.txt", 17}, {"large.bin", 3'000'001}};
    for (const auto& name : names) put("start", name, sizes.at(name), 'v');

    // Each step carries every file from one place to the next; the last brings them home.
    const struct {
        // Each step reads from the place the step before has written to, so they must run in this
        // order. Damage on one road is carried along to the copies compared at the end.
        const char* what;
        const BeamStorageProvider& from;
        std::string fromRoot;
        const BeamStorageProvider& to;
        std::string toRoot;
    } steps[] = {
        {"upload to SFTP", local, (dir_ / "start").string(), *sftp.provider, sftp.root + "/a"},
        {"relay SFTP to SFTP", *sftp.provider, sftp.root + "/a", *sftp.provider, sftp.root + "/b"},
        {"relay SFTP to S3", *sftp.provider, sftp.root + "/b", *s3.provider, s3.root + "/c"},
        {"relay S3 to S3", *s3.provider, s3.root + "/c", *s3.provider, s3.root + "/d"},
        {"download from S3", *s3.provider, s3.root + "/d", local, (dir_ / "back1").string()},
        {"upload to S3", local, (dir_ / "back1").string(), *s3.provider, s3.root + "/e"},
        {"relay S3 to SFTP", *s3.provider, s3.root + "/e", *sftp.provider, sftp.root + "/f"},
        {"download from SFTP", *sftp.provider, sftp.root + "/f", local, (dir_ / "back2").string()},
    };
    sftp.provider->createDirectory(sftp.root);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // SFTP needs the target folder to exist beforehand. The endpoints are told apart by
        // address, so the row must refer to the very provider object. For S3 and the local folders
        // nothing is prepared.
        if (&step.to == sftp.provider.get()) sftp.provider->createDirectory(step.toRoot);
        std::vector<BeamTransferJobSpec> jobs;
        for (const auto& name : names)
            jobs.push_back(job(step.fromRoot + "/" + name, step.toRoot + "/" + name, std::int64_t(sizes.at(name))));
        // The log is shared by the steps, but each job has its own ID, so nothing gets mixed up.
        const auto results = engine_.executeBatch(jobs, step.from, step.to, 3, true, log_.callback());
        ASSERT_EQ(results.size(), names.size());
        for (const auto& r : results) {
            EXPECT_TRUE(r.success) << r.errorMessage.value_or("");
            EXPECT_TRUE(r.isVerified);
        }
    }
    for (const auto& name : names) {
        // Compared with the first files and not with the step before: back1 has been through five
        // steps and back2 through all eight.
        const auto expected = VaelChecksum::sha256(dir_ / "start" / name);
        EXPECT_EQ(VaelChecksum::sha256(dir_ / "back1" / name), expected) << name;
        EXPECT_EQ(VaelChecksum::sha256(dir_ / "back2" / name), expected) << name;
    }
    EXPECT_TRUE(relayFilesLeft().empty());
    // Just the final names, in sorted order, so the last download left no temporary file behind.
    EXPECT_EQ(namesIn(dir_ / "back2"), (std::vector<std::string>{"empty.txt", "large.bin", "small.txt"}));
}

/*
 * Runs a batch of file transfers on a bounded group of workers and gathers their outcomes.
 * executeBatch makes a JobRun for each job, which picks one of four routes by which sides are
 * local and turns an exception into a failed or cancelled result. Verified downloads and local
 * copies do not finish on their worker: they hand the file to the landing batch, whose callback
 * reports the outcome later. The shared context lives on executeBatch's stack, so the group must
 * be waited for and the landings finished before it returns.
 */
#include "VaelBeamCore/Transfer/ParallelBeamTransferEngine.hpp"

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/Transfer/BeamLandingBatch.hpp"
#include "VaelBeamCore/Transfer/BeamTemporaryFile.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>

namespace vael {
namespace fs = std::filesystem;

namespace {

// Serves both as the read size given to the checksum and as the buffer size of copyHashing.
constexpr std::size_t hashReadSize = 1048576;

// The batch's stop fired while the job ran: whatever the provider threw, the job is cancelled.
struct JobCancelled {};

// Prefers the description of the error types known here over what(), which is the fallback for the
// rest and for a BeamError without a description.
std::string describe(const std::exception& e) {
    if (const auto* beam = dynamic_cast<const BeamError*>(&e)) return beam->errorDescription().value_or(e.what());
    if (const auto* process = dynamic_cast<const VaelProcessError*>(&e)) return process->errorDescription();
    if (const auto* depth = dynamic_cast<const WalkDepthExceededError*>(&e)) return depth->errorDescription();
    return e.what();
}

// Hexadecimal digits may come in either case, so "AB12" and "ab12" are the same digest.
bool sameDigest(const std::string& a, const std::string& b) {
    return text::asciiLowercased(a) == text::asciiLowercased(b);
}

// Appends `source`, from where it stands, to `target`, and returns the SHA-256 of what passed.
std::string copyHashing(platform::ReadableFile& source, platform::WritableFile& target) {
    VaelChecksum::Sha256 hash;
    std::vector<std::uint8_t> buffer(hashReadSize);
    // A read that does not fill the buffer is taken as the end of the source. A file of 2.5 MiB
    // takes three reads; one of exactly 1 MiB takes a second, empty read to learn that it has
    // ended.
    for (std::size_t n = buffer.size(); n == buffer.size();) {
        n = source.read(buffer);
        hash.update(buffer.data(), n);
        target.write(std::span(buffer.data(), n));
    }
    return hash.hexDigest();
}

// The relay's own file in the temporary folder: private, never synced, gone when the job ends.
class ScratchFile {
public:
    // The file is created from the path_ member, because the parameter has been moved from by
    // then; path_ must therefore stay declared before file_.
    ScratchFile(platform::FileSystem& fileSystem, fs::path path)
        : fileSystem_(fileSystem), path_(std::move(path)), file_(fileSystem.createFile(path_, 0600)) {}
    ~ScratchFile() {
        // Closes the file before removing it. A failed removal is swallowed, since an exception
        // must not leave a destructor.
        file_.reset();
        try {
            fileSystem_.remove(path_);
        } catch (...) {
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const fs::path& path() const { return path_; }
    platform::WritableFile& file() { return *file_; }

private:
    platform::FileSystem& fileSystem_;
    fs::path path_;
    std::unique_ptr<platform::WritableFile> file_;
};

// The batch's results, added from the jobs' threads and from the landing batch's.
class ResultList {
public:
    explicit ResultList(std::size_t count) { results_.reserve(count); }
    void add(BeamTransferJobResult result) {
        std::lock_guard guard(lock_);
        results_.push_back(std::move(result));
    }
    // Takes no lock, so it may be called only once no thread can add any more. Results stand in
    // the order the jobs ended, not the order they were given; recordID ties them to their jobs.
    std::vector<BeamTransferJobResult> take() { return std::move(results_); }

private:
    std::mutex lock_;
    std::vector<BeamTransferJobResult> results_;
};

// What all jobs of one batch share, mostly by reference; the objects behind it must outlive every
// run and every landing callback.
struct BatchContext {
    const BeamStorageProvider& source;
    const BeamStorageProvider& destination;
    bool verify;
    const BeamTransferUpdateCallback& onUpdate;
    std::stop_token stop;
    platform::FileSystem& fileSystem;
    BeamLandingBatch* landings;  // present when the destination is local
    ResultList& results;
};

// One job. A job whose file lands in a local destination ends when the landing batch has placed
// it, which may be after its thread has moved on to another job; the run lives until then.
class JobRun : public std::enable_shared_from_this<JobRun> {
public:
    JobRun(const BeamTransferJobSpec& job, const BatchContext& batch) : job_(job), batch_(batch) {}

    // The object must be owned by a shared_ptr, because the routes that end in hand call
    // shared_from_this.
    void run(bool sourceIsLocal, bool destinationIsLocal) {
        update(BeamTransferStatus::transferring, 0, job_.expectedSize);
        try {
            // A job that starts after the stop goes through the same handler as any failure, which
            // reports it as cancelled.
            if (batch_.stop.stop_requested()) throw JobCancelled{};
            if (sourceIsLocal && !destinationIsLocal) return finish(upload());
            if (!sourceIsLocal && destinationIsLocal) return download();
            // The two tests above have ruled out mixed endpoints, so a local source here means a
            // local destination as well.
            if (sourceIsLocal) return relayInPlace();
            finish(relay());
        } catch (...) {
            finish(failure(std::current_exception()));
        }
    }

private:
    BeamTransferJobResult upload() {
        const fs::path local(job_.sourcePath);
        std::error_code ec;
        const auto size = fs::file_size(local, ec);
        // The expected size stands in when the file cannot be measured.
        const std::int64_t total = ec ? job_.expectedSize : static_cast<std::int64_t>(size);
        std::optional<std::string> digest;
        if (batch_.verify) {
            update(BeamTransferStatus::verifying, 0, total);
            // Hashed before the upload because the provider is given the digest along with the
            // file.
            digest = VaelChecksum::sha256(local, hashReadSize, batch_.fileSystem);
        }
        update(BeamTransferStatus::transferring, 0, total, digest);
        batch_.destination.uploadFile(
            local, job_.destinationPath, digest,
            [&](std::int64_t done, std::int64_t reported) {
                // The larger total wins, so a provider that reports 0 for a file of 1000 bytes
                // still shows progress out of 1000.
                update(BeamTransferStatus::transferring, done, std::max(total, reported), digest);
            },
            batch_.stop);
        return success(total, digest);
    }

    void download() {
        const fs::path destination = fs::absolute(job_.destinationPath);
        const auto progress = [&](std::int64_t done, std::int64_t reported) {
            update(BeamTransferStatus::transferring, done, std::max(job_.expectedSize, reported));
        };
        // Without verification the provider writes straight to the destination and the job ends on
        // this thread, bypassing the landing batch.
        if (!batch_.verify) {
            const auto fetched = batch_.source.downloadFile(job_.sourcePath, destination, progress, batch_.stop);
            update(BeamTransferStatus::completed, fetched.bytes, fetched.bytes);
            return finish({job_.recordID, true, fetched.bytes, std::nullopt, false, std::nullopt});
        }
        // The verified route downloads to the landing's own path, and the file is handed over for
        // placing only after its digest has been compared. A mismatch throws before that.
        auto landing = batch_.landings->reserve(destination);
        const auto fetched = batch_.source.downloadFile(job_.sourcePath, landing.path(), progress, batch_.stop);
        update(BeamTransferStatus::verifying, fetched.bytes, fetched.bytes);
        const std::string digest = VaelChecksum::sha256(landing.path(), hashReadSize, batch_.fileSystem);
        requireMatch(fetched.remoteSHA256, digest);
        hand(std::move(landing), fetched.bytes, digest);
    }

    // Local to local: the relay's two halves are copies this engine makes itself.
    void relayInPlace() {
        ScratchFile relayFile(batch_.fileSystem, BeamTemporaryFile::inTemporaryFolder("relay", job_.fileName));
        std::optional<std::string> sourceDigest, digest;
        platform::FileStatus source;
        {
            const auto in = batch_.fileSystem.openForReading(job_.sourcePath);
            // Taken from the open source, to give the landed file the same mode and times further
            // down.
            source = in->status();
            if (batch_.verify)
                sourceDigest = copyHashing(*in, relayFile.file());
            else
                relayFile.file().copyFrom(*in);
            // Closed before the second half opens the same path for reading.
            relayFile.file().close();
        }
        const std::int64_t bytes = batch_.fileSystem.status(relayFile.path()).value_or(platform::FileStatus{}).size;
        // Each of the two copies counts for half of the progress, so the first one ends at bytes /
        // 2.
        update(BeamTransferStatus::transferring, bytes / 2, std::max(job_.expectedSize, bytes));
        if (batch_.verify) update(BeamTransferStatus::verifying, bytes / 2, bytes);

        auto landing = batch_.landings->create(fs::absolute(job_.destinationPath), source.mode);
        {
            const auto in = batch_.fileSystem.openForReading(relayFile.path());
            if (batch_.verify)
                digest = copyHashing(*in, *landing.file());
            else
                landing.file()->copyFrom(*in);
        }
        // Compares what was read back from the relay file with what was read from the source,
        // which covers the first copy. The second is checked by rereading the landing below.
        if (digest) requireMatch(sourceDigest, *digest);
        // Set after the content, because writing would change the modification time again.
        landing.file()->setTimes(source.accessedAt, source.modifiedAt);
        landing.file()->startWriteback();
        // Halves are rounded down: 1001 bytes show 500 + 500 = 1000 here, and the completed update
        // brings the full 1001.
        update(BeamTransferStatus::transferring, bytes / 2 + bytes / 2, bytes, digest);
        if (digest) {
            // Read back through the path, so the comparison covers the bytes written and not just
            // those passed to write.
            const std::string written = VaelChecksum::sha256(landing.path(), hashReadSize, batch_.fileSystem);
            if (!sameDigest(written, *digest)) throw BeamError::checksumMismatch(job_.fileName, *digest, written);
        }
        hand(std::move(landing), bytes, digest);
    }

    BeamTransferJobResult relay() {
        // Owns the path before the download begins, so the relay file is removed whether either
        // half succeeds or throws.
        BeamTemporaryFile relayFile(BeamTemporaryFile::inTemporaryFolder("relay", job_.fileName));
        const auto fetched = batch_.source.downloadFile(
            job_.sourcePath, relayFile.path(),
            [&](std::int64_t done, std::int64_t reported) {
                update(BeamTransferStatus::transferring, done / 2, std::max(job_.expectedSize, reported));
            },
            batch_.stop);
        std::optional<std::string> digest;
        if (batch_.verify) {
            update(BeamTransferStatus::verifying, fetched.bytes / 2, fetched.bytes);
            digest = VaelChecksum::sha256(relayFile.path(), hashReadSize, batch_.fileSystem);
            requireMatch(fetched.remoteSHA256, *digest);
        }
        batch_.destination.uploadFile(
            relayFile.path(), job_.destinationPath, digest,
            [&](std::int64_t done, std::int64_t reported) {
                const std::int64_t total = std::max(fetched.bytes, reported);
                // The upload fills the second half: with a total of 1000 and 400 bytes sent, the
                // job stands at 500 + 200 = 700.
                update(BeamTransferStatus::transferring, total / 2 + done / 2, total, digest);
            },
            batch_.stop);
        return success(fetched.bytes, digest);
    }

    // The job ends when the landing batch has placed its file, or failed to.
    void hand(BeamLandingBatch::Landing landing, std::int64_t bytes, std::optional<std::string> digest) {
        // The callback holds a shared_ptr to this run, which keeps it alive after the worker has
        // dropped its own. A null exception_ptr means the file was placed.
        batch_.landings->place(std::move(landing), fs::absolute(job_.destinationPath),
                               [run = shared_from_this(), bytes, digest](std::exception_ptr failure) {
                                   run->finish(failure ? run->failure(failure) : run->success(bytes, digest));
                               });
    }

    // A source that names a digest must agree with the local copy's.
    void requireMatch(const std::optional<std::string>& sourceDigest, const std::string& localDigest) const {
        // A missing or empty source digest leaves nothing to compare and passes; the job then
        // carries only the digest computed here.
        if (sourceDigest && !sourceDigest->empty() && !sameDigest(*sourceDigest, localDigest))
            throw BeamError::checksumMismatch(job_.fileName, *sourceDigest, localDigest);
    }

    // Having a digest is what marks a job as verified, so callers must pass one only after their
    // checks are done.
    BeamTransferJobResult success(std::int64_t bytes, const std::optional<std::string>& digest) {
        update(BeamTransferStatus::completed, bytes, bytes, digest, digest.has_value());
        return {job_.recordID, true, bytes, digest, digest.has_value(), std::nullopt};
    }

    BeamTransferJobResult failure(std::exception_ptr error) {
        std::string message;
        BeamTransferStatus status = BeamTransferStatus::failed;
        // The stop is looked at before the error, so whatever was thrown once it fired is reported
        // as a cancellation and not as a failure.
        if (batch_.stop.stop_requested()) {
            status = BeamTransferStatus::cancelled;
            message = BeamError::cancelled().errorDescription().value_or("Transfer cancelled.");
        } else {
            try {
                // Thrown again only to recover its type, which describe needs to choose the
                // message.
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                message = describe(e);
            } catch (...) {
                message = "Unknown error";
            }
        }
        update(status, 0, job_.expectedSize, std::nullopt, false, message);
        return {job_.recordID, false, 0, std::nullopt, false, message};
    }

    void finish(BeamTransferJobResult result) { batch_.results.add(std::move(result)); }

    void update(BeamTransferStatus status, std::int64_t done, std::int64_t total,
                const std::optional<std::string>& digest = std::nullopt, bool verified = false,
                const std::optional<std::string>& error = std::nullopt) const {
        // Called from the workers and from landing callbacks without a lock, so the receiver must
        // cope with concurrent calls. An empty callback is skipped.
        if (batch_.onUpdate) batch_.onUpdate({job_.recordID, status, done, total, digest, verified, error});
    }

    // Both refer to objects held by executeBatch or its caller, so a run must not outlive the
    // batch.
    const BeamTransferJobSpec& job_;
    const BatchContext& batch_;
};

}  // namespace

std::vector<BeamTransferJobResult> ParallelBeamTransferEngine::executeBatch(
    const std::vector<BeamTransferJobSpec>& jobs, const BeamStorageProvider& sourceProvider,
    const BeamStorageProvider& destinationProvider, int maxConcurrency, bool verifySHA256,
    const BeamTransferUpdateCallback& onUpdate, std::stop_token stop) const {
    if (jobs.empty()) return {};
    const bool sourceIsLocal = sourceProvider.isLocalFileSystem();
    const bool destinationIsLocal = destinationProvider.isLocalFileSystem();
    // At least one worker and never more than there are jobs: a request for 0 gives 1, and a
    // request for 8 with 3 jobs gives at most 3.
    const auto window = std::min<std::size_t>(std::clamp(maxConcurrency, 1, maxJobsInFlight), jobs.size());

    ResultList results(jobs.size());
    std::optional<BeamLandingBatch> landings;
    if (destinationIsLocal) landings.emplace(*fileSystem_);
    const BatchContext batch{sourceProvider,
                             destinationProvider,
                             verifySHA256,
                             onUpdate,
                             stop,
                             *fileSystem_,
                             landings ? &*landings : nullptr,
                             results};
    {
        // The group never sees the batch's stop: every job starts and reports itself cancelled.
        // The queue holds every job, so submitting never blocks; each worker takes the next job
        // the moment its own ends, which keeps the window full.
        TaskGroup group(window, jobs.size());
        for (const auto& job : jobs)
            group.submit([&, job = &job](std::stop_token) {
                std::make_shared<JobRun>(*job, batch)->run(sourceIsLocal, destinationIsLocal);
            });
        group.wait();
    }
    // Must stand between the two: after the wait, when no job can hand over another landing, and
    // before take, which needs the results that the landing callbacks add.
    if (landings) landings->finish();
    return results.take();
}

}  // namespace vael

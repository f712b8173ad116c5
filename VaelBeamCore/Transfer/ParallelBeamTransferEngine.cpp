#include "VaelBeamCore/Transfer/ParallelBeamTransferEngine.hpp"

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Providers/RecursiveDirectoryWalker.hpp"
#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/Transfer/BeamTemporaryFile.hpp"
#include "VaelKit/Concurrency/TaskGroup.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vael {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashReadSize = 1048576;

// The batch's stop fired while the job ran: whatever the provider threw, the job is cancelled.
struct JobCancelled {};

std::string describe(const std::exception& e) {
    if (const auto* beam = dynamic_cast<const BeamError*>(&e)) return beam->errorDescription().value_or(e.what());
    if (const auto* process = dynamic_cast<const VaelProcessError*>(&e)) return process->errorDescription();
    if (const auto* depth = dynamic_cast<const WalkDepthExceededError*>(&e)) return depth->errorDescription();
    return e.what();
}

bool sameDigest(const std::string& a, const std::string& b) {
    return text::asciiLowercased(a) == text::asciiLowercased(b);
}

class JobRun {
public:
    JobRun(const BeamTransferJobSpec& job, const BeamStorageProvider& source, const BeamStorageProvider& destination,
           bool verify, const BeamTransferUpdateCallback& onUpdate, std::stop_token stop)
        : job_(job), source_(source), destination_(destination), verify_(verify), onUpdate_(onUpdate),
          stop_(std::move(stop)) {}

    BeamTransferJobResult run(bool sourceIsLocal, bool destinationIsLocal) {
        update(BeamTransferStatus::transferring, 0, job_.expectedSize);
        try {
            if (stop_.stop_requested()) throw JobCancelled{};
            if (sourceIsLocal && !destinationIsLocal) return upload();
            if (!sourceIsLocal && destinationIsLocal) return download();
            return relay(destinationIsLocal);
        } catch (...) {
            return failure(std::current_exception());
        }
    }

private:
    BeamTransferJobResult upload() {
        const fs::path local(job_.sourcePath);
        std::error_code ec;
        const auto size = fs::file_size(local, ec);
        const std::int64_t total = ec ? job_.expectedSize : static_cast<std::int64_t>(size);
        std::optional<std::string> digest;
        if (verify_) {
            update(BeamTransferStatus::verifying, 0, total);
            digest = VaelChecksum::sha256(local, hashReadSize);
        }
        update(BeamTransferStatus::transferring, 0, total, digest);
        destination_.uploadFile(local, job_.destinationPath, digest, [&](std::int64_t done, std::int64_t reported) {
            update(BeamTransferStatus::transferring, done, std::max(total, reported), digest);
        }, stop_);
        return success(total, digest);
    }

    BeamTransferJobResult download() {
        const fs::path destination(job_.destinationPath);
        const auto progress = [&](std::int64_t done, std::int64_t reported) {
            update(BeamTransferStatus::transferring, done, std::max(job_.expectedSize, reported));
        };
        if (!verify_) {
            const auto fetched = source_.downloadFile(job_.sourcePath, destination, progress, stop_);
            update(BeamTransferStatus::completed, fetched.bytes, fetched.bytes);
            return {job_.recordID, true, fetched.bytes, std::nullopt, false, std::nullopt};
        }
        BeamTemporaryFile landing(BeamTemporaryFile::besideDestination(destination));
        const auto fetched = source_.downloadFile(job_.sourcePath, landing.path(), progress, stop_);
        update(BeamTransferStatus::verifying, fetched.bytes, fetched.bytes);
        const std::string digest = VaelChecksum::sha256(landing.path(), hashReadSize);
        requireMatch(fetched.remoteSHA256, digest);
        landing.moveOver(destination);
        return success(fetched.bytes, digest);
    }

    BeamTransferJobResult relay(bool destinationIsLocal) {
        BeamTemporaryFile relayFile(BeamTemporaryFile::inTemporaryFolder("relay", job_.fileName));
        const auto fetched = source_.downloadFile(job_.sourcePath, relayFile.path(), [&](std::int64_t done, std::int64_t reported) {
            update(BeamTransferStatus::transferring, done / 2, std::max(job_.expectedSize, reported));
        }, stop_);
        std::optional<std::string> digest;
        if (verify_) {
            update(BeamTransferStatus::verifying, fetched.bytes / 2, fetched.bytes);
            digest = VaelChecksum::sha256(relayFile.path(), hashReadSize);
            requireMatch(fetched.remoteSHA256, *digest);
        }
        const auto progress = [&](std::int64_t done, std::int64_t reported) {
            const std::int64_t total = std::max(fetched.bytes, reported);
            update(BeamTransferStatus::transferring, total / 2 + done / 2, total, digest);
        };
        if (destinationIsLocal && digest) {
            // Checked beside the destination before it replaces the previous file.
            BeamTemporaryFile landing(BeamTemporaryFile::besideDestination(fs::path(job_.destinationPath)));
            destination_.uploadFile(relayFile.path(), landing.path().string(), digest, progress, stop_);
            const std::string written = VaelChecksum::sha256(landing.path(), hashReadSize);
            if (!sameDigest(written, *digest)) throw BeamError::checksumMismatch(job_.fileName, *digest, written);
            landing.moveOver(fs::path(job_.destinationPath));
        } else {
            destination_.uploadFile(relayFile.path(), job_.destinationPath, digest, progress, stop_);
        }
        return success(fetched.bytes, digest);
    }

    // A source that names a digest must agree with the local copy's.
    void requireMatch(const std::optional<std::string>& sourceDigest, const std::string& localDigest) const {
        if (sourceDigest && !sourceDigest->empty() && !sameDigest(*sourceDigest, localDigest))
            throw BeamError::checksumMismatch(job_.fileName, *sourceDigest, localDigest);
    }

    BeamTransferJobResult success(std::int64_t bytes, const std::optional<std::string>& digest) {
        update(BeamTransferStatus::completed, bytes, bytes, digest, digest.has_value());
        return {job_.recordID, true, bytes, digest, digest.has_value(), std::nullopt};
    }

    BeamTransferJobResult failure(std::exception_ptr error) {
        std::string message;
        BeamTransferStatus status = BeamTransferStatus::failed;
        if (stop_.stop_requested()) {
            status = BeamTransferStatus::cancelled;
            message = BeamError::cancelled().errorDescription().value_or("Transfer cancelled.");
        } else {
            try {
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

    void update(BeamTransferStatus status, std::int64_t done, std::int64_t total,
                const std::optional<std::string>& digest = std::nullopt, bool verified = false,
                const std::optional<std::string>& error = std::nullopt) const {
        if (onUpdate_) onUpdate_({job_.recordID, status, done, total, digest, verified, error});
    }

    const BeamTransferJobSpec& job_;
    const BeamStorageProvider& source_;
    const BeamStorageProvider& destination_;
    const bool verify_;
    const BeamTransferUpdateCallback& onUpdate_;
    const std::stop_token stop_;
};

}  // namespace

std::vector<BeamTransferJobResult> ParallelBeamTransferEngine::executeBatch(
    const std::vector<BeamTransferJobSpec>& jobs, const BeamStorageProvider& sourceProvider,
    const BeamStorageProvider& destinationProvider, int maxConcurrency, bool verifySHA256,
    const BeamTransferUpdateCallback& onUpdate, std::stop_token stop) const {
    std::vector<BeamTransferJobResult> results;
    if (jobs.empty()) return results;
    results.reserve(jobs.size());
    const bool sourceIsLocal = sourceProvider.isLocalFileSystem();
    const bool destinationIsLocal = destinationProvider.isLocalFileSystem();
    const auto window = std::min<std::size_t>(std::clamp(maxConcurrency, 1, maxJobsInFlight), jobs.size());

    std::mutex resultsLock;
    // The group never sees the batch's stop: every job starts and reports itself cancelled. The
    // queue holds every job, so submitting never blocks; each worker takes the next job the
    // moment its own ends, which keeps the window full.
    TaskGroup group(window, jobs.size());
    for (const auto& job : jobs)
        group.submit([&, job = &job](std::stop_token) {
            auto result = JobRun(*job, sourceProvider, destinationProvider, verifySHA256, onUpdate, stop)
                              .run(sourceIsLocal, destinationIsLocal);
            std::lock_guard guard(resultsLock);
            results.push_back(std::move(result));
        });
    group.wait();
    return results;
}

}  // namespace vael

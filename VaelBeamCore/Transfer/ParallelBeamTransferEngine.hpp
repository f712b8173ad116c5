#pragma once
// Copies a batch of files from one storage endpoint to another, several at a time, with optional
// SHA-256 verification, and reports every step of every file through one callback. Stateless:
// every call is independent and may run on any thread.
//
// The road a file takes depends only on which side is this machine's file system, as each
// provider says of itself:
//   local -> remote   upload: the destination uploads the source file
//   remote -> local   download: the source downloads to the destination path
//   remote -> remote, local -> local   relay: download into a temporary file, upload that file
// Local paths are read and written in place, through the file system the engine is given. A file
// the engine puts into a local destination (a relay's copy, a verified download) lands beside it
// under a hidden temporary name, is checked there and is renamed over the destination only once
// it is durable: the batch syncs such files together, a group at a time (BeamLandingBatch). So a
// failed check or a killed process leaves the previous file, and a job is reported completed only
// once its file is on disk under its name. The relay's own file ("vaelbeam-relay-" UUID "-" name in
// the temporary folder) lives only while its job runs and is never synced.

#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/Records/BeamTransferRecord.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vael {

class BeamStorageProvider;

struct BeamTransferJobSpec {
    Uuid recordID;            // the caller's transfer record, echoed in every update and the result
    std::string fileName;     // shown, and named in checksum errors and the relay's file name
    std::string sourcePath;   // on the source endpoint (a local path when the source is local)
    std::string destinationPath;
    std::int64_t expectedSize = 0;  // as listed; the total until a better one is known
    BeamTransferDirection direction = BeamTransferDirection::upload;  // the caller's; not consulted

    bool operator==(const BeamTransferJobSpec&) const = default;
};

struct BeamTransferJobResult {
    Uuid recordID;
    bool success = false;
    std::int64_t bytesTransferred = 0;       // 0 on failure
    std::optional<std::string> sha256Hex;    // computed here; absent without verification or on failure
    bool isVerified = false;                 // verification was on and no comparison failed
    std::optional<std::string> errorMessage; // the failure's description in the interface language

    bool operator==(const BeamTransferJobResult&) const = default;
};

struct BeamTransferUpdate {
    Uuid recordID;
    BeamTransferStatus status = BeamTransferStatus::transferring;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    std::optional<std::string> sha256Hex;
    bool isVerified = false;
    std::optional<std::string> errorMessage;

    bool operator==(const BeamTransferUpdate&) const = default;
};

// Called from several jobs' threads at once, in no fixed order across jobs; within one job in the
// order of its steps: transferring, optionally verifying and transferring again, then exactly one
// of completed, failed or cancelled. It must be safe to call concurrently and must not throw.
using BeamTransferUpdateCallback = std::function<void(const BeamTransferUpdate&)>;

class ParallelBeamTransferEngine {
public:
    static constexpr int maxJobsInFlight = 8;

    // Local files are read and written through `fileSystem`, which must outlive the engine.
    explicit ParallelBeamTransferEngine(platform::FileSystem& fileSystem = platform::FileSystem::real())
        : fileSystem_(&fileSystem) {}

    // One result per job, in the order the jobs finished. At most `maxConcurrency` (clamped to
    // 1...8) jobs run at once, started in list order, a new one as soon as another ends. Never
    // throws: every failure is a result. `stop` is checked as each job starts and handed to the
    // providers; jobs that start after it fired, and jobs it interrupts, end cancelled.
    std::vector<BeamTransferJobResult> executeBatch(const std::vector<BeamTransferJobSpec>& jobs,
                                                    const BeamStorageProvider& sourceProvider,
                                                    const BeamStorageProvider& destinationProvider,
                                                    int maxConcurrency, bool verifySHA256,
                                                    const BeamTransferUpdateCallback& onUpdate,
                                                    std::stop_token stop = {}) const;

private:
    platform::FileSystem* fileSystem_;
};

}  // namespace vael

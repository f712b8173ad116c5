#pragma once
// The profiles file "profiles.json": read once when the repository is made, then the snapshot in
// memory is the truth, handed out as copies and written whole on every save. Any thread may call;
// one lock serialises saves (encoding and the durable write included) and reads.
//
// Nothing is reported to the caller. A file that is missing, unreadable or does not decode gives
// no profiles and default settings; one that exists but cannot be read or decoded is renamed to
// "profiles.json.unreadable-<time>" before the first save writes the file, so one bad field never
// erases every profile. Failures are logged. The file is written 0600: it holds the LAN PIN.

#include "VaelBeamCore/Transfer/BeamStoreSnapshot.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vael {

class Clock;
class VaelAppLogger;
namespace platform {
class FileSystem;
}

struct BeamProfileRepositoryOptions {
    std::shared_ptr<VaelAppLogger> logger;  // no log when null
    platform::FileSystem* fileSystem = nullptr;  // the real one when null
    const Clock* clock = nullptr;                // the system clock when null
};

class BeamProfileRepository {
public:
    static constexpr const char* fileName = "profiles.json";

    // `baseDirectory` holds the file; by default the folder "VaelBeam" of the application-support
    // folder. The folder is created when missing (a failure is ignored).
    explicit BeamProfileRepository(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                   BeamProfileRepositoryOptions options = {});
    BeamProfileRepository(const BeamProfileRepository&) = delete;
    BeamProfileRepository& operator=(const BeamProfileRepository&) = delete;

    static std::filesystem::path defaultDirectory();
    const std::filesystem::path& fileURL() const { return fileURL_; }

    BeamStoreSnapshot currentSnapshot() const;
    // Replace one half of the snapshot and rewrite the file. The snapshot keeps the new value
    // even when the file cannot be written.
    void saveProfiles(std::vector<ConnectionProfile> profiles);
    void saveSettings(BeamSettings settings);

private:
    void writeLocked();
    bool setAsideUnreadableFileLocked();

    BeamProfileRepositoryOptions options_;
    std::filesystem::path fileURL_;
    mutable std::mutex lock_;
    BeamStoreSnapshot snapshot_;
    // The file found at opening could not be read or decoded and is still in place.
    bool unreadableFileInPlace_ = false;
};

}  // namespace vael

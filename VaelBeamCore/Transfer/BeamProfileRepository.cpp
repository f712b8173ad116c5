/*
 * Loads a snapshot from disk at construction and afterwards pushes it the other way, from memory
 * to disk. Each save swaps in one half of the snapshot, then goes through writeLocked, which
 * encodes first, moves an unreadable file away second and writes last. unreadableFileInPlace_
 * links the two directions: a failed load raises it, and no write happens until it is cleared. The
 * methods ending in Locked rely on their caller holding lock_.
 */
#include "VaelBeamCore/Transfer/BeamProfileRepository.hpp"

#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <span>
#include <system_error>

namespace vael {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "storage";

void logTo(const std::shared_ptr<VaelAppLogger>& logger, VaelLogLevel level, const std::string& message) {
    if (logger) logger->log(level, logCategory, message);
}

}  // namespace

fs::path BeamProfileRepository::defaultDirectory() { return platform::applicationSupport() / "VaelBeam"; }

BeamProfileRepository::BeamProfileRepository(std::optional<fs::path> baseDirectory,
                                             BeamProfileRepositoryOptions options)
    : options_(std::move(options)) {
    if (!options_.fileSystem) options_.fileSystem = &platform::FileSystem::real();
    if (!options_.clock) options_.clock = &Clock::system();
    const fs::path folder = baseDirectory.value_or(defaultDirectory());
    // The error_code overload keeps a failed creation from throwing out of the constructor.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    fileURL_ = folder / fileName;

    try {
        const auto bytes = options_.fileSystem->readFile(fileURL_);
        // A missing file leaves the flag down, so the first save writes without a rename.
        if (!bytes) return;
        // The assignment happens only after decode has returned, so a throw leaves the default
        // snapshot whole.
        snapshot_ = BeamStoreSnapshot::decode(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    } catch (const std::exception& e) {
        unreadableFileInPlace_ = true;
        logTo(options_.logger, VaelLogLevel::warn,
              fmt::format("The profiles file {} cannot be read and is set aside at the next save: {}",
                          fileURL_.string(), e.what()));
    }
}

BeamStoreSnapshot BeamProfileRepository::currentSnapshot() const {
    std::lock_guard guard(lock_);
    // The copy is made before the guard releases the lock.
    return snapshot_;
}

void BeamProfileRepository::saveProfiles(std::vector<ConnectionProfile> profiles) {
    std::lock_guard guard(lock_);
    snapshot_.profiles = std::move(profiles);
    writeLocked();
}

void BeamProfileRepository::saveSettings(BeamSettings settings) {
    std::lock_guard guard(lock_);
    snapshot_.settings = std::move(settings);
    writeLocked();
}

// Renames the file found unreadable at opening out of the way; false when it is still in place.
bool BeamProfileRepository::setAsideUnreadableFileLocked() {
    const auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", options_.clock->nowSeconds());
    fs::path aside = fileURL_;
    aside += ".unreadable-" + stamp;
    try {
        // renameNoReplace gives false when the name is taken, so an earlier kept file survives.
        // With stamp 20250102T030405Z the names tried are ".unreadable-20250102T030405Z", then the
        // same with "-2" up to "-100"; if all 100 are taken, the throw ends in the handler below.
        for (int attempt = 2; !options_.fileSystem->renameNoReplace(fileURL_, aside); ++attempt) {
            if (attempt > 100) throw platform::systemError(EEXIST, "rename " + fileURL_.string());
            // Starts again from fileURL_ so that suffixes do not pile up.
            aside = fileURL_;
            aside += fmt::format(".unreadable-{}-{}", stamp, attempt);
        }
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) {
            logTo(options_.logger, VaelLogLevel::error,
                  fmt::format("The unreadable profiles file {} cannot be set aside, so it is not overwritten: {}",
                              fileURL_.string(), e.what()));
            // The flag stays up, so the next save tries the rename again.
            return false;
        }
        unreadableFileInPlace_ = false;  // gone meanwhile: nothing to keep
        return true;
    }
    unreadableFileInPlace_ = false;
    logTo(options_.logger, VaelLogLevel::warn,
          fmt::format("The unreadable profiles file was kept as {}", aside.string()));
    return true;
}

void BeamProfileRepository::writeLocked() {
    std::string text;
    // Encoding comes before anything touches the disk: if it fails, the existing file keeps its
    // name and content.
    try {
        text = snapshot_.encode();
    } catch (const std::exception& e) {
        logTo(options_.logger, VaelLogLevel::error, fmt::format("The profiles cannot be encoded: {}", e.what()));
        return;
    }
    if (unreadableFileInPlace_ && !setAsideUnreadableFileLocked()) return;
    try {
        // The durable writer's files are 0600 whatever the umask.
        options_.fileSystem->writeDurably(fileURL_,
                                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        logTo(options_.logger, VaelLogLevel::error,
              fmt::format("The profiles file {} cannot be written: {}", fileURL_.string(), e.what()));
    }
}

}  // namespace vael

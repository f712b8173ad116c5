/*
 * Makes unique names for temporary files, without creating them, and removes an owned file when
 * its object is destroyed.
 */
#include "VaelBeamCore/Transfer/BeamTemporaryFile.hpp"

#include "Platform/Folders.hpp"
#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <algorithm>
#include <system_error>

namespace vael {
namespace fs = std::filesystem;

namespace {
// Room left for "." + "-" + UUID + ".vaelbeam.tmp" within a 255-byte name.
constexpr std::size_t hiddenStemBytes = 200;
}  // namespace

BeamTemporaryFile::~BeamTemporaryFile() {
    // An empty path marks a file that moveOver has already put in place.
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

fs::path BeamTemporaryFile::inTemporaryFolder(std::string_view purpose, std::string_view fileName) {
    const std::string prefix = "vaelbeam-" + std::string(purpose) + "-" + Uuid::random().string() + "-";
    const std::string name = LANNetworkHelpers::sanitizeIncomingFileName(fileName);
    // The inner minimum keeps the unsigned subtraction from wrapping if the prefix alone exceeds
    // the limit; the room is then 0.
    const std::size_t room =
        LANNetworkHelpers::maxFileNameBytes - std::min(prefix.size(), LANNetworkHelpers::maxFileNameBytes);
    return platform::temporaryFolder() / (prefix + std::string(text::utf8Prefix(name, room)));
}

fs::path BeamTemporaryFile::besideDestination(const fs::path& destination) {
    const std::string name = destination.filename().string();
    return destination.parent_path() /
           ("." + std::string(text::utf8Prefix(name, hiddenStemBytes)) + "-" + Uuid::random().string() + ".vaelbeam.tmp");
}

void BeamTemporaryFile::moveOver(const fs::path& destination) {
    fs::rename(path_, destination);
    // Reached only when the rename succeeded; if it throws, the path is kept and the destructor
    // still removes the file.
    path_.clear();
}

}  // namespace vael

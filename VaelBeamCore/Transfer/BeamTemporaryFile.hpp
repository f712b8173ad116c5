#pragma once
// A file an operation of the transfer library makes for itself: removed when the object goes
// (a failure to remove is ignored), unless it was moved into place first.

#include <filesystem>
#include <string>
#include <string_view>

namespace vael {

class BeamTemporaryFile {
public:
    explicit BeamTemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~BeamTemporaryFile();
    BeamTemporaryFile(const BeamTemporaryFile&) = delete;
    BeamTemporaryFile& operator=(const BeamTemporaryFile&) = delete;

    // "vaelbeam-<purpose>-<UUID>-<name made safe>" in the system's temporary folder, the name cut
    // at a character boundary so the whole fits in 255 bytes.
    static std::filesystem::path inTemporaryFolder(std::string_view purpose, std::string_view fileName);
    // A hidden name beside `destination`: "." + its name + "-" + UUID + ".vaelbeam.tmp".
    static std::filesystem::path besideDestination(const std::filesystem::path& destination);

    const std::filesystem::path& path() const { return path_; }
    // Renames the file over `destination` (replacing it); the file is no longer removed.
    void moveOver(const std::filesystem::path& destination);

private:
    std::filesystem::path path_;
};

}  // namespace vael

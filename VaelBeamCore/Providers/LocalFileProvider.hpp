#pragma once
// The storage provider over folders of the local file system. Its paths are plain file-system
// paths (a relative path is taken from the process's current folder).
//
// Writes never destroy the old file before the new one is complete: a copy goes to a hidden
// temporary file in the target folder and is renamed over the destination only once written.
// Deletion moves items to the user's Trash; nothing is removed permanently. Renaming never
// replaces an existing item. Started operations run to their end; the stop token is not used.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "Platform/FileSystem.hpp"

#include <string>

namespace vael {

class LocalFileProvider final : public BeamStorageProvider {
public:
    // Copies are written through `fileSystem`, which must outlive the provider.
    explicit LocalFileProvider(std::string displayName,
                               platform::FileSystem& fileSystem = platform::FileSystem::real())
        : displayName_(std::move(displayName)), fileSystem_(&fileSystem) {}

    std::string displayName() const override { return displayName_; }

    // Hidden items (names beginning with ".") are never listed. A symbolic link is listed as
    // itself, as a file. A path naming a file fails.
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop = {}) const override;

    // `remoteSHA256` is the source file's digest, absent when it cannot be computed.
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress = {},
                                    std::stop_token stop = {}) const override;

    // `sha256Hex` is not used: a local copy is not verified.
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex = std::nullopt,
                    const BeamProgressCallback& onProgress = {}, std::stop_token stop = {}) const override;

    // An existing folder is no failure.
    void createDirectory(const std::string& path, std::stop_token stop = {}) const override;

    // Moves the file or whole folder to the Trash.
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) const override;

    // Fails with BeamError::remoteCommandFailed when the destination exists.
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop = {}) const override;

    void testConnection(std::stop_token = {}) const override {}

    // A copy is written beside the destination and renamed over it.
    bool replacesWholeOnUpload() const override { return true; }
    bool isLocalFileSystem() const override { return true; }
    int concurrentTransfersHint() const override { return 4; }

    bool operator==(const LocalFileProvider& other) const { return displayName_ == other.displayName_; }

private:
    std::string displayName_;
    platform::FileSystem* fileSystem_;
};

}  // namespace vael

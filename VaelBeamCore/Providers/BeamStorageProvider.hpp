#pragma once
// The one interface over a storage endpoint: a local folder, an SFTP server or an object store.
// Every operation blocks the calling thread until it is done and fails by throwing: BeamError
// where the provider detects the problem itself, std::system_error / std::filesystem errors where
// an underlying call failed. Providers may be used from several threads at once. A remote
// provider keeps its connections between calls and may run a call again where its connection,
// not the call, failed (see each provider); a server that stops answering fails a call with
// BeamError::noAnswer after the answer time-out (RemoteAnswerTimeout.hpp).
//
// Paths are strings in the provider's own namespace with "/" as separator; the local side of a
// transfer is a local file-system path.
//
// What is missing reads the same on every provider: a missing folder lists as empty, deleting a
// missing item succeeds, and creating a folder that exists succeeds. A download of a missing
// file fails. Every other failure (no connection, no permission, a file where a folder should
// be) is thrown, never read as "nothing there".

#include "VaelBeamCore/Records/BeamFileEntry.hpp"
#include "VaelKit/Core/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {
class FileSystem;
}

namespace vael {

// Bytes done and bytes total. May run on any thread. Providers call it once, after the
// transfer, with both values equal to the final size.
using BeamProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

struct BeamDownloadResult {
    // Size of the local file after the copy (0 when it cannot be read).
    std::int64_t bytes = 0;
    // What the provider could learn of the remote content's SHA-256 without reading the local
    // copy again; never compared by the provider itself.
    std::optional<std::string> remoteSHA256;

    bool operator==(const BeamDownloadResult&) const = default;
};

// A host key a connection met for the first time and recorded as the host's own.
struct BeamHostKeyNote {
    std::string host;        // as the connection names it: "host" or "[host]:port"
    std::string keyType;     // "ED25519", "RSA", ...
    std::string fingerprint;  // "SHA256:" and the digest in base64

    // "Accepted the host key of <host> (<type> <fingerprint>)"
    std::string sentence() const;
    bool operator==(const BeamHostKeyNote&) const = default;
};

class BeamStorageProvider {
public:
    virtual ~BeamStorageProvider() = default;

    virtual std::string displayName() const = 0;

    // Direct children of one folder, folders first, then by name under sortBeamEntries' order;
    // none for a missing folder.
    virtual std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop = {}) const = 0;

    // Copies the whole remote file to `localURL`, creating missing parent folders and replacing
    // a file already there.
    virtual BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                            const BeamProgressCallback& onProgress = {},
                                            std::stop_token stop = {}) const = 0;

    // Creates or replaces the remote file. `sha256Hex` is the lower-case hex digest of the local
    // file when the caller knows it.
    virtual void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                            const std::optional<std::string>& sha256Hex = std::nullopt,
                            const BeamProgressCallback& onProgress = {}, std::stop_token stop = {}) const = 0;

    // An existing folder is no failure.
    virtual void createDirectory(const std::string& path, std::stop_token stop = {}) const = 0;

    // Removes one file, or one folder when `isDirectory`; never recursive. Nothing there is no
    // failure.
    virtual void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) const = 0;

    // Renaming a path onto itself does nothing and succeeds.
    virtual void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                            std::stop_token stop = {}) const = 0;

    // Proves that the endpoint answers with the configured credentials.
    virtual void testConnection(std::stop_token stop = {}) const = 0;

    // The host key a connection of this provider (or of a copy) accepted as new and recorded,
    // once one has; none for a provider without host keys.
    virtual std::optional<BeamHostKeyNote> acceptedHostKey() const { return std::nullopt; }

    // Whether an upload replaces the remote file only once the whole new content has arrived, so
    // that a reader sees the old content or the new, never a part of it, and a failed upload
    // leaves the old content. Callers that need this of a provider without it upload under
    // another name first.
    virtual bool replacesWholeOnUpload() const { return false; }

    // Whether an upload that never ended (its process was killed) can leave a file under a
    // temporary name beside its target, and whether `name` is such a name. A caller that holds
    // the only right to write there may remove what it finds.
    virtual bool leavesUnfinishedUploads() const { return false; }
    virtual bool isUnfinishedUploadName(std::string_view name) const {
        (void)name;
        return false;
    }

    // Whether "/a" and "a" name two places: true where a relative path starts at a folder of its own
    // (an SFTP login's home), false where every path is a key below the one root (a bucket).
    virtual bool distinguishesAbsolutePaths() const { return false; }

    // The folder that holds `path`, spelled so that listDirectory lists it. The default is the
    // file-system rule: "a/b" is in "a", "/a" in "/", and a relative "a" in ".".
    virtual std::string parentPath(const std::string& path) const;

    // Whether the provider's paths are paths of this machine's own file system, so that a caller
    // may read and write them in place instead of moving bytes through the provider.
    virtual bool isLocalFileSystem() const { return false; }

    // How many transfers may usefully run against this endpoint at once (at least 1).
    virtual int concurrentTransfersHint() const { return 1; }

    // Creates or replaces the remote file with `data`, as uploadFile does with a local file. The
    // default writes a private temporary file and uploads it.
    virtual void uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop = {}) const;
    // Several such uploads, all at once where `uploadsEachAtOnce`. Every upload has ended (in
    // place, or failed) by the time this returns; the failure of the first one that failed is
    // thrown, and its index is then in `failedIndex`. The default makes them one after another,
    // and stops at the first failure.
    struct BytesUpload {
        ByteView data;
        std::string remotePath;
    };
    virtual void uploadEachBytes(std::span<const BytesUpload> uploads, std::size_t& failedIndex,
                                 std::stop_token stop = {}) const;
    virtual bool uploadsEachAtOnce() const { return false; }

    // The whole remote file, or nullopt when it holds more than `maxBytes`: such a file is never
    // loaded whole. Fails as downloadFile does. The default downloads to a private temporary file.
    virtual std::optional<Bytes> downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                               std::stop_token stop = {}) const;
};

// Size of a local file; 0 when it cannot be read.
std::int64_t localFileSizeOrZero(const std::filesystem::path& file);

// A downloaded local file whole, or nullopt when it holds more than `maxBytes`: such a file is
// never read whole. A missing file fails with ENOENT, as every other failure, as std::system_error.
std::optional<Bytes> readBoundedFile(const std::filesystem::path& file, std::int64_t maxBytes);

// The download shape of the remote providers: creates missing parent folders of `localURL`, has
// `fetch` write the whole body to a temporary file beside it and renames that over `localURL`.
// When `fetch` (or the rename) throws, the temporary file is removed and the exception passes
// on, so a failed or cancelled download never leaves a truncated file under the final name.
// Reports the final size once to `onProgress` and returns it. The folders, the rename and the
// removal go through `fileSystem`, the real one when null.
std::int64_t downloadThroughTemporaryFile(const std::filesystem::path& localURL,
                                          const BeamProgressCallback& onProgress,
                                          const std::function<void(const std::filesystem::path& temporary)>& fetch,
                                          platform::FileSystem* fileSystem = nullptr);

// The name order of listings: the file manager's order for the interface language
// (case-insensitive, accents kept, runs of digits compared by value). Names that collate equal
// (a case-sensitive file system holds both "a" and "A") are ordered by their bytes, so a listing
// never depends on the order the file system happens to return. One value serves many
// comparisons on one thread.
class BeamNameOrder {
public:
    BeamNameOrder();
    ~BeamNameOrder();
    BeamNameOrder(const BeamNameOrder&) = delete;
    BeamNameOrder& operator=(const BeamNameOrder&) = delete;

    // Negative, zero or positive.
    int compare(std::string_view a, std::string_view b) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The listing order every provider returns: folders before files, then names in BeamNameOrder.
void sortBeamEntries(std::vector<BeamFileEntry>& entries);

}  // namespace vael

#pragma once
// A bucket of AWS S3, Cloudflare R2 or another S3-compatible store as a storage provider.
// Paths become object keys; a directory is a key prefix ending in "/", created as an empty
// marker object, listed with a "/" delimiter and renamed object by object.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "VaelBeamCore/Providers/RemoteAnswerTimeout.hpp"
#include "VaelBeamCore/Records/ConnectionProfile.hpp"
#include "VaelBeamCore/S3/AWSSigV4Signer.hpp"
#include "VaelBeamCore/S3/ListObjectsV2Parser.hpp"
#include "VaelKit/Net/HttpSession.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vael {

class S3R2StorageProvider : public BeamStorageProvider {
public:
    using ListObjectsV2Page = vael::ListObjectsV2Page;
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // Without a session, the object stores' own (S3HttpTransport.hpp).
    S3R2StorageProvider(ConnectionProfile profile, std::string secretAccessKey,
                        std::shared_ptr<HttpSession> session = nullptr);

    const ConnectionProfile& profile() const { return profile_; }

    std::string displayName() const override { return profile_.name; }
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop = {}) const override;
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress = {},
                                    std::stop_token stop = {}) const override;
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex = std::nullopt,
                    const BeamProgressCallback& onProgress = {}, std::stop_token stop = {}) const override;
    void createDirectory(const std::string& path, std::stop_token stop = {}) const override;
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) const override;
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop = {}) const override;
    void testConnection(std::stop_token stop = {}) const override;

    // One PUT: the store shows the new object only once it has all of it.
    bool replacesWholeOnUpload() const override { return true; }

    // A request the store answers with a request to try again (500 InternalError, 503 SlowDown
    // and the like) or whose connection is lost under it is sent again, up to this many times in
    // all, after a pause that doubles each time from the first to the longest.
    static constexpr int maxAttempts = 5;
    static constexpr std::chrono::milliseconds firstRetryPause{200};
    static constexpr std::chrono::milliseconds longestRetryPause{3200};
    // A vault stores one object per chunk: many small PUTs, which a store answers side by side.
    // As many as the connections an HTTP session keeps open, so each reuses one.
    int concurrentTransfersHint() const override { return 32; }
    // Keys have no "."; a key without "/" is in the bucket's root, "".
    std::string parentPath(const std::string& path) const override;
    void uploadBytes(ByteView data, const std::string& remotePath, std::stop_token stop = {}) const override;
    std::optional<Bytes> downloadBytes(const std::string& remotePath, std::int64_t maxBytes,
                                       std::stop_token stop = {}) const override;

    // The request URL of a key (path style or virtual-hosted). Validates endpoint and bucket.
    std::string buildObjectURL(const std::string& objectKey, const QueryItems& queryItems = {}) const;
    std::string generatePresignedDownloadURL(const std::string& remotePath, std::int64_t expiresInSeconds,
                                             std::chrono::system_clock::time_point date) const;

    static std::string normalizePrefix(const std::string& path);
    static std::string normalizeObjectKey(const std::string& path);
    static ListObjectsV2Page parseListObjectsV2PageXML(ByteView body, const std::string& currentPrefix) {
        return vael::parseListObjectsV2PageXML(body, currentPrefix);
    }
    static std::vector<BeamFileEntry> parseListObjectsV2XML(ByteView body, const std::string& currentPrefix) {
        return vael::parseListObjectsV2XML(body, currentPrefix);
    }

private:
    std::string bucket() const;
    bool usesPathStyle() const;
    HttpResponse send(const std::string& method, const std::string& key, const QueryItems& query,
                      std::vector<std::pair<std::string, std::string>> headers, std::string_view payloadHash,
                      HttpBody body, const HttpSendOptions& options, std::stop_token stop) const;
    std::vector<BeamFileEntry> listPages(const std::string& prefix, bool delimited, std::stop_token stop) const;
    void copySingleObject(const std::string& fromKey, const std::string& toKey, std::stop_token stop) const;
    void renameDirectory(const std::string& from, const std::string& to, std::stop_token stop) const;

    ConnectionProfile profile_;
    std::string secretAccessKey_;
    std::shared_ptr<HttpSession> session_;
    AWSSigV4Signer signer_;
    // Shared by the copies: after a request heard nothing for the answer time-out, the requests
    // that start soon after fail at once.
    std::shared_ptr<BeamSilentPeer> silence_;
};

}  // namespace vael

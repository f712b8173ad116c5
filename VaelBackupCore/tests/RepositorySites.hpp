#pragma once
// The storage places the repository tests run against: a local folder, a base path on the test
// OpenSSH server, one on the test ProFTPD server (on its port with the default settings, and on
// its port of one channel per connection), one in the test S3 bucket, a memory vault, and a memory
// vault behind the fault-injecting wrapper (with no fault set). A site builds any number of backend objects on one
// vault and also reaches the vault's items directly, as another process would.

#include "VaelBackupCore/Repository/BackupRepositoryBackend.hpp"
#include "VaelBackupCore/tests/ForwardingProvider.hpp"
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael::test {

enum class RepositorySiteKind { local, sftp, s3, memory, faultInjecting, proftpd, proftpdOneChannel };

// The SFTP servers' sites.
bool isSftpSite(RepositorySiteKind kind);
// The variables of the test service of an SFTP site (a prefix such as "VAEL_TEST_SSHD") and the
// one that names its port.
struct SftpService {
    std::string prefix;
    std::string portVariable;
};
SftpService sftpService(RepositorySiteKind kind);

std::string siteName(RepositorySiteKind kind);

// A provider that passes every call to a real one, except where a test hook steps in to make a
// transfer or listing fail the way a dropped connection would.
class InterruptingProvider final : public ForwardingProvider {
public:
    using UploadHook = std::function<void(const BeamStorageProvider& inner, const std::filesystem::path& local,
                                          const std::string& remotePath)>;
    using ListHook = std::function<void(const std::string& path)>;
    using DownloadHook = std::function<void(const std::string& remotePath)>;

    InterruptingProvider(std::unique_ptr<BeamStorageProvider> inner, UploadHook onUpload, ListHook onList = {},
                         DownloadHook onDownload = {})
        : ForwardingProvider(std::move(inner)),
          onUpload_(std::move(onUpload)),
          onList_(std::move(onList)),
          onDownload_(std::move(onDownload)) {}

    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop) const override {
        if (onList_) onList_(path);
        return inner_->listDirectory(path, stop);
    }
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress, std::stop_token stop) const override {
        if (onDownload_) onDownload_(remotePath);
        return inner_->downloadFile(remotePath, localURL, onProgress, stop);
    }
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex, const BeamProgressCallback& onProgress,
                    std::stop_token stop) const override {
        if (onUpload_) onUpload_(*inner_, localURL, remotePath);
        inner_->uploadFile(localURL, remotePath, sha256Hex, onProgress, stop);
    }

private:
    UploadHook onUpload_;
    ListHook onList_;
    DownloadHook onDownload_;
};

class RepositorySite {
public:
    virtual ~RepositorySite() = default;

    // A new backend object on the same vault.
    virtual std::unique_ptr<BackupRepositoryBackend> backend() = 0;
    // Writes an item directly, creating its folders.
    virtual void plant(const std::string& relative, const std::string& content) = 0;
    // An item's content, or nullopt when it is not there.
    virtual std::optional<std::string> fetch(const std::string& relative) = 0;
    // Names directly inside a folder of the vault ("" is the root); empty when it is missing.
    virtual std::vector<std::string> names(const std::string& relativeFolder) = 0;

    // Remote sites only: the provider of this site and its vault's base path.
    virtual std::unique_ptr<BeamStorageProvider> provider() { return nullptr; }
    virtual std::string basePath() const { return {}; }
    // Remote sites only: a provider of the same kind aimed at a port where nothing listens.
    virtual std::unique_ptr<BeamStorageProvider> unreachableProvider() { return nullptr; }
};

// Null when the service of the site is not running.
std::unique_ptr<RepositorySite> makeRepositorySite(RepositorySiteKind kind);

// A test run once on every kind of site. SetUp opens the site; a site whose test service is not
// running fails the test where the services are required and skips it elsewhere.
class SiteTest : public ::testing::TestWithParam<RepositorySiteKind> {
protected:
    void SetUp() override {
        site_ = makeRepositorySite(GetParam());
        if (site_) return;
        if (servicesRequired()) FAIL() << siteName(GetParam()) << " test service is not running";
        GTEST_SKIP() << siteName(GetParam()) << " test service is not running";
    }
    // Whether SetUp left a site to test on; derived fixtures return at once otherwise.
    bool siteOpen() const { return site_ != nullptr; }

    TestHome home_;
    std::unique_ptr<RepositorySite> site_;
};

}  // namespace vael::test

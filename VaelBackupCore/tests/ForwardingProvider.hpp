#pragma once
// A storage provider that passes the transfer and listing calls on to another one. Tests derive
// from it and override only the calls they step into. Byte transfers are left to the provider's
// own defaults, which go through uploadFile and downloadFile, so a hook on those sees them too.

#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include <memory>

namespace vael::test {

class ForwardingProvider : public BeamStorageProvider {
public:
    explicit ForwardingProvider(std::unique_ptr<BeamStorageProvider> inner) : inner_(std::move(inner)) {}

    std::string displayName() const override { return inner_->displayName(); }
    std::vector<BeamFileEntry> listDirectory(const std::string& path, std::stop_token stop) const override {
        return inner_->listDirectory(path, stop);
    }
    BeamDownloadResult downloadFile(const std::string& remotePath, const std::filesystem::path& localURL,
                                    const BeamProgressCallback& onProgress, std::stop_token stop) const override {
        return inner_->downloadFile(remotePath, localURL, onProgress, stop);
    }
    void uploadFile(const std::filesystem::path& localURL, const std::string& remotePath,
                    const std::optional<std::string>& sha256Hex, const BeamProgressCallback& onProgress,
                    std::stop_token stop) const override {
        inner_->uploadFile(localURL, remotePath, sha256Hex, onProgress, stop);
    }
    void createDirectory(const std::string& path, std::stop_token stop) const override {
        inner_->createDirectory(path, stop);
    }
    void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) const override {
        inner_->deleteItem(path, isDirectory, stop);
    }
    void renameItem(const std::string& from, const std::string& to, bool isDirectory,
                    std::stop_token stop) const override {
        inner_->renameItem(from, to, isDirectory, stop);
    }
    void testConnection(std::stop_token stop) const override { inner_->testConnection(stop); }
    std::string parentPath(const std::string& path) const override { return inner_->parentPath(path); }
    bool distinguishesAbsolutePaths() const override { return inner_->distinguishesAbsolutePaths(); }

protected:
    std::unique_ptr<BeamStorageProvider> inner_;
};

}  // namespace vael::test

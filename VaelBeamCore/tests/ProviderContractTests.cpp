// What every storage provider promises, run against a local folder, the test OpenSSH server, the
// test ProFTPD server and the test S3 bucket. Where the providers could differ (a missing folder, a missing item, a
// folder that exists) the answer is decided here once, as the vault's remote backend takes it.

#include "VaelBeamCore/Providers/LocalFileProvider.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelBeamCore/tests/BeamEntryNames.hpp"
#include "VaelBeamCore/tests/TrashHome.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vael {
namespace {

namespace fs = std::filesystem;

enum class ProviderKind { local, sftp, s3, proftpd };

// These names end up in the names of the generated tests, where GoogleTest does not take spaces or
// punctuation such as a hyphen.
std::string kindName(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::local: return "Local";
    case ProviderKind::sftp: return "Sftp";
    case ProviderKind::s3: return "S3";
    case ProviderKind::proftpd: return "Proftpd";
    }
    return "Unknown";
}

// Errors go into `ec` instead of being thrown: a missing folder fails in the iterator's
// constructor, the loop does not start, and the result is empty.
std::vector<std::string> sortedNames(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    // Plain string order, so upper case comes before lower case and "a10" before "a2", unlike the
    // order a provider lists in.
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh folder on one provider for one test, and a look at what the storage holds there.
class ProviderSite {
public:
    // Sites are destroyed through a pointer to this base, and SftpSite removes its folder in its
    // destructor.
    virtual ~ProviderSite() = default;
    virtual const BeamStorageProvider& provider() const = 0;
    // The test's folder as the provider names it: it exists and is empty.
    virtual const std::string& root() const = 0;
    // Every name directly in a folder below the root as the storage holds it, hidden and
    // temporary names included, in byte order; none when the folder is missing.
    virtual std::vector<std::string> stored(const std::string& relative) const = 0;
    // Whether a download can report the stored file's digest (ProFTPD runs no remote command).
    virtual bool tellsDigests() const { return true; }
};

class LocalSite final : public ProviderSite {
public:
    LocalSite() { test::trashHome(); }
    const BeamStorageProvider& provider() const override { return provider_; }
    const std::string& root() const override { return root_; }
    std::vector<std::string> stored(const std::string& relative) const override {
        return sortedNames(dir_.path() / relative);
    }

private:
    // The order of these members matters: root_ is made from dir_, so dir_ has to be constructed
    // first.
    test::TempDir dir_{"vael-provider-local"};
    std::string root_ = dir_.path().string();
    LocalFileProvider provider_{"This Computer"};
};

// All or nothing: if one variable is missing the map comes back empty, and the callers take an
// empty map to mean that the service is not there.
std::map<std::string, std::string> serviceVariables(const std::vector<const char*>& names) {
    std::map<std::string, std::string> out;
    for (const char* name : names) {
        const auto value = test::serviceVariable(name);
        if (!value) return {};
        out[name] = *value;
    }
    return out;
}

// The server runs on this machine, so its folder is looked at directly. `prefix` names the test
// service's variables: "VAEL_TEST_SSHD" or "VAEL_TEST_PROFTPD".
class SftpSite final : public ProviderSite {
public:
    // Returns null when the service's variables are not all set, which SetUp turns into a skip or
    // a failure. Otherwise the site is complete, with its folder already made on the server.
    static std::unique_ptr<ProviderSite> make(const std::string& prefix, bool tellsDigests) {
        // The names are kept as strings because serviceVariables() gets pointers into them, and
        // because they are the keys for looking the values up afterwards.
        const std::string port = prefix + "_PORT", user = prefix + "_USER", key = prefix + "_KEY",
                          knownHosts = prefix + "_KNOWN_HOSTS", root = prefix + "_ROOT";
        const auto vars = serviceVariables({port.c_str(), user.c_str(), key.c_str(), knownHosts.c_str(), root.c_str()});
        if (vars.empty()) return nullptr;
        ConnectionProfile profile;
        profile.id = Uuid::random();
        profile.name = "Test server";
        profile.kind = ConnectionProtocolKind::sftp;
        profile.host = "127.0.0.1";
        profile.port = std::stoll(vars.at(port));
        profile.username = vars.at(user);
        profile.sftpAuthMethod = SFTPAuthMethod::sshKey;
        profile.privateKeyPath = vars.at(key);
        // With "-F /dev/null" ssh reads neither the user's nor the system's configuration, so the
        // settings of the machine running the tests cannot change the outcome. The known hosts
        // come from the test service for the same reason.
        const std::vector<std::string> options{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars.at(knownHosts)};
        // A random name gives each test its own folder, so tests that run at the same time or
        // leave something behind do not meet.
        const std::string folder = vars.at(root) + "/" + Uuid::random().string();
        // The constructor is private, which std::make_unique cannot reach.
        return std::unique_ptr<ProviderSite>(
            new SftpSite(SFTPStorageProvider(profile, std::nullopt, options), folder, tellsDigests));
    }
    ~SftpSite() override {
        std::error_code ignored;
        // Removes the folder straight from the disk, not through the provider under test. The
        // error code overload is used because a destructor must not throw.
        fs::remove_all(root_, ignored);
    }
    const BeamStorageProvider& provider() const override { return provider_; }
    const std::string& root() const override { return root_; }
    std::vector<std::string> stored(const std::string& relative) const override {
        return sortedNames(fs::path(root_) / relative);
    }
    bool tellsDigests() const override { return tellsDigests_; }

private:
    // The folder is made through the provider itself, so a server that cannot be reached already
    // shows up here, before the test body starts. By then the parameters have been moved from; the
    // body has to use the members.
    SftpSite(SFTPStorageProvider provider, std::string root, bool tellsDigests)
        : provider_(std::move(provider)), root_(std::move(root)), tellsDigests_(tellsDigests) {
        provider_.createDirectory(root_);
    }
    SFTPStorageProvider provider_;
    std::string root_;
    bool tellsDigests_;
};

// What the bucket holds is what its listing shows.
class S3Site final : public ProviderSite {
public:
    // As with SftpSite::make(), null means that the variables are not all set.
    static std::unique_ptr<ProviderSite> make() {
        const auto vars = serviceVariables(
            {"VAEL_TEST_S3_ENDPOINT", "VAEL_TEST_S3_ACCESS_KEY", "VAEL_TEST_S3_SECRET_KEY", "VAEL_TEST_S3_BUCKET"});
        if (vars.empty()) return nullptr;
        ConnectionProfile profile;
        profile.id = Uuid::random();
        profile.name = "Bucket";
        profile.kind = ConnectionProtocolKind::s3Compatible;
        profile.endpointURL = vars.at("VAEL_TEST_S3_ENDPOINT");
        profile.bucket = vars.at("VAEL_TEST_S3_BUCKET");
        profile.accessKeyID = vars.at("VAEL_TEST_S3_ACCESS_KEY");
        profile.region = "us-east-1";
        // Path style puts the bucket in the path of the request, so the test endpoint needs no
        // host name for each bucket.
        profile.usePathStyleAddressing = true;
        const S3R2StorageProvider provider(profile, vars.at("VAEL_TEST_S3_SECRET_KEY"));
        // The root begins with "/" like the paths of the other providers, so at() can join names
        // in the same way for all of them.
        return std::unique_ptr<ProviderSite>(new S3Site(provider, "/" + Uuid::random().string()));
    }
    const BeamStorageProvider& provider() const override { return provider_; }
    const std::string& root() const override { return root_; }
    std::vector<std::string> stored(const std::string& relative) const override {
        // An empty relative name has to give the root itself, without a slash at its end.
        auto names = test::entryNames(provider_.listDirectory(relative.empty() ? root_ : root_ + "/" + relative));
        // The provider lists folders first and in its own name order; sorting again gives the byte
        // order that stored() promises.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    S3Site(S3R2StorageProvider provider, std::string root) : provider_(std::move(provider)), root_(std::move(root)) {
        provider_.createDirectory(root_);
    }
    S3R2StorageProvider provider_;
    std::string root_;
};

// A null result means the test service is not set up. That cannot happen for the local kind. Both
// SSH servers share SftpSite and differ in the prefix of their variables and in whether a digest
// can be expected.
std::unique_ptr<ProviderSite> makeSite(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::local: return std::make_unique<LocalSite>();
    case ProviderKind::sftp: return SftpSite::make("VAEL_TEST_SSHD", true);
    case ProviderKind::proftpd: return SftpSite::make("VAEL_TEST_PROFTPD", false);
    case ProviderKind::s3: return S3Site::make();
    }
    return nullptr;
}

// Keeps every progress call in order, so a test can check how often a transfer reported as well as
// what. The callback holds a pointer to the log, which therefore must stay in place until the
// transfer has ended.
struct ProgressLog {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    BeamProgressCallback callback() {
        return [this](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
    }
};

class ProviderContract : public ::testing::TestWithParam<ProviderKind> {
protected:
    void SetUp() override {
        site_ = makeSite(GetParam());
        if (site_) return;
        // Where the services are required, a missing one is a failure, so that a broken setup does
        // not pass as a row of skipped tests. After either outcome GoogleTest does not run the
        // test body, so the bodies can use site_ without checking it.
        if (test::servicesRequired()) FAIL() << kindName(GetParam()) << " test service is not running";
        GTEST_SKIP() << kindName(GetParam()) << " test service is not running";
    }

    const BeamStorageProvider& provider() const { return site_->provider(); }
    // Meant for names below the root. The root itself is taken from site_->root(), since an empty
    // name here would leave a slash at the end.
    std::string at(const std::string& relative) const { return site_->root() + "/" + relative; }
    // Keeps the order the provider gives, unlike ProviderSite::stored(), which sorts.
    std::vector<std::string> listed(const std::string& path) const {
        return test::entryNames(provider().listDirectory(path));
    }

    std::unique_ptr<ProviderSite> site_;
    test::TempDir local_{"vael-provider-contract"};
};

TEST_P(ProviderContract, ListsDirectChildrenFoldersFirstInNameOrder) {
    // Created in an order that differs from the expected one, so a provider that returns its
    // entries as they were made fails.
    for (const char* folder : {"Zeta", "alpha"}) provider().createDirectory(at(folder));
    for (const char* file : {"b.txt", "a10", "a2", "B", "file10", "file9"})
        provider().uploadBytes(toBytes("12345"), at(file));
    provider().uploadBytes(toBytes("x"), at("alpha/inner.txt"));

    const auto entries = provider().listDirectory(site_->root());
    // Folders come first, then names without regard to case and with numbers compared by value:
    // "a2" before "a10", "file9" before "file10". In byte order "B" would lead the files and "a10"
    // would come before "a2".
    const std::vector<std::string> expected{"alpha", "Zeta", "a2", "a10", "B", "b.txt", "file9", "file10"};
    ASSERT_EQ(test::entryNames(entries), expected);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.isDirectory, entry.name == "alpha" || entry.name == "Zeta") << entry.name;
        // A folder reports 0 whatever the storage says about it; the files hold the five bytes of
        // "12345".
        EXPECT_EQ(entry.sizeBytes, entry.isDirectory ? 0 : 5) << entry.name;
    }
    // Every entry's path serves the provider again, and so does the folder said to hold it.
    EXPECT_EQ(listed(entries[0].path), std::vector<std::string>{"inner.txt"});
    // Entry 2 is "a2", the first one after the two folders.
    EXPECT_EQ(provider().downloadBytes(entries[2].path, 100), toBytes("12345"));
    EXPECT_EQ(listed(provider().parentPath(entries[2].path)), expected);
}

// The vault's remote backend takes a missing folder for an empty one and a removal of what is
// not there for done; any other failure must never read as "nothing there".
TEST_P(ProviderContract, WhatIsMissingReadsAsAbsent) {
    EXPECT_TRUE(provider().listDirectory(at("missing")).empty());
    // Here the folder above is missing too, which a storage may report differently from a single
    // missing name.
    EXPECT_TRUE(provider().listDirectory(at("missing/deeper")).empty());
    EXPECT_NO_THROW(provider().deleteItem(at("missing.txt"), false));
    EXPECT_NO_THROW(provider().deleteItem(at("missing/inner.txt"), false));
    EXPECT_NO_THROW(provider().deleteItem(at("missing-folder"), true));

    // A missing file cannot be downloaded; the local file in the way stays as it was.
    test::writeTextFile(local_ / "keep.txt", "keep");
    // Unlike listing and deleting, a download has to report the missing file; an empty result
    // would pass for an empty file.
    EXPECT_ANY_THROW(provider().downloadFile(at("missing.txt"), local_ / "keep.txt"));
    EXPECT_ANY_THROW(provider().downloadBytes(at("missing.txt"), 10));
    EXPECT_EQ(test::readTextFile(local_ / "keep.txt"), "keep");
    // The failed download must not leave a temporary file beside the one it would have replaced.
    EXPECT_EQ(sortedNames(local_.path()), std::vector<std::string>{"keep.txt"});
    // None of the calls above may have created something in the storage, such as the folder above
    // a missing item.
    EXPECT_TRUE(site_->stored("").empty());
}

TEST_P(ProviderContract, CreatingAFolderThatExistsKeepsIt) {
    provider().createDirectory(at("folder"));
    // The file inside shows whether the second createDirectory() left the folder alone or made it
    // anew.
    provider().uploadBytes(toBytes("kept"), at("folder/a.txt"));
    EXPECT_NO_THROW(provider().createDirectory(at("folder")));
    const auto entries = provider().listDirectory(site_->root());
    ASSERT_EQ(test::entryNames(entries), std::vector<std::string>{"folder"});
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(provider().downloadBytes(at("folder/a.txt"), 100), toBytes("kept"));
}

// As `mkdir -p`: the folders above a new one are made with it.
TEST_P(ProviderContract, CreatingANestedFolderMakesTheFoldersAboveIt) {
    provider().createDirectory(at("a/b/c"));
    provider().uploadBytes(toBytes("deep"), at("a/b/c/d.txt"));
    EXPECT_EQ(provider().downloadBytes(at("a/b/c/d.txt"), 100), toBytes("deep"));
    // "a/b" was made only on the way to "a/b/c", yet it has to count as a folder that exists.
    EXPECT_NO_THROW(provider().createDirectory(at("a/b")));
    const auto entries = provider().listDirectory(at("a"));
    ASSERT_EQ(test::entryNames(entries), std::vector<std::string>{"b"});
    EXPECT_TRUE(entries[0].isDirectory);
}

TEST_P(ProviderContract, DeletingRemovesTheNamedFileOrEmptyFolder) {
    provider().uploadBytes(toBytes("a"), at("a.txt"));
    provider().uploadBytes(toBytes("b"), at("b.txt"));
    provider().createDirectory(at("empty"));
    // The second argument says whether the path is a folder: false for the file, true for the
    // folder below.
    provider().deleteItem(at("a.txt"), false);
    provider().deleteItem(at("empty"), true);
    EXPECT_EQ(listed(site_->root()), std::vector<std::string>{"b.txt"});
}

TEST_P(ProviderContract, TransfersReplaceWholeFilesAndReportOnce) {
    test::writeTextFile(local_ / "one.txt", "first version");
    test::writeTextFile(local_ / "two.txt", "second, longer version");
    const std::string digest = VaelChecksum::sha256(local_ / "two.txt");

    ProgressLog up;
    provider().uploadFile(local_ / "one.txt", at("f.txt"), std::nullopt, up.callback());
    provider().uploadFile(local_ / "two.txt", at("f.txt"), digest, up.callback());
    // One call for each upload, with the bytes done equal to the total: "first version" has 13
    // bytes and "second, longer version" has 22. The first upload passes no digest and the second
    // one does, and both report alike.
    EXPECT_EQ(up.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{13, 13}, {22, 22}}));
    // No temporary name outlives an upload.
    EXPECT_EQ(site_->stored(""), std::vector<std::string>{"f.txt"});

    // A download creates the local folders it needs, and replaces what is there.
    const fs::path target = local_ / "deep/er/copy.txt";
    ProgressLog down;
    const BeamDownloadResult result = provider().downloadFile(at("f.txt"), target, down.callback());
    // A site that cannot tell digests has to leave the field empty, not fill in a guess. The
    // others must report the SHA-256 of the stored file, here the same as that of two.txt.
    EXPECT_EQ(result, (BeamDownloadResult{22, site_->tellsDigests() ? std::optional(digest) : std::nullopt}));
    EXPECT_EQ(down.calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{22, 22}}));
    // Now the shorter file replaces the longer one, in the storage and then at the target. Writing
    // 13 bytes over 22 without cutting the rest off would leave a tail, which the comparison of
    // the text would show.
    provider().uploadFile(local_ / "one.txt", at("f.txt"));
    EXPECT_EQ(provider().downloadFile(at("f.txt"), target).bytes, 13);
    EXPECT_EQ(test::readTextFile(target), "first version");
    EXPECT_EQ(sortedNames(target.parent_path()), std::vector<std::string>{"copy.txt"});
}

TEST_P(ProviderContract, AFailedUploadLeavesTheStoredFile) {
    provider().uploadBytes(toBytes("old content"), at("data.txt"));
    // The local source does not exist, so the upload has to fail without having emptied or removed
    // the stored file.
    EXPECT_ANY_THROW(provider().uploadFile(local_ / "missing.txt", at("data.txt")));
    EXPECT_EQ(provider().downloadBytes(at("data.txt"), 100), toBytes("old content"));
    EXPECT_EQ(site_->stored(""), std::vector<std::string>{"data.txt"});
}

TEST_P(ProviderContract, ByteTransfersKeepTheirBound) {
    const Bytes content(300000, 0xa5);
    provider().uploadBytes(content, at("chunk.bin"));
    provider().uploadBytes({}, at("empty.bin"));
    EXPECT_EQ(provider().downloadBytes(at("chunk.bin"), 300000), content);
    // One byte over the bound gives no value at all: neither the first 299999 bytes nor an
    // exception. A missing file, by contrast, throws.
    EXPECT_EQ(provider().downloadBytes(at("chunk.bin"), 299999), std::nullopt);
    // An empty file fits a bound of 0 and gives an empty value, which is not the same as the
    // nullopt for a file that is too large.
    EXPECT_EQ(provider().downloadBytes(at("empty.bin"), 0), Bytes{});
    EXPECT_TRUE(provider().replacesWholeOnUpload());
    EXPECT_GE(provider().concurrentTransfersHint(), 1);
}

TEST_P(ProviderContract, RenamesMoveFilesAndFolders) {
    provider().createDirectory(at("folder"));
    provider().uploadBytes(toBytes("x"), at("folder/x.txt"));
    provider().uploadBytes(toBytes("n"), at("note.txt"));
    // The folder moves with what is in it; x.txt is read under the new name below.
    provider().renameItem(at("folder"), at("renamed"), true);
    // The new path may lie in another folder, so a rename is also a move.
    provider().renameItem(at("note.txt"), at("renamed/note.md"), false);
    // Renaming an item to its own name must leave it in place. A provider that copies and then
    // deletes, or clears the target first, would lose the file here.
    provider().renameItem(at("renamed/note.md"), at("renamed/note.md"), false);
    EXPECT_EQ(listed(site_->root()), std::vector<std::string>{"renamed"});
    EXPECT_EQ(listed(at("renamed")), (std::vector<std::string>{"note.md", "x.txt"}));
    EXPECT_EQ(provider().downloadBytes(at("renamed/x.txt"), 10), toBytes("x"));
    EXPECT_NO_THROW(provider().testConnection());
}

// Runs each test above once for each kind, with the kind's name at the end, as in
// "ProviderOn/ProviderContract.RenamesMoveFilesAndFolders/Local". A new kind needs an entry here
// as well as in kindName() and makeSite().
INSTANTIATE_TEST_SUITE_P(ProviderOn, ProviderContract,
                         ::testing::Values(ProviderKind::local, ProviderKind::sftp, ProviderKind::s3,
                                           ProviderKind::proftpd),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace vael

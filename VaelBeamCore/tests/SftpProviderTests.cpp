#include "VaelBeamCore/Records/BeamError.hpp"
#include "VaelBeamCore/SFTP/SFTPChannelMemory.hpp"
#include "VaelBeamCore/SFTP/SFTPHostKeys.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelBeamCore/tests/BeamEntryNames.hpp"
#include "VaelBeamCore/tests/BeamTestEndpoints.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "testsupport/FaultInjectingFileSystem.hpp"
#include "testsupport/TestSupport.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vael {
namespace {

namespace fs = std::filesystem;

ConnectionProfile sftpProfile(std::string host, std::int64_t port, std::string user, SFTPAuthMethod method,
                              std::optional<std::string> keyPath = std::nullopt) {
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Test server";
    p.kind = ConnectionProtocolKind::sftp;
    p.host = std::move(host);
    p.port = port;
    p.username = std::move(user);
    p.sftpAuthMethod = method;
    p.privateKeyPath = std::move(keyPath);
    return p;
}

TEST(SftpQuoting, ShellArguments) {
    const struct {
        const char* input;
        const char* shell;
    } cases[] = {
        {"plain", "'plain'"},
        {"a \"b\"\\c", "'a \"b\"\\c'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(SFTPStorageProvider::escapePOSIXSingleQuoted(c.input), c.shell) << c.input;
    EXPECT_EQ(SFTPStorageProvider::normalizePath(" \n "), "/");
    EXPECT_EQ(SFTPStorageProvider::normalizePath("\t/srv/x \n"), "/srv/x");
    EXPECT_EQ(SFTPStorageProvider::askpassScript.size(), 44u);
}

TEST(SftpToolOptions, ArgumentsFollowTheAuthenticationMethod) {
    test::TestHome home;
    const std::vector<std::string> extra{"-o", "UserKnownHostsFile=/k"};
    const std::string keyPath = (home.home() / ".ssh/id").string();
    const struct {
        const char* what;
        SFTPAuthMethod method;
        std::optional<std::string> key;
        std::optional<std::string> password;
        std::vector<std::string> tail;
    } cases[] = {
        {"key with tilde", SFTPAuthMethod::sshKey, " ~/.ssh/id ", std::nullopt, {"-i", keyPath, "-o", "BatchMode=yes"}},
        {"blank key path", SFTPAuthMethod::sshKey, "  ", std::nullopt, {"-o", "BatchMode=yes"}},
        {"agent ignores key", SFTPAuthMethod::sshAgent, "/k", "pw", {"-o", "BatchMode=yes"}},
        {"password", SFTPAuthMethod::password, "/k", "pw",
         {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no"}},
        {"empty password", SFTPAuthMethod::password, std::nullopt, "", {"-o", "BatchMode=yes"}},
        {"missing password", SFTPAuthMethod::password, std::nullopt, std::nullopt, {"-o", "BatchMode=yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SFTPStorageProvider provider(sftpProfile("127.0.0.1", 2222, "backup", c.method, c.key), c.password,
                                           extra);
        // Keep-alives end a connection silent for about the answer time-out (60 s by default).
        std::vector<std::string> expected{"-p", "2222", "-o", "ConnectTimeout=15", "-o",
                                          "StrictHostKeyChecking=accept-new", "-o", "ServerAliveInterval=15", "-o",
                                          "ServerAliveCountMax=4"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expected.insert(expected.end(), extra.begin(), extra.end());
        EXPECT_EQ(provider.toolOptions(), expected);
        EXPECT_EQ(provider.targetHostString(), "backup@127.0.0.1");
    }
    EXPECT_EQ(SFTPStorageProvider(sftpProfile("h", 22, "", SFTPAuthMethod::sshAgent), {}).targetHostString(), "h");
    EXPECT_EQ(SFTPStorageProvider(sftpProfile("h", 22, "", SFTPAuthMethod::sshAgent), {}).displayName(), "Test server");
}

TEST(SftpRefusals, UnsafeProfilesAndPathsNeverReachATool) {
    const struct {
        const char* what;
        std::string host;
        std::string user;
        std::string path;
        const char* message;
    } cases[] = {
        {"blank host", " \n", "u", "/x", "SFTP host is required."},
        {"host as an option", "-oProxyCommand=touch /tmp/pwned", "u", "/x", "SFTP host name is not valid."},
        {"host with a blank", "a b", "u", "/x", "SFTP host name is not valid."},
        {"user as an option", "127.0.0.1", "-oProxyCommand=x", "/x", "SFTP user name is not valid."},
        {"user with a control character", "127.0.0.1", "u\tv", "/x", "SFTP user name is not valid."},
        {"path with a line break", "127.0.0.1", "u", "/x\nrm -r /", "Path contains a line break or NUL character."},
        {"path with a carriage return", "127.0.0.1", "u", "/x\r", "Path contains a line break or NUL character."},
        {"path with NUL", "127.0.0.1", "u", std::string("/x\0y", 4), "Path contains a line break or NUL character."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SFTPStorageProvider provider(sftpProfile(c.host, 1, c.user, SFTPAuthMethod::sshAgent), {});
        try {
            provider.createDirectory(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const BeamError& e) {
            EXPECT_EQ(e.kind(), BeamError::Kind::invalidProfile);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Equal paths are a no-op that needs no server at all.
    SFTPStorageProvider(sftpProfile(" ", 1, "u", SFTPAuthMethod::sshAgent), {}).renameItem("/a", "/a", false);
}

// Against the OpenSSH server started by scripts/services/sshd.sh.
class SftpServer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"VAEL_TEST_SSHD_PORT", "VAEL_TEST_SSHD_USER", "VAEL_TEST_SSHD_KEY",
                                 "VAEL_TEST_SSHD_KNOWN_HOSTS", "VAEL_TEST_SSHD_ROOT"}) {
            auto value = test::serviceVariable(name);
            if (!value) {
                if (test::servicesRequired()) FAIL() << name << " is not set";
                GTEST_SKIP() << name << " is not set";
            }
            vars_[name] = *value;
        }
        password_ = test::serviceVariable("VAEL_TEST_SSHD_PASSWORD");
        remote_ = vars_["VAEL_TEST_SSHD_ROOT"] + "/" + Uuid::random().string();
        runtime_ = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", runtimeDir_.path().string());
    }

    void TearDown() override {
        // Every run removes its batch file and askpass script, successful or not.
        if (runtime_) {
            std::string left;
            for (const auto& e : fs::recursive_directory_iterator(runtimeDir_.path())) left += e.path().string() + " ";
            EXPECT_EQ(left, "");
        }
    }

    std::vector<std::string> extraOptions() const {
        return {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars_.at("VAEL_TEST_SSHD_KNOWN_HOSTS")};
    }

    SFTPStorageProvider keyProvider(platform::FileSystem* fileSystem = nullptr) const {
        return SFTPStorageProvider(
            sftpProfile("127.0.0.1", std::stoll(vars_.at("VAEL_TEST_SSHD_PORT")), vars_.at("VAEL_TEST_SSHD_USER"),
                        SFTPAuthMethod::sshKey, vars_.at("VAEL_TEST_SSHD_KEY")),
            std::nullopt, extraOptions(), nullptr, fileSystem);
    }

    SFTPStorageProvider passwordProvider(std::string password) const {
        return SFTPStorageProvider(sftpProfile("127.0.0.1", std::stoll(vars_.at("VAEL_TEST_SSHD_PORT")),
                                               vars_.at("VAEL_TEST_SSHD_USER"), SFTPAuthMethod::password),
                                   std::move(password), extraOptions());
    }

    // The server's folder, seen directly (the test runs on the same machine).
    std::vector<std::string> remoteNames() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(remote_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::map<std::string, std::string> vars_;
    std::optional<std::string> password_;
    std::string remote_;
    test::TestHome home_;
    test::TempDir local_{"vael-sftp-local"};
    test::TempDir runtimeDir_{"vael-sftp-runtime"};
    std::unique_ptr<test::ScopedEnv> runtime_;
};

TEST_F(SftpServer, FileLifecycleWithKeyLogin) {
    const auto provider = keyProvider();
    provider.testConnection();
    provider.createDirectory(remote_);
    provider.createDirectory(remote_ + "/sub dir");
    // Folders are the login's alone, whatever the server's umask.
    EXPECT_EQ(fs::status(remote_).permissions() & fs::perms::all, fs::perms::owner_all);

    // Names that need every kind of quoting on their way through sftp and the remote shell.
    const std::string tricky = "it's a \"quoted\" back\\slash.bin";
    test::writeTextFile(local_ / "source.bin", std::string(100000, 'v'));
    const std::string digest = VaelChecksum::sha256(local_ / "source.bin");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    provider.uploadFile(local_ / "source.bin", remote_ + "/" + tricky, digest,
                        [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{100000, 100000}}));
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{tricky, "sub dir"}));

    const auto entries = provider.listDirectory(" " + remote_ + "/ \n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (BeamFileEntry{"sub dir", remote_ + "/sub dir", true, 0, entries[0].modifiedAt,
                                         entries[0].permissions, std::nullopt}));
    // The listing shows the time to the minute.
    ASSERT_TRUE(entries[1].modifiedAt);
    EXPECT_LT(std::chrono::abs(*entries[1].modifiedAt - std::chrono::system_clock::now()), std::chrono::minutes(5));
    EXPECT_EQ(entries[1].name, tricky);
    EXPECT_EQ(entries[1].path, remote_ + "/" + tricky);
    EXPECT_EQ(entries[1].sizeBytes, 100000);
    EXPECT_EQ(entries[1].permissions.value_or("").substr(0, 1), "-");

    EXPECT_EQ(provider.computeRemoteSHA256(remote_ + "/" + tricky), digest);
    EXPECT_EQ(provider.computeRemoteSHA256(remote_ + "/missing"), std::nullopt);

    // A download creates the local folders it needs and replaces what is there.
    const fs::path target = local_ / "a/b/copy.bin";
    fs::create_directories(target.parent_path());
    test::writeTextFile(target, "old content that is longer than nothing");
    progress.clear();
    const BeamDownloadResult result =
        provider.downloadFile(remote_ + "/" + tricky, target,
                              [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(result, (BeamDownloadResult{100000, digest}));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{100000, 100000}}));
    EXPECT_EQ(VaelChecksum::sha256(target), digest);
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    provider.renameItem(remote_ + "/" + tricky, remote_ + "/sub dir/moved.bin", false);
    provider.renameItem(remote_ + "/sub dir", remote_ + "/renamed", true);
    EXPECT_EQ(test::entryNames(provider.listDirectory(remote_ + "/renamed")), std::vector<std::string>{"moved.bin"});
    EXPECT_THROW(provider.deleteItem(remote_ + "/renamed", true), BeamError);  // not empty
    // A file is never taken for nothing there, though the server answers "no such file" when it
    // is listed or removed as a folder.
    const std::string file = remote_ + "/renamed/moved.bin";
    EXPECT_THROW(provider.listDirectory(file), BeamError);
    EXPECT_THROW(provider.deleteItem(file, true), BeamError);
    EXPECT_THROW(provider.createDirectory(file), BeamError);
    provider.deleteItem(remote_ + "/renamed/moved.bin", false);
    provider.deleteItem(remote_ + "/renamed", true);
    EXPECT_TRUE(provider.listDirectory(remote_).empty());
}

// A download that fails on the local disk (a full disk, an I/O error, a deferred write error at
// close, a failed rename) leaves the old file under the final name and nothing beside it.
TEST_F(SftpServer, DownloadFailingOnTheLocalDiskKeepsTheOldFile) {
    using Call = test::FaultInjectingFileSystem::Call;
    const auto uploader = keyProvider();
    uploader.createDirectory(remote_);
    test::writeTextFile(local_ / "source.bin", std::string(300000, 'n'));  // ten pieces
    uploader.uploadFile(local_ / "source.bin", remote_ + "/f.bin");
    const fs::path target = local_ / "dest/f.bin";
    fs::create_directories(target.parent_path());
    test::writeTextFile(target, "old content");
    const auto namesBesideTarget = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(target.parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    };

    const struct {
        Call call;
        int nth;
        int err;
    } cases[] = {{Call::createFile, 1, ENOSPC},
                 {Call::write, 1, ENOSPC},
                 {Call::write, 4, EIO},
                 {Call::close, 1, ENOSPC},
                 {Call::rename, 1, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("call {} #{}", int(c.call), c.nth));
        test::FaultInjectingFileSystem faulty;
        faulty.failNth(c.call, c.nth, c.err);
        try {
            keyProvider(&faulty).downloadFile(remote_ + "/f.bin", target);
            ADD_FAILURE() << "the download reported success";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.err);
        }
        EXPECT_EQ(test::readTextFile(target), "old content");
        EXPECT_EQ(namesBesideTarget(), std::vector<std::string>{"f.bin"});
    }

    test::FaultInjectingFileSystem working;
    EXPECT_EQ(keyProvider(&working).downloadFile(remote_ + "/f.bin", target).bytes, 300000);
    EXPECT_EQ(test::readTextFile(target), std::string(300000, 'n'));
    EXPECT_GE(working.calls(Call::write), 10);
}

TEST_F(SftpServer, UploadVerificationAndReplacement) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    test::writeTextFile(local_ / "one.txt", "first version");
    test::writeTextFile(local_ / "two.txt", "second, longer version");
    provider.uploadFile(local_ / "one.txt", remote_ + "/f.txt");

    std::string upper = VaelChecksum::sha256(local_ / "two.txt");
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    provider.uploadFile(local_ / "two.txt", remote_ + "/f.txt", upper);
    EXPECT_EQ(test::readTextFile(remote_ + "/f.txt"), "second, longer version");

    const std::string wrong(64, 'a');
    try {
        provider.uploadFile(local_ / "one.txt", remote_ + "/f.txt", wrong);
        ADD_FAILURE() << "mismatch not reported";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::checksumMismatch);
        EXPECT_EQ(e.fileName(), "one.txt");
        EXPECT_EQ(e.expected(), wrong);
        EXPECT_EQ(e.actual(), VaelChecksum::sha256(local_ / "one.txt"));
    }
    // The uploaded file stays, and no temporary name is left behind.
    EXPECT_EQ(test::readTextFile(remote_ + "/f.txt"), "first version");
    EXPECT_EQ(remoteNames(), std::vector<std::string>{"f.txt"});
}

// The bundle's bin/ssh, a script given, in place of the system's for as long as it lives.
class BundledSSH {
public:
    BundledSSH(const fs::path& bundle, const std::string& script) {
        fs::create_directories(bundle / "bin");
        test::writeTextFile(bundle / "bin/ssh", script);
        fs::permissions(bundle / "bin/ssh", fs::perms::owner_all);
        VaelBundle main;
        main.resourceFolder = bundle;
        VaelBundle::setMain(main);
    }
    ~BundledSSH() { VaelBundle::setMain(std::nullopt); }
    BundledSSH(const BundledSSH&) = delete;
    BundledSSH& operator=(const BundledSSH&) = delete;
};

// Servers without the posix-rename extension only offer the plain SFTP rename, which refuses
// to replace a file. OpenSSH's server program can be told to refuse the extension ("-P"); the ssh
// in the bundle runs it that way in place of the subsystem, so the test server behaves like a
// server without the extension.
TEST_F(SftpServer, UploadReplacesAFileWithoutPosixRename) {
    const BundledSSH ssh(local_ / "bundle",
                         "#!/bin/sh\n"
                         // The arguments again, without "-s" and with the server program in
                         // place of the subsystem's name, the last argument.
                         "count=$#\n"
                         "index=0\n"
                         "subsystem=no\n"
                         "for argument do\n"
                         "  shift\n"
                         "  index=$((index + 1))\n"
                         "  if [ \"$argument\" = -s ]; then subsystem=yes; continue; fi\n"
                         "  if [ $index -eq $count ] && [ $subsystem = yes ]; then\n"
                         "    argument='/usr/lib/openssh/sftp-server -P posix-rename'\n"
                         "  fi\n"
                         "  set -- \"$@\" \"$argument\"\n"
                         "done\n"
                         "exec /usr/bin/ssh \"$@\"\n");

    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    test::writeTextFile(local_ / "one.txt", "first version");
    test::writeTextFile(local_ / "two.txt", "second, longer version");
    provider.uploadFile(local_ / "one.txt", remote_ + "/f.txt");
    // The legacy rename really refuses an existing name here.
    provider.uploadFile(local_ / "one.txt", remote_ + "/g.txt");
    EXPECT_THROW(provider.renameItem(remote_ + "/g.txt", remote_ + "/f.txt", false), BeamError);

    provider.uploadFile(local_ / "two.txt", remote_ + "/f.txt", VaelChecksum::sha256(local_ / "two.txt"));
    EXPECT_EQ(test::readTextFile(remote_ + "/f.txt"), "second, longer version");
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"f.txt", "g.txt"}));

    // A folder in the way is not removed: the upload fails and leaves everything as it was.
    fs::create_directories(remote_ + "/dir/inner");
    EXPECT_THROW(provider.uploadFile(local_ / "one.txt", remote_ + "/dir"), BeamError);
    EXPECT_TRUE(fs::is_directory(remote_ + "/dir/inner"));
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"dir", "f.txt", "g.txt"}));
}

TEST_F(SftpServer, FailuresReportTheToolsMessageAndLeaveNoPartialFiles) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    // A put into a missing folder fails; nothing appears under the final name.
    test::writeTextFile(local_ / "f.txt", "x");
    try {
        provider.uploadFile(local_ / "f.txt", remote_ + "/no/such/f.txt");
        ADD_FAILURE() << "uploaded into a missing folder";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::remoteCommandFailed);
        EXPECT_FALSE(e.message().empty());
        EXPECT_EQ(e.message(), text::trimmed(e.message()));
    }
    EXPECT_TRUE(fs::is_empty(remote_));
}

// What the server refuses the login is told as what it is: the user and the place it may not
// use, and a key file that is not there by its name.
TEST_F(SftpServer, RefusalsNameTheUserAndThePlaceOrTheMissingKeyFile) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    provider.createDirectory(remote_ + "/closed");
    fs::permissions(remote_ + "/closed", fs::perms::none);
    test::writeTextFile(local_ / "f.txt", "x");
    const std::string user = vars_.at("VAEL_TEST_SSHD_USER");
    const std::string closed = remote_ + "/closed";
    const struct {
        const char* what;
        std::function<void()> call;
        std::string place;
    } cases[] = {
        {"listing", [&] { provider.listDirectory(closed); }, closed},
        {"folder inside", [&] { provider.createDirectory(closed + "/inner"); }, closed},
        {"upload inside", [&] { provider.uploadBytes(toBytes("x"), closed + "/f.txt"); }, closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "allowed";
        } catch (const BeamError& e) {
            EXPECT_EQ(e.kind(), BeamError::Kind::accessDenied) << e.what();
            EXPECT_EQ(std::string(e.what()), "The user " + user + " on 127.0.0.1 may not use " + c.place +
                                                 " \u2014 give " + user +
                                                 " access to it on the server, or choose a folder it may use.");
        }
    }
    fs::permissions(closed, fs::perms::owner_all);

    const std::string missingKey = (local_ / "no-such-key").string();
    const SFTPStorageProvider withoutKey(sftpProfile("127.0.0.1", std::stoll(vars_.at("VAEL_TEST_SSHD_PORT")), user,
                                                     SFTPAuthMethod::sshKey, missingKey),
                                         std::nullopt, extraOptions());
    try {
        withoutKey.testConnection();
        ADD_FAILURE() << "logged in";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::loginRefused);
        EXPECT_EQ(std::string(e.what()), "Login refused by 127.0.0.1 \u2014 the key file " + missingKey +
                                             " does not exist; choose the key file again in the plan.");
    }
}

TEST_F(SftpServer, CancellationStopsTheToolAndLeavesNoPartialFile) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    std::stop_source stopped;
    stopped.request_stop();
    try {
        provider.listDirectory(remote_, stopped.get_token());
        ADD_FAILURE() << "ran despite the stop request";
    } catch (const VaelProcessError& e) {
        EXPECT_EQ(e.kind(), VaelProcessError::Kind::cancelled);
    }

    // A sparse gigabyte takes a few seconds through ssh; the stop comes long before the end.
    const fs::path big = local_ / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
    }
    fs::resize_file(big, 1ull << 30);
    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        source.request_stop();
    });
    EXPECT_THROW(provider.uploadFile(big, remote_ + "/big.bin", std::nullopt, {}, source.get_token()),
                 VaelProcessError);
    EXPECT_FALSE(fs::exists(remote_ + "/big.bin"));
}

// A home and data folder whose path holds a blank (and a "%", which ssh would expand): learned
// keys must land in the product's own file, which ssh must read as one file.
TEST_F(SftpServer, HostKeysAreLearnedInTheProductsFileAndAChangedKeyIsRefused) {
    const fs::path home = local_ / "Jane Doe %h";
    const fs::path productFile = home / ".local/share/VaelBeam/ssh/known_hosts";
    fs::create_directories(home / ".ssh");
    test::ScopedEnv homeEnv("HOME", home.string());
    test::ScopedEnv dataEnv("XDG_DATA_HOME", (home / ".local/share").string());
    const std::string serverKeyLine = test::readTextFile(vars_.at("VAEL_TEST_SSHD_KNOWN_HOSTS"));

    auto provider = [&] {
        std::vector<std::string> options{"-F", "/dev/null"};
        for (auto& o : SFTPStorageProvider::defaultSSHOptions()) options.push_back(std::move(o));
        return SFTPStorageProvider(sftpProfile("127.0.0.1", std::stoll(vars_.at("VAEL_TEST_SSHD_PORT")),
                                               vars_.at("VAEL_TEST_SSHD_USER"), SFTPAuthMethod::sshKey,
                                               vars_.at("VAEL_TEST_SSHD_KEY")),
                                   std::nullopt, options);
    };

    // The server key's fingerprint, as ssh-keygen tells it.
    test::writeTextFile(local_ / "server.pub", serverKeyLine.substr(serverKeyLine.find(' ') + 1));
    const std::string listed =
        VaelProcessRunner::run("/usr/bin/ssh-keygen", {"-l", "-f", (local_ / "server.pub").string()}).stdoutString();
    const std::string fingerprint = listed.substr(listed.find("SHA256:"), listed.find(' ', listed.find("SHA256:")) -
                                                                              listed.find("SHA256:"));
    fs::remove(local_ / "server.pub");

    // First contact: the key is accepted and recorded in the product's file, and nowhere else,
    // and the provider tells which key it was, once.
    std::vector<BeamHostKeyNote> told;
    auto first = provider();
    first.setHostKeyHandler([&](const BeamHostKeyNote& note) { told.push_back(note); });
    first.testConnection();
    const std::string learned = test::readTextFile(productFile);
    EXPECT_NE(learned.find(serverKeyLine.substr(serverKeyLine.find(' ') + 1, 40)), std::string::npos) << learned;
    EXPECT_EQ(std::distance(fs::directory_iterator(local_.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(home / ".ssh/known_hosts"));
    const BeamHostKeyNote expectedNote{"[127.0.0.1]:" + vars_.at("VAEL_TEST_SSHD_PORT"), "ED25519", fingerprint};
    EXPECT_EQ(told, std::vector<BeamHostKeyNote>{expectedNote});
    EXPECT_EQ(first.acceptedHostKey(), expectedNote);
    EXPECT_EQ(expectedNote.sentence(), "Accepted the host key of " + expectedNote.host + " (ED25519 " + fingerprint + ")");
    auto second = provider();
    second.testConnection();
    EXPECT_EQ(test::readTextFile(productFile), learned);
    EXPECT_EQ(second.acceptedHostKey(), std::nullopt);

    // Another key under the same name: refused with a message that says so.
    const std::string otherKey = test::readTextFile(vars_.at("VAEL_TEST_SSHD_KEY") + ".pub");
    const std::string hostName = serverKeyLine.substr(0, serverKeyLine.find(' '));
    test::writeTextFile(productFile, hostName + " " + otherKey.substr(0, otherKey.rfind(' ')) + "\n");
    try {
        provider().testConnection();
        ADD_FAILURE() << "connected despite a changed host key";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::hostKeyChanged);
        EXPECT_EQ(e.message(), productFile.string());
        EXPECT_EQ(e.line(), 1);
        EXPECT_EQ(std::string(e.what()), "The host key of 127.0.0.1 has changed \u2014 if the server's key was replaced "
                                         "on purpose, remove the old one from " + productFile.string() +
                                             ", line 1; otherwise the server may be an impostor.");
        // Both keys can be compared: the one shown now, and the one recorded.
        const BeamHostKeyOffer offer{hostName, "ED25519", fingerprint};
        EXPECT_EQ(e.hostKeyOffer(), offer);
        const std::vector<std::string> recorded = SFTPHostKeys::recordedFingerprints(productFile, hostName);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_NE(recorded.front(), fingerprint);
        EXPECT_EQ(recorded.front(), SFTPHostKeys::fingerprintOf(otherKey.substr(otherKey.find(' ') + 1,
                                                                                otherKey.rfind(' ') - otherKey.find(' ') - 1)));

        // Trusting a key the server does not show changes nothing.
        const int port = std::stoi(vars_.at("VAEL_TEST_SSHD_PORT"));
        BeamHostKeyOffer wrong = offer;
        wrong.fingerprint = recorded.front();
        EXPECT_THROW(SFTPHostKeys::trustOfferedKey("127.0.0.1", port, wrong, productFile, productFile), BeamError);
        EXPECT_EQ(SFTPHostKeys::recordedFingerprints(productFile, hostName), recorded);
        // Trusting the key it shows replaces the recorded one: the next connection goes ahead.
        SFTPHostKeys::trustOfferedKey("127.0.0.1", port, offer, productFile, productFile);
        EXPECT_EQ(SFTPHostKeys::recordedFingerprints(productFile, hostName), std::vector<std::string>{fingerprint});
        provider().testConnection();
    }

    // A key the user verified in their own file counts from the first contact; nothing new is
    // recorded in the product's file.
    fs::remove(productFile);
    test::writeTextFile(home / ".ssh/known_hosts", serverKeyLine);
    provider().testConnection();
    EXPECT_TRUE(!fs::exists(productFile) || test::readTextFile(productFile).empty());
}

// The pid of the master behind a control socket, as the master itself reports it.
std::optional<pid_t> masterPid(const fs::path& socket) {
    const auto result = VaelProcessRunner::run("/usr/bin/ssh", {"-F", "/dev/null", "-o", "ControlPath=" + socket.string(),
                                                                "-O", "check", "unused"});
    const std::string text = result.stderrString();
    const auto at = text.find("pid=");
    if (result.exitCode != 0 || at == std::string::npos) return std::nullopt;
    return pid_t(std::stol(text.substr(at + 4)));
}

bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // Reparented to a parent that may be slow to reap it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

TEST_F(SftpServer, OneConnectionServesEveryRunUntilTheProviderGoes) {
    pid_t master = 0;
    {
        const auto provider = keyProvider();
        provider.createDirectory(remote_);
        // The control socket sits alone in a folder only its owner can enter.
        std::vector<fs::path> folders(fs::directory_iterator(runtimeDir_.path()), fs::directory_iterator());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
        const fs::path socket = folders[0] / "s";
        ASSERT_TRUE(fs::is_socket(socket));
        const auto first = masterPid(socket);
        ASSERT_TRUE(first);
        master = *first;

        // Every kind of run, and a copy of the provider, goes through that one master.
        test::writeTextFile(local_ / "a.txt", "shared");
        provider.uploadFile(local_ / "a.txt", remote_ + "/a.txt", VaelChecksum::sha256(local_ / "a.txt"));
        const auto copy = provider;
        EXPECT_EQ(test::entryNames(copy.listDirectory(remote_)), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(provider.downloadFile(remote_ + "/a.txt", local_ / "b.txt").remoteSHA256,
                  VaelChecksum::sha256(local_ / "a.txt"));
        EXPECT_EQ(masterPid(socket), master);
        EXPECT_EQ(std::distance(fs::directory_iterator(runtimeDir_.path()), fs::directory_iterator()), 1);
    }
    // Closed with the last copy; TearDown finds the folder gone. The master's exit follows its
    // answer, so it is awaited (bounded) rather than expected at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processGone(master) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(processGone(master));
}

// Names chosen to change a command if the quoting let them: globs that would widen a removal,
// quotes that would split an argument, a leading dash that would read as an option.
TEST_F(SftpServer, OutsideNamesNeverChangeWhatACommandDoes) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    test::writeTextFile(remote_ + "/victim-a", "keep");
    test::writeTextFile(remote_ + "/victim-b", "keep");
    // Nothing goes by these names, so there is nothing to remove.
    EXPECT_NO_THROW(provider.deleteItem(remote_ + "/*", false));
    EXPECT_NO_THROW(provider.deleteItem(remote_ + "/victim-?", false));
    EXPECT_THROW(provider.renameItem(remote_ + "/victim-[ab]", remote_ + "/moved", false), BeamError);
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"victim-a", "victim-b"}));

    const std::vector<std::string> names{"*", "victim-?", "-l", "a\" \"victim-a", "b\\\" c", "d' e", "$(touch x)"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        provider.uploadBytes(toBytes(name), remote_ + "/" + name);
        EXPECT_EQ(test::readTextFile(remote_ + "/" + name), name);
        EXPECT_EQ(provider.downloadBytes(remote_ + "/" + name, 1000), toBytes(name));
        provider.renameItem(remote_ + "/" + name, remote_ + "/" + name + ".moved", false);
        provider.createDirectory(remote_ + "/" + name + ".dir");
    }
    EXPECT_EQ(test::readTextFile(remote_ + "/victim-a"), "keep");
    EXPECT_EQ(test::readTextFile(remote_ + "/victim-b"), "keep");
    EXPECT_EQ(provider.listDirectory(remote_).size(), 2 * names.size() + 2);
    for (const auto& name : names) {
        provider.deleteItem(remote_ + "/" + name + ".moved", false);
        provider.deleteItem(remote_ + "/" + name + ".dir", true);
    }
    EXPECT_EQ(remoteNames(), (std::vector<std::string>{"victim-a", "victim-b"}));

    // sftp prints a name's line breaks as they are: a name that imitates the end of a request
    // ends neither the listing nor the request after it early.
    test::writeTextFile(remote_ + "/m\nsftp> version\nSFTP protocol version 3\nsftp> # end", "x");
    test::writeTextFile(remote_ + "/z-listed-last", "x");
    const auto names2 = test::entryNames(provider.listDirectory(remote_));
    EXPECT_NE(std::find(names2.begin(), names2.end(), "z-listed-last"), names2.end());
    EXPECT_EQ(test::entryNames(provider.listDirectory(remote_)), names2);
}

// Several requests at once, some of them failing: each failure is reported for its own request,
// the others complete, and the provider goes on with new sessions.
TEST_F(SftpServer, ConcurrentRequestsFailAlone) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    constexpr int threads = 8, perThread = 6;
    std::vector<std::vector<bool>> failed(threads, std::vector<bool>(perThread));
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::string name = fmt::format("f{}-{}", t, i);
                    const bool doomed = (t + i) % 3 == 0;
                    try {
                        provider.uploadBytes(toBytes(name), remote_ + (doomed ? "/missing/" : "/") + name);
                    } catch (const BeamError&) {
                        failed[t][i] = true;
                    }
                }
            });
        }
    }
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const std::string name = fmt::format("f{}-{}", t, i);
            EXPECT_EQ(failed[t][i], (t + i) % 3 == 0) << name;
            if ((t + i) % 3 != 0) {
                expected.push_back(name);
                EXPECT_EQ(test::readTextFile(remote_ + "/" + name), name);
            }
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(remoteNames(), expected);  // no temporary names left behind
}

// Uploads from many threads at once, each checked on the server afterwards.
void uploadFromThreads(const SFTPStorageProvider& provider, const std::string& folder, const std::string& prefix) {
    constexpr int threads = 8, perThread = 12;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::string name = fmt::format("{}{}-{}", prefix, t, i);
                    provider.uploadBytes(toBytes(name), folder + "/" + name);
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const std::string name = fmt::format("{}{}-{}", prefix, t, i);
            EXPECT_EQ(test::readTextFile(folder + "/" + name), name);
        }
    }
}

// Calls at the same time spread over several channels, all of them on the one connection; and
// a server that refuses channels beyond the first (as one allowing a single session per
// connection does) still gets every call, on the channel it accepted, and is not asked again.
TEST_F(SftpServer, ConcurrentCallsShareChannelsOfOneConnection) {
    struct Case {
        const char* what;
        bool refuseAdded;
    };
    for (const Case c : {Case{"channels accepted", false}, Case{"added channels refused", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path log = local_ / (std::string(c.what) + ".log");
        // Notes every subsystem channel asked for; with refuseAdded, all but the first of each
        // connection (told apart by the master's socket) fail as ssh fails when the server
        // refuses a session. A connection given up for a new one gets its first channel.
        const BundledSSH ssh(local_ / "bundle" / c.what,
                             fmt::format("#!/bin/sh\n"
                                         "case \" $* \" in *\" -s \"*)\n"
                                         "  echo channel >>'{}'\n"
                                         "  socket=\n"
                                         "  for a in \"$@\"; do case \"$a\" in ControlPath=*) socket=\"$a\" ;; esac; done\n"
                                         "  if [ {} = yes ] && ! mkdir \"{}$(printf %s \"$socket\" | tr / _)\" 2>/dev/null; then\n"
                                         "    echo 'mux_client_request_session: session request failed: "
                                         "Session open refused by peer' >&2\n"
                                         "    exit 255\n"
                                         "  fi ;;\n"
                                         "esac\n"
                                         "exec /usr/bin/ssh \"$@\"\n",
                                         log.string(), c.refuseAdded ? "yes" : "no",
                                         (local_ / (std::string(c.what) + ".first")).string()));
        const auto channels = [&] {
            std::ifstream in(log);
            return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        };

        const std::string folder = remote_ + "/" + (c.refuseAdded ? "refused" : "accepted");
        const auto provider = keyProvider();
        provider.createDirectory(folder);
        uploadFromThreads(provider, folder, "a");
        std::vector<fs::path> folders(fs::directory_iterator(runtimeDir_.path()), fs::directory_iterator());
        ASSERT_EQ(folders.size(), 1u);
        ASSERT_TRUE(masterPid(folders[0] / "s"));
        const auto opened = channels();
        if (c.refuseAdded) {
            // The first refusal lowered the bound: the second round asks for no channel at all.
            EXPECT_GE(opened, 2);
            uploadFromThreads(provider, folder, "b");
            EXPECT_EQ(channels(), opened);
        } else {
            EXPECT_GE(opened, 2);
            EXPECT_LE(opened, std::int64_t(SFTPStorageProvider::sessionsPerConnection));
        }
        // No temporary names left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), c.refuseAdded ? 192 : 96);
    }
}

// Sessions kept between requests outlive the connection they were opened on when it drops; the
// next request finds that out and runs on a new connection.
TEST_F(SftpServer, RequestsSurviveALostConnection) {
    const auto provider = keyProvider();
    provider.createDirectory(remote_);
    provider.uploadBytes(toBytes("before"), remote_ + "/before");
    std::vector<fs::path> folders(fs::directory_iterator(runtimeDir_.path()), fs::directory_iterator());
    ASSERT_EQ(folders.size(), 1u);
    const auto master = masterPid(folders[0] / "s");
    ASSERT_TRUE(master);
    ASSERT_EQ(::kill(*master, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!processGone(*master) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    provider.uploadBytes(toBytes("after"), remote_ + "/after");
    EXPECT_EQ(test::entryNames(provider.listDirectory(remote_)), (std::vector<std::string>{"after", "before"}));
    EXPECT_EQ(provider.downloadBytes(remote_ + "/after", 100), toBytes("after"));
}

TEST_F(SftpServer, PasswordLoginThroughAskpass) {
    if (!password_) {
        if (test::servicesRequired()) FAIL() << "VAEL_TEST_SSHD_PASSWORD is not set";
        GTEST_SKIP() << "the server offers no password login (not running as root)";
    }
    const auto provider = passwordProvider(*password_);
    provider.testConnection();
    provider.createDirectory(remote_);
    test::writeTextFile(local_ / "p.txt", "by password");
    provider.uploadFile(local_ / "p.txt", remote_ + "/p.txt", VaelChecksum::sha256(local_ / "p.txt"));
    EXPECT_EQ(test::entryNames(provider.listDirectory(remote_)), std::vector<std::string>{"p.txt"});
    EXPECT_EQ(provider.downloadFile(remote_ + "/p.txt", local_ / "back.txt").remoteSHA256,
              VaelChecksum::sha256(local_ / "p.txt"));

    try {
        passwordProvider("wrong-" + *password_).testConnection();
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const BeamError& e) {
        EXPECT_EQ(e.kind(), BeamError::Kind::loginRefused);
    }
}

// ProFTPD's SFTP server ends or stalls a connection that carries several channels, and on its
// port of one channel per connection ends the connection when a second channel is asked for:
// calls from many threads at once still all arrive, and once the server has broken such a
// connection the provider keeps to one channel on a connection of its own.
TEST(SftpOnProftpd, ConcurrentCallsFallBackToOneChannelAndAllArrive) {
    const struct {
        const char* what;
        const char* portVariable;
        bool breaksASecondChannel;
    } ports[] = {
        {"default settings", "VAEL_TEST_PROFTPD_PORT", false},
        {"one channel per connection", "VAEL_TEST_PROFTPD_ONE_CHANNEL_PORT", true},
    };
    for (const auto& port : ports) {
        SCOPED_TRACE(port.what);
        const auto vars = test::serviceVariables({port.portVariable, "VAEL_TEST_PROFTPD_USER", "VAEL_TEST_PROFTPD_KEY",
                                                  "VAEL_TEST_PROFTPD_KNOWN_HOSTS", "VAEL_TEST_PROFTPD_ROOT"});
        if (!vars) {
            if (test::servicesRequired()) FAIL() << "the test ProFTPD server is not running";
            GTEST_SKIP() << "the test ProFTPD server is not running";
        }
        test::TempDir runtime("vael-sftp-runtime");
        const test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
        const SFTPStorageProvider provider(
            sftpProfile("127.0.0.1", std::stoll(vars->at(port.portVariable)), vars->at("VAEL_TEST_PROFTPD_USER"),
                        SFTPAuthMethod::sshKey, vars->at("VAEL_TEST_PROFTPD_KEY")),
            std::nullopt, {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars->at("VAEL_TEST_PROFTPD_KNOWN_HOSTS")});
        const std::string folder = vars->at("VAEL_TEST_PROFTPD_ROOT") + "/" + Uuid::random().string();
        provider.createDirectory(folder);
        uploadFromThreads(provider, folder, "c");
        // No temporary name is left behind, also of uploads whose connection broke under them.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 96);
        const auto listed = provider.listDirectory(folder);
        EXPECT_EQ(listed.size(), 96u);
        if (port.breaksASecondChannel) {
            EXPECT_EQ(provider.channelBound(), 1u);
            EXPECT_FALSE(provider.sharesConnection());
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// ProFTPD's server with its default settings, which stalls a connection whose channels are busy
// and write at once, and a folder for the memory of servers that need one channel.
class SftpOnProftpdDefault : public ::testing::Test {
protected:
    void SetUp() override {
        auto vars = test::serviceVariables({"VAEL_TEST_PROFTPD_PORT", "VAEL_TEST_PROFTPD_USER", "VAEL_TEST_PROFTPD_KEY",
                                            "VAEL_TEST_PROFTPD_KNOWN_HOSTS", "VAEL_TEST_PROFTPD_ROOT"});
        if (!vars) {
            if (test::servicesRequired()) FAIL() << "the test ProFTPD server is not running";
            GTEST_SKIP() << "the test ProFTPD server is not running";
        }
        vars_ = *vars;
    }

    std::int64_t port() const { return std::stoll(vars_.at("VAEL_TEST_PROFTPD_PORT")); }
    std::string folder() const { return vars_.at("VAEL_TEST_PROFTPD_ROOT") + "/" + Uuid::random().string(); }
    std::unique_ptr<SFTPStorageProvider> provider() const {
        auto provider = std::make_unique<SFTPStorageProvider>(
            sftpProfile("127.0.0.1", port(), vars_.at("VAEL_TEST_PROFTPD_USER"), SFTPAuthMethod::sshKey,
                        vars_.at("VAEL_TEST_PROFTPD_KEY")),
            std::nullopt,
            std::vector<std::string>{"-F", "/dev/null", "-o",
                                     "UserKnownHostsFile=" + vars_.at("VAEL_TEST_PROFTPD_KNOWN_HOSTS")});
        provider->rememberChannelsIn(memory_);
        return provider;
    }

    // Many uploads at once, each big enough to be written in several pieces; all of them arrive.
    // How long the slowest of them took.
    static std::chrono::steady_clock::duration uploadMuch(const SFTPStorageProvider& provider,
                                                          const std::string& folder) {
        const Bytes data(256 * 1024, 0x5c);
        std::mutex slowestMutex;
        std::chrono::steady_clock::duration slowest{};
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < 16; ++t)
                workers.emplace_back([&, t] {
                    for (int i = 0; i < 8; ++i) {
                        const auto started = std::chrono::steady_clock::now();
                        provider.uploadBytes(data, fmt::format("{}/{}-{}", folder, t, i));
                        const auto took = std::chrono::steady_clock::now() - started;
                        std::lock_guard lock(slowestMutex);
                        slowest = std::max(slowest, took);
                    }
                });
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 128);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return slowest;
    }

    std::map<std::string, std::string> vars_;
    test::TempDir runtime_{"vael-sftp-runtime"};
    test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    test::TempDir memoryFolder_{"vael-sftp-memory"};
    const fs::path memory_ = memoryFolder_.path() / "ssh" / "channels.json";
};

// ProFTPD's server stalls a connection whose channels write or start at once, on most runs of
// many uploads: the provider notices within moments, so that no upload waits for a channel's
// start time-out or the answer time-out, says once that it uses one channel, and keeps that for
// the host and port. (What the uploads take in all after that is one channel's pace on this
// machine.)
TEST_F(SftpOnProftpdDefault, AStallIsNoticedAtOnceAndRemembered) {
    std::mutex notesMutex;
    std::vector<std::string> notes;
    for (int round = 0; round < 6 && notes.empty(); ++round) {
        const auto provider = this->provider();
        provider->setChannelNoteHandler([&](const std::string& sentence) {
            std::lock_guard lock(notesMutex);
            notes.push_back(sentence);
        });
        const std::string folder = this->folder();
        provider->createDirectory(folder);
        EXPECT_LT(uploadMuch(*provider, folder), SFTPStorageProvider::addedChannelStartTimeout);
    }
    if (notes.empty()) {
        std::cout << "the server did not stall in six rounds: nothing to remember\n";
        return;
    }
    EXPECT_EQ(notes, std::vector<std::string>{fmt::format(
                         "The SFTP server 127.0.0.1:{} stalls a connection whose channels write at once: this run and "
                         "later ones use one channel per connection (kept in {}).",
                         port(), memory_.string())});
    EXPECT_TRUE(SFTPChannelMemory::needsOneChannel(platform::FileSystem::real(), memory_, "127.0.0.1", port()));
}

// A server the memory file names gets one channel on a connection of its own from the first call
// on; one it does not name, several.
TEST_F(SftpOnProftpdDefault, AServerRememberedToNeedOneChannelGetsOneFromTheStart) {
    EXPECT_EQ(provider()->channelBound(), SFTPStorageProvider::sessionsPerConnection);
    SFTPChannelMemory::rememberOneChannel(platform::FileSystem::real(), memory_, "127.0.0.1", port() + 1);
    EXPECT_EQ(provider()->channelBound(), SFTPStorageProvider::sessionsPerConnection);
    SFTPChannelMemory::rememberOneChannel(platform::FileSystem::real(), memory_, "127.0.0.1", port());
    const auto provider = this->provider();
    EXPECT_EQ(provider->channelBound(), 1u);
    EXPECT_FALSE(provider->sharesConnection());
    int told = 0;
    provider->setChannelNoteHandler([&](const std::string&) { ++told; });
    const std::string folder = this->folder();
    provider->createDirectory(folder);
    uploadMuch(*provider, folder);
    EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace vael

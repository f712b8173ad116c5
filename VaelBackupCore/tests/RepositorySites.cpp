/*
 * Builds the places the repository tests keep a vault in, and reaches the items of each place both
 * through backend objects and around them. makeRepositorySite picks one of three site classes: a
 * folder on this machine, a shared memory vault, or a store reached through its provider. The SFTP
 * and S3 builders first read their service's settings from variables and give null when one is
 * missing, which SiteTest reports as a service that is not running. Sites of a service keep a
 * factory rather than a connection, so a backend and a direct access work through separate
 * provider objects on one base path.
 */
#include "RepositorySites.hpp"

#include "VaelBackupCore/Repository/FaultInjectingRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/LocalRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/MemoryRepositoryBackend.hpp"
#include "VaelBackupCore/Repository/RemoteRepositoryBackend.hpp"
#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace vael::test {

namespace fs = std::filesystem;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The return after it serves a value outside the enumeration.
std::string siteName(RepositorySiteKind kind) {
    switch (kind) {
    case RepositorySiteKind::local: return "Local";
    case RepositorySiteKind::sftp: return "Sftp";
    case RepositorySiteKind::s3: return "S3";
    case RepositorySiteKind::memory: return "Memory";
    case RepositorySiteKind::faultInjecting: return "FaultInjecting";
    case RepositorySiteKind::proftpd: return "Proftpd";
    case RepositorySiteKind::proftpdOneChannel: return "ProftpdOneChannel";
    }
    return "Unknown";
}

bool isSftpSite(RepositorySiteKind kind) {
    return kind == RepositorySiteKind::sftp || kind == RepositorySiteKind::proftpd ||
           kind == RepositorySiteKind::proftpdOneChannel;
}

// Both ProFTPD kinds share one prefix, so they use the same login, key, known hosts and root and
// differ in the port alone: the one-channel kind reads VAEL_TEST_PROFTPD_USER but
// VAEL_TEST_PROFTPD_ONE_CHANNEL_PORT. Any other kind, SFTP or not, gets the OpenSSH names.
SftpService sftpService(RepositorySiteKind kind) {
    switch (kind) {
    case RepositorySiteKind::proftpd: return {"VAEL_TEST_PROFTPD", "VAEL_TEST_PROFTPD_PORT"};
    case RepositorySiteKind::proftpdOneChannel: return {"VAEL_TEST_PROFTPD", "VAEL_TEST_PROFTPD_ONE_CHANNEL_PORT"};
    default: return {"VAEL_TEST_SSHD", "VAEL_TEST_SSHD_PORT"};
    }
}

namespace {

// The vault's folder is on this machine: a local vault, or the folder the test OpenSSH server
// serves. Items are planted and read directly; planted items of a served folder are handed to
// the server's login, as its own uploads would be.
class FolderSite final : public RepositorySite {
public:
    using BackendFactory = std::function<std::unique_ptr<BackupRepositoryBackend>()>;
    using ProviderFactory = std::function<std::unique_ptr<BeamStorageProvider>(bool reachable)>;

    // A local vault in a temporary folder.
    FolderSite() : root_(scratch_.path() / "vault") {
        // Captures this and reads root_ at each call, so the site has to stay at its address while
        // backends are being made. makeRepositorySite keeps to that by handing sites out in a
        // unique_ptr.
        backendFactory_ = [this] { return std::make_unique<LocalRepositoryBackend>(root_); };
    }
    // A served folder reached through `providers` under `basePath`.
    FolderSite(fs::path root, std::optional<std::pair<uid_t, gid_t>> owner, ProviderFactory providers,
               std::string basePath)
        : root_(std::move(root)), owner_(owner), providers_(std::move(providers)), base_(std::move(basePath)) {
        backendFactory_ = [this] { return std::make_unique<RemoteRepositoryBackend>(providers_(true), base_); };
    }
    // Only a served folder is removed here; a local vault lies inside scratch_ and is left to it.
    // The error_code overload matters because an exception leaving a destructor would end the test
    // program.
    ~FolderSite() override {
        std::error_code ignored;
        if (providers_) fs::remove_all(root_, ignored);
    }

    std::unique_ptr<BackupRepositoryBackend> backend() override { return backendFactory_(); }
    // An empty providers_ marks the local vault, which has no provider and answers null here and
    // in unreachableProvider.
    std::unique_ptr<BeamStorageProvider> provider() override { return providers_ ? providers_(true) : nullptr; }
    std::unique_ptr<BeamStorageProvider> unreachableProvider() override {
        return providers_ ? providers_(false) : nullptr;
    }
    std::string basePath() const override { return base_; }

    void plant(const std::string& relative, const std::string& content) override {
        const fs::path file = root_ / relative;
        fs::create_directories(file.parent_path());
        writeTextFile(file, content);
        if (!owner_) return;
        // Walks up from the file to the vault root, which is included, because folders made above
        // belong to this process too. With root /srv/v and item chunks/00/x the owner changes on
        // x, 00, chunks and v, and the walk stops at /srv. A failed chown ends it early, leaving
        // the folders above as they are.
        for (fs::path p = file; p != root_.parent_path(); p = p.parent_path()) {
            if (::chown(p.c_str(), owner_->first, owner_->second) != 0) break;
        }
    }
    // Only a regular file counts as an item, so a folder of that name gives nullopt as a missing
    // file does.
    std::optional<std::string> fetch(const std::string& relative) override {
        if (!fs::is_regular_file(root_ / relative)) return std::nullopt;
        return readTextFile(root_ / relative);
    }
    std::vector<std::string> names(const std::string& relativeFolder) override {
        std::vector<std::string> out;
        std::error_code ec;
        // A missing folder sets ec in the constructor, so the loop is not entered and the list
        // stays empty. Incrementing with ec likewise ends the loop on an error instead of
        // throwing.
        for (fs::directory_iterator it(root_ / relativeFolder, ec), end; !ec && it != end; it.increment(ec)) {
            out.push_back(it->path().filename().string());
        }
        // Directory order is unspecified; sorting lets tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // Declared before root_ because members are initialized in declaration order and the local
    // constructor builds root_ from this folder's path.
    TempDir scratch_{"vael-repo-local"};
    fs::path root_;
    std::optional<std::pair<uid_t, gid_t>> owner_;
    ProviderFactory providers_;
    std::string base_;
    BackendFactory backendFactory_;
};

// The backends made here share one vault through the shared pointer, so what one writes another
// reads. Direct access goes to the vault beneath the wrapper, so planting or fetching an item is
// neither counted as a backend call nor stopped by an injected fault.
class MemorySite final : public RepositorySite {
public:
    explicit MemorySite(bool wrapped) : wrapped_(wrapped) {}

    std::unique_ptr<BackupRepositoryBackend> backend() override {
        auto memory = std::make_unique<MemoryRepositoryBackend>(vault_);
        if (!wrapped_) return memory;
        return std::make_unique<FaultInjectingRepositoryBackend>(std::move(memory));
    }
    void plant(const std::string& relative, const std::string& content) override { vault_->put(relative, toBytes(content)); }
    std::optional<std::string> fetch(const std::string& relative) override {
        auto bytes = vault_->item(relative);
        if (!bytes) return std::nullopt;
        return toString(*bytes);
    }
    std::vector<std::string> names(const std::string& relativeFolder) override { return vault_->names(relativeFolder); }

private:
    bool wrapped_;
    std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
};

// The store is reached through providers alone, and each operation asks the factory for a new one,
// so no connection state carries over from one step of a test to the next.
class RemoteSite final : public RepositorySite {
public:
    using Factory = std::function<std::unique_ptr<BeamStorageProvider>(bool reachable)>;
    RemoteSite(Factory factory, std::string basePath) : factory_(std::move(factory)), base_(std::move(basePath)) {}

    std::unique_ptr<BackupRepositoryBackend> backend() override {
        return std::make_unique<RemoteRepositoryBackend>(factory_(true), base_);
    }
    std::unique_ptr<BeamStorageProvider> provider() override { return factory_(true); }
    std::unique_ptr<BeamStorageProvider> unreachableProvider() override { return factory_(false); }
    std::string basePath() const override { return base_; }

    void plant(const std::string& relative, const std::string& content) override {
        const auto p = factory_(true);
        std::string folder = base_;
        // A folder that cannot be created, for instance because it is already there, does not stop
        // the planting. The upload below decides, since its errors are not swallowed.
        ignoreErrors([&] { p->createDirectory(folder); });
        const auto slash = relative.rfind('/');
        if (slash != std::string::npos) {
            std::string path = relative.substr(0, slash);
            std::size_t start = 0;
            // Creates parents before children by taking ever longer prefixes. For chunks/00/x.vbc
            // the path is "chunks/00": the first round makes "chunks", the second finds no further
            // slash, makes "chunks/00" and leaves the loop.
            while (start <= path.size()) {
                const auto next = path.find('/', start);
                const std::string part = path.substr(0, next == std::string::npos ? path.size() : next);
                ignoreErrors([&] { p->createDirectory(join(part)); });
                if (next == std::string::npos) break;
                start = next + 1;
            }
        }
        // The provider uploads from a file, so the content goes through a local one. Its random
        // name keeps it apart from other transfers in the same scratch folder.
        const fs::path local = scratch_.path() / Uuid::random().string();
        writeTextFile(local, content);
        p->uploadFile(local, join(relative));
        fs::remove(local);
        // What the next step of a test reads must be what was planted, also on a store that
        // shows a write a moment after acknowledging it.
        for (int reads = 0; fetch(relative) != content; ++reads) {
            // The limit counts reads, not time: the 1001st read that does not match gives up. An
            // error thrown by the download inside fetch is not retried and leaves plant at once.
            if (reads == 1000) throw std::runtime_error("the store never showed " + relative);
        }
    }

    // Looks the name up in its folder's listing before downloading, so an absent item gives
    // nullopt while a failed download of a listed one throws. "chunks/00/x.vbc" splits into
    // "chunks/00" and "x.vbc"; "lock.json" has no slash, so the base folder itself is listed.
    std::optional<std::string> fetch(const std::string& relative) override {
        const auto slash = relative.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        const auto present = names(folder);
        if (std::find(present.begin(), present.end(), name) == present.end()) return std::nullopt;
        const fs::path local = scratch_.path() / Uuid::random().string();
        factory_(true)->downloadFile(join(relative), local);
        std::string text = readTextFile(local);
        fs::remove(local);
        return text;
    }

    std::vector<std::string> names(const std::string& relativeFolder) override {
        std::vector<std::string> out;
        // A listing that throws gives an empty list, which is how a missing folder is reported.
        // The result is not partial in that case, because names are added only after the whole
        // listing has returned.
        try {
            for (const auto& e : factory_(true)->listDirectory(join(relativeFolder))) out.push_back(e.name);
        } catch (...) {
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    template <class F>
    static void ignoreErrors(F&& f) {
        try {
            f();
        } catch (...) {
        }
    }
    // The empty name stands for the vault's root and must not add a slash: "" gives the base path
    // itself and "chunks" gives the base path followed by "/chunks".
    std::string join(const std::string& relative) const { return relative.empty() ? base_ : base_ + "/" + relative; }

    Factory factory_;
    std::string base_;
    TempDir scratch_{"vael-repo-scratch"};
};

// All or nothing: one variable without a value empties the whole result, so a caller needs just
// one empty() test and can then rely on each name it asked for being in the map.
std::map<std::string, std::string> serviceVariables(const std::vector<const char*>& names) {
    std::map<std::string, std::string> out;
    for (const char* name : names) {
        auto value = serviceVariable(name);
        if (!value) return {};
        out[name] = *value;
    }
    return out;
}

std::unique_ptr<RepositorySite> sftpSite(RepositorySiteKind kind) {
    const SftpService service = sftpService(kind);
    const std::string port = service.portVariable, user = service.prefix + "_USER", key = service.prefix + "_KEY",
                      knownHosts = service.prefix + "_KNOWN_HOSTS", root = service.prefix + "_ROOT";
    // The c_str pointers are valid because the named strings above outlive this call, and the
    // returned map keeps its own copies of the names.
    auto vars = serviceVariables({port.c_str(), user.c_str(), key.c_str(), knownHosts.c_str(), root.c_str()});
    if (vars.empty()) return nullptr;
    // The login must be an account known to this machine, because planted files are handed over by
    // its numeric ids. The record lies in storage a later getpwnam call may overwrite, so the ids
    // are copied out before this function ends.
    const passwd* account = ::getpwnam(vars[user].c_str());
    if (!account) return nullptr;
    // One path serves both as the local folder and as the remote base path, so the server has to
    // show its files under the same absolute names as this machine. The random part keeps the
    // vaults of different sites apart.
    const fs::path vault = fs::path(vars[root]) / ("vault-" + Uuid::random().string());
    const std::string base = vault.string();
    std::optional<std::pair<uid_t, gid_t>> owner;
    // When the tests already run as the server's login, planted files have the right owner and no
    // chown is needed, so owner stays empty.
    if (::geteuid() != account->pw_uid) owner = std::pair(account->pw_uid, account->pw_gid);
    // Captures by value because the site calls this long after the function has returned. The
    // captured map is const inside the lambda, which is why it is read with at().
    auto factory = [vars, port, user, key, knownHosts](bool reachable) -> std::unique_ptr<BeamStorageProvider> {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "Test server";
        p.kind = ConnectionProtocolKind::sftp;
        p.host = "127.0.0.1";
        p.port = reachable ? std::stoll(vars.at(port)) : 1;
        p.username = vars.at(user);
        p.sftpAuthMethod = SFTPAuthMethod::sshKey;
        p.privateKeyPath = vars.at(key);
        // With -F /dev/null ssh reads neither the user's nor the system's configuration, so
        // settings of the machine cannot change a test. Host keys are looked up in the test's own
        // known hosts file.
        return std::make_unique<SFTPStorageProvider>(
            p, std::nullopt, std::vector<std::string>{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars.at(knownHosts)});
    };
    return std::make_unique<FolderSite>(vault, owner, factory, base);
}

std::unique_ptr<RepositorySite> s3Site() {
    auto vars = serviceVariables({"VAEL_TEST_S3_ENDPOINT", "VAEL_TEST_S3_ACCESS_KEY", "VAEL_TEST_S3_SECRET_KEY",
                                  "VAEL_TEST_S3_BUCKET"});
    if (vars.empty()) return nullptr;
    auto factory = [vars](bool reachable) -> std::unique_ptr<BeamStorageProvider> {
        ConnectionProfile p;
        p.id = Uuid::random();
        p.name = "Bucket";
        p.kind = ConnectionProtocolKind::s3Compatible;
        p.endpointURL = reachable ? vars.at("VAEL_TEST_S3_ENDPOINT") : "http://127.0.0.1:1";
        p.bucket = vars.at("VAEL_TEST_S3_BUCKET");
        p.accessKeyID = vars.at("VAEL_TEST_S3_ACCESS_KEY");
        p.region = "us-east-1";
        // Path-style addressing puts the bucket in the URL's path instead of its host name, so a
        // test endpoint on a plain address needs no DNS name for each bucket.
        p.usePathStyleAddressing = true;
        return std::make_unique<S3R2StorageProvider>(p, vars.at("VAEL_TEST_S3_SECRET_KEY"));
    };
    // The bucket is shared between sites; the random prefix gives each site a vault of its own in
    // it.
    return std::make_unique<RemoteSite>(factory, "vaults/" + Uuid::random().string());
}

}  // namespace

// The local and memory kinds need no service and so do not give null. The others do when a
// variable has no value or, for SFTP, when the login is not an account of this machine.
std::unique_ptr<RepositorySite> makeRepositorySite(RepositorySiteKind kind) {
    switch (kind) {
    case RepositorySiteKind::local: return std::make_unique<FolderSite>();
    case RepositorySiteKind::sftp:
    case RepositorySiteKind::proftpd:
    case RepositorySiteKind::proftpdOneChannel: return sftpSite(kind);
    case RepositorySiteKind::s3: return s3Site();
    case RepositorySiteKind::memory: return std::make_unique<MemorySite>(false);
    case RepositorySiteKind::faultInjecting: return std::make_unique<MemorySite>(true);
    }
    return nullptr;
}

}  // namespace vael::test

#pragma once
// Plans whose vault is on the test services' SFTP server or S3 bucket, shared with the
// `vaelbackup` program beside the studio: the configuration folder and the real secret store.

#include "StudioFixture.hpp"

#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/PrivateServer.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vael::test {

enum class StudioVaultKind { local, sftp, s3 };

inline std::string studioVaultKindName(StudioVaultKind kind) {
    switch (kind) {
        case StudioVaultKind::local: return "Local";
        case StudioVaultKind::sftp: return "SFTP";
        case StudioVaultKind::s3: return "S3";
    }
    return "?";
}

// The command-line program finds its configuration where the fixture's store keeps it.
inline void shareConfigurationWithCommandLine(StudioFixture& f) {
    std::filesystem::create_directories(f.home.dataHome());
    std::filesystem::create_directories(f.configFolder());
    std::filesystem::create_symlink(f.configFolder(), f.home.dataHome() / "VaelBackup");
}

inline VaelProcessResult commandLine(const std::vector<std::string>& arguments, std::stop_token stop = {}) {
    return VaelProcessRunner::run(VAEL_CLI_PROGRAM, arguments, std::nullopt, std::nullopt, false, nullptr, nullptr,
                                  stop);
}

inline void writeIncompressible(const std::filesystem::path& path, std::size_t bytes, unsigned seed = 42) {
    std::mt19937_64 random(seed);
    std::string data(bytes, '\0');
    for (char& c : data) c = static_cast<char>(random());
    writeTextFile(path, data);
}

// A vault place of `kind` for a plan: the destination, its secret, and whether the vault holds a
// lock record, seen on the server's own disk. The variables are those the services scripts
// export, of the shared servers or of a server of the test's own.
struct StudioVaultPlace {
    BackupDestinationConfig destination;
    std::optional<std::string> secret;
    std::function<bool()> holdsLock;
};

// None when the server's variables are not there.
inline std::optional<StudioVaultPlace> studioVaultPlace(StudioVaultKind kind, const StudioFixture& f,
                                                        const std::function<std::string(const char*)>& variable) {
    StudioVaultPlace place;
    BackupDestinationConfig& d = place.destination;
    const std::string vaultName = "studio-vault-" + Uuid::random().string();
    switch (kind) {
        case StudioVaultKind::local: {
            const std::filesystem::path folder = f.dir / vaultName;
            d.kind = BackupDestinationKind::localFolder;
            d.localPath = folder.string();
            place.holdsLock = [folder] { return std::filesystem::exists(folder / "lock.json"); };
            return place;
        }
        case StudioVaultKind::sftp: {
            const std::string root = variable("VAEL_TEST_SSHD_ROOT");
            if (root.empty()) return std::nullopt;
            d.kind = BackupDestinationKind::sftp;
            d.remoteHost = "127.0.0.1";
            d.remotePort = std::stoll(variable("VAEL_TEST_SSHD_PORT"));
            d.remoteUsername = variable("VAEL_TEST_SSHD_USER");
            d.remotePrivateKeyPath = variable("VAEL_TEST_SSHD_KEY");
            d.remotePath = root + "/" + vaultName;
            const std::filesystem::path lock = std::filesystem::path(d.remotePath) / "lock.json";
            place.holdsLock = [lock] { return std::filesystem::exists(lock); };
            return place;
        }
        case StudioVaultKind::s3: {
            const std::string endpoint = variable("VAEL_TEST_S3_ENDPOINT");
            if (endpoint.empty()) return std::nullopt;
            d.kind = BackupDestinationKind::s3Compatible;
            d.endpointURL = endpoint;
            d.bucket = variable("VAEL_TEST_S3_BUCKET");
            d.accessKeyID = variable("VAEL_TEST_S3_ACCESS_KEY");
            d.region = "us-east-1";
            d.usePathStyleAddressing = true;
            d.remotePath = "/" + vaultName;
            place.secret = variable("VAEL_TEST_S3_SECRET_KEY");
            // The test server keeps each object as a file named after its key.
            const std::filesystem::path lock = std::filesystem::path(variable("VAEL_TEST_S3_DATA_DIR")) / d.bucket /
                                               vaultName / "lock.json._S3rver_object";
            place.holdsLock = [lock] { return std::filesystem::exists(lock); };
            return place;
        }
    }
    return std::nullopt;
}

// Runs the studio's queue until `until` holds, looking at it every few milliseconds of real
// time: for what happens outside the studio (a file a server writes), which posts nothing.
inline bool waitFor(StudioFixture& f, const std::function<bool()>& until,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        f.executor->runPending();
        if (until()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The variables of the servers every test shares.
inline std::string sharedServiceVariable(const char* name) { return serviceVariable(name).value_or(""); }

// A plan named `name` with its vault at `place`, in the real secret store and the configuration
// the command line shares, changed by `edit`; the studio is started over it. None when the secret
// store is not running.
inline std::optional<BackupPlan> sharePlanWithCommandLine(StudioFixture& f, const std::string& name,
                                                          const StudioVaultPlace& place,
                                                          const std::function<void(BackupPlan&)>& edit = {}) {
    if (!serviceVariable("VAEL_TEST_KEYRING")) return std::nullopt;
    VaelKeychainStore::setBackendForTesting(nullptr);
    shareConfigurationWithCommandLine(f);
    f.store = f.makeStore(nullptr);
    BackupPlan plan = f.makePlan(name);
    plan.destination = place.destination;
    if (edit) edit(plan);
    if (place.secret) f.store->saveRemoteSecret(*place.secret, plan.id);
    f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
    f.start();
    return plan;
}

// `vaelbackup run <plan>` on a thread of its own; `result` is set when it has ended (exit code -1
// when it could not be started). Ending the thread stops the run.
inline std::jthread runInCommandLine(const std::string& plan, std::optional<VaelProcessResult>& result) {
    return std::jthread([plan, &result](std::stop_token stop) {
        try {
            result = commandLine({"run", plan}, stop);
        } catch (const VaelProcessError&) {
            result = VaelProcessResult{-1, {}, {}};
        }
    });
}

}  // namespace vael::test

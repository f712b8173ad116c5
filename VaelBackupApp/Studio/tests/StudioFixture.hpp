#pragma once
// A view model on a manual clock and a hand-driven main queue, over a real configuration folder
// with an in-memory secret store and real local vaults. Vault opening can be held at a gate, so a
// test decides what happens while a run or a load is under way.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Engine/MountedVolumesRepositoryOpener.hpp"
#include "VaelKit/Concurrency/VaelMainExecutor.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelKit/Time/Clock.hpp"

#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vael::test {

// Holds every vault opening while closed; counts the openings that arrived.
class OpenGate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Only plans of this name wait, when set.
    std::optional<std::string> onlyPlan;
    // Only the opening with this number (counted from 1 among those above) waits, when set.
    std::optional<int> onlyArrival;

    void pass(const std::string& planName) {
        if (onlyPlan && *onlyPlan != planName) return;
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        if (onlyArrival && arrivals_ != *onlyArrival) return;
        changed_.wait(lock, [&] { return open_; });
    }
    int arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // Waits (real time) until `count` openings have arrived in all.
    bool waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrivals_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrivals_ = 0;
};

class GatedOpener final : public RepositoryOpener {
public:
    GatedOpener(std::shared_ptr<const RepositoryOpener> inner, std::shared_ptr<OpenGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    std::unique_ptr<BackupRepositoryBackend> open(const BackupPlan& plan,
                                                  const std::optional<std::string>& secret) const override {
        gate_->pass(plan.name);
        return inner_->open(plan, secret);
    }

private:
    std::shared_ptr<const RepositoryOpener> inner_;
    std::shared_ptr<OpenGate> gate_;
};

// Answers alerts and prompts from queues; an empty queue closes or cancels. `duringAlert` and
// `duringPrompt` run inside the alert or the prompt, as a timer would inside a modal loop; an
// alert dismissed meanwhile closes without an answer.
class ScriptedDialogs final : public StudioDialogs {
public:
    std::optional<std::size_t> runAlert(const StudioAlert& alert) override {
        alerts.push_back(alert);
        openAlert = alert;
        if (duringAlert) duringAlert();
        const bool dismissed = !openAlert;
        openAlert.reset();
        if (dismissed) return std::nullopt;
        if (alertAnswers.empty()) return std::nullopt;
        const auto answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    void dismissAlert(const StudioAlert& alert) override {
        if (openAlert != alert) return;
        openAlert.reset();
        ++dismissals;
    }
    std::optional<std::string> promptSecret(const StudioSecretPrompt& prompt) override {
        prompts.push_back(prompt);
        if (duringPrompt) duringPrompt();
        if (promptAnswers.empty()) return std::nullopt;
        const auto answer = promptAnswers.front();
        promptAnswers.pop_front();
        return answer;
    }

    std::optional<std::string> choosePath(const StudioFilePanel& panel) override {
        panels.push_back(panel);
        if (pathAnswers.empty()) return std::nullopt;
        const auto answer = pathAnswers.front();
        pathAnswers.pop_front();
        return answer;
    }

    std::vector<StudioAlert> alerts;
    std::vector<StudioSecretPrompt> prompts;
    std::vector<StudioFilePanel> panels;
    std::deque<std::optional<std::string>> pathAnswers;
    std::deque<std::optional<std::size_t>> alertAnswers;
    std::deque<std::optional<std::string>> promptAnswers;
    std::function<void()> duringPrompt;
    std::function<void()> duringAlert;
    // The alert open now, until dismissed; and how many were.
    std::optional<StudioAlert> openAlert;
    int dismissals = 0;
};

// A secret store that refuses every write.
class RefusingSecrets final : public SecretBackend {
public:
    void save(std::string_view, std::string_view, std::string_view) override {
        throw std::runtime_error("the secret store is locked");
    }
    std::optional<std::string> load(std::string_view, std::string_view) override { return std::nullopt; }
    void remove(std::string_view, std::string_view) override {}
    bool exists(std::string_view, std::string_view) override { return false; }
};

struct StudioFixture {
    TestHome home;
    TempDir dir{"vael-studio"};
    ManualClock clock;
    std::shared_ptr<VaelQueueExecutor> executor = std::make_shared<VaelQueueExecutor>(clock);
    std::shared_ptr<SecretBackend> secrets = VaelKeychainStore::makeInMemoryBackend();
    std::shared_ptr<BackupConfigStore> store;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<OpenGate> gate = std::make_shared<OpenGate>();
    // The view model's log, in the fixture's folder.
    std::shared_ptr<VaelAppLogger> logger =
        std::make_shared<VaelAppLogger>("VaelBackupStudioTests", dir / "logs", 1 << 22, 1, nullptr);
    std::vector<StudioNotification> notifications;
    // Whether the studio window counts as shown.
    bool windowShown = true;
    // The files handed to the desktop to open.
    std::vector<std::string> openedFiles;
    // What went to the trash: where it was, and where it is now; or the trash refuses everything.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> trashed;
    bool trashRefuses = false;
    std::vector<std::optional<std::string>> tiles;
    std::vector<PhysicalDiskInfo> disks;
    bool onBattery = false;
    // The whole disks ejected, in order.
    std::mutex ejectedMutex;
    std::vector<std::string> ejected;
    // The local snapshots listed, and the name the next one gets (none: it fails).
    std::vector<std::string> localSnapshots;
    std::optional<std::string> createdLocalSnapshot;
    // The folders each request for local snapshots named, in order.
    std::mutex snapshotFoldersMutex;
    std::vector<std::vector<std::string>> snapshotFolders;
    // Whether "/" can take one; it can unless a test says otherwise.
    APFSSnapshotHelper::LocalSnapshotSupport localSnapshotSupport;
    std::unique_ptr<BackupStudioViewModel> vm;
    // Every toast shown, in order, with whether it was an error.
    std::vector<std::pair<std::string, bool>> toasts;
    StudioObservation toastWatch;

    std::filesystem::path configFolder() const { return dir / "config"; }

    std::shared_ptr<BackupConfigStore> makeStore(std::shared_ptr<SecretBackend> backend) const {
        auto made = std::make_shared<BackupConfigStore>(configFolder(), BackupConfigStoreDependencies{.secrets = std::move(backend)});
        // Whether a run here gets going must not depend on how full the machine's disk happens to be:
        // a fresh configuration has no free-space floor. A test of the floor sets one itself.
        if (!std::filesystem::exists(made->settingsFileURL()))
            made->updateSettings([](BackupAppSettings& s) { s.minimumFreeSpaceGB = 0; });
        return made;
    }

    BackupStudioServices services() {
        if (!store) store = makeStore(secrets);
        BackupStudioServices s;
        s.store = store;
        s.mainExecutor = executor;
        s.logger = logger;
        s.clock = &clock;
        s.workerCount = 2;
        s.openerFor = [gate = gate](std::vector<DiskVolumeInfo> volumes) {
            return std::make_shared<const GatedOpener>(
                std::make_shared<const MountedVolumesRepositoryOpener>(std::move(volumes)), gate);
        };
        s.scanAllDisks = [this] { return disks; };
        s.readSmartReports = [] { return std::vector<NVMeSmartReport>{}; };
        s.listLocalSnapshots = [this](const std::vector<std::string>&) { return localSnapshots; };
        s.createLocalSnapshot = [this](const std::vector<std::string>& folders) {
            {
                std::lock_guard lock(snapshotFoldersMutex);
                snapshotFolders.push_back(folders);
            }
            APFSSnapshotHelper::LocalSnapshotOutcome outcome;
            outcome.name = createdLocalSnapshot;
            if (createdLocalSnapshot) outcome.snapshots.push_back("/srv/.vaelbackup-snapshots/" + *createdLocalSnapshot);
            if (!createdLocalSnapshot)
                outcome.warnings.push_back("No local btrfs snapshot of /: ERROR: cannot snapshot '/': Operation not "
                                           "permitted.");
            return outcome;
        };
        s.localSnapshotSupport = [this](const std::vector<std::string>&) { return localSnapshotSupport; };
        s.hasFullDiskAccess = [] { return true; };
        s.ejectDisk = [this](const std::string& wholeDiskID) {
            std::lock_guard lock(ejectedMutex);
            ejected.push_back(wholeDiskID);
        };
        s.evaluateConditions = [](const BackupPlan&) { return PreFlightConditionResult{}; };
        s.isRunningOnBatteryPower = [this] { return onBattery; };
        s.setLaunchAtLogin = [](bool) {};
        s.computerName = [] { return std::string("Test Machine"); };
        s.postNotification = [this](const StudioNotification& notification) { notifications.push_back(notification); };
        s.isWindowShown = [this] { return windowShown; };
        s.openFile = [this](const std::string& file) { openedFiles.push_back(file); };
        s.moveToTrash = [this](const std::filesystem::path& item) {
            if (trashRefuses) throw std::filesystem::filesystem_error("cannot move to the Trash", item,
                                                                      std::make_error_code(std::errc::not_supported));
            const std::filesystem::path bin = dir / "trash" / std::to_string(trashed.size());
            std::filesystem::create_directories(bin);
            std::filesystem::rename(item, bin / item.filename());
            trashed.emplace_back(item, bin / item.filename());
        };
        s.publishSuiteTile = [this](const std::optional<std::string>& text) { tiles.push_back(text); };
        s.dialogs = dialogs;
        return s;
    }

    // Applied to the services when the view model is made.
    std::function<void(BackupStudioServices&)> adjustServices;

    void start() {
        BackupStudioServices s = services();
        if (adjustServices) adjustServices(s);
        vm = std::make_unique<BackupStudioViewModel>(std::move(s));
        vm->setLanguage(VaelLanguage::en);
        toastWatch = vm->observe([this] {
            const auto& message = vm->toastMessage();
            if (message && (toasts.empty() || toasts.back().first != *message))
                toasts.emplace_back(*message, vm->toastIsError());
        });
    }
    // Whether a log line of this level and category contains `part`.
    bool logged(VaelLogLevel level, const std::string& category, const std::string& part) const {
        for (const VaelLogEntry& entry : logger->recentEntries(1000, VaelLogLevel::debug))
            if (entry.level == level && entry.category == category && entry.message.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool sawToast(const std::string& part, bool isError) const {
        for (const auto& [message, error] : toasts)
            if (error == isError && message.find(part) != std::string::npos) return true;
        return false;
    }

    // Runs the main queue until `until` holds.
    bool drain(const std::function<bool()>& until) { return executor->runUntil(until, std::chrono::seconds(60)); }
    // Runs the main queue until `call` has called its completion.
    template <class Call>
    bool drainCall(Call call) {
        auto done = std::make_shared<bool>(false);
        call([done] { *done = true; });
        return drain([done] { return *done; });
    }
    // Until no operation is running and the main queue has nothing due.
    bool drainUntilIdle() {
        const bool idle = drain([&] { return !vm->liveProgress().isActive(); });
        executor->runPending();
        return idle;
    }

    // A plan backing up a small folder of its own into a local vault; its passphrase stored
    // unless `storePassphrase` is false.
    BackupPlan makePlan(const std::string& name, bool storePassphrase = true) {
        BackupPlan plan;
        plan.id = Uuid::random();
        plan.name = name;
        const std::filesystem::path source = dir / ("source-" + name);
        std::filesystem::create_directories(source / "docs");
        for (int i = 0; i < 20; ++i)
            writeTextFile(source / "docs" / ("note-" + std::to_string(i) + ".txt"), std::string(1000 + i, 'a' + i % 26));
        plan.sourcePaths = {source.string()};
        plan.destination.kind = BackupDestinationKind::localFolder;
        plan.destination.localPath = (dir / ("vault-" + name)).string();
        plan.createdAt = clock.now();
        if (!store) store = makeStore(secrets);
        if (storePassphrase) store->saveVaultPassphrase("correct horse battery", plan.id);
        return plan;
    }

    BackupPlan addPlan(const std::string& name, bool storePassphrase = true) {
        BackupPlan plan = makePlan(name, storePassphrase);
        store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(plan); });
        return plan;
    }

    const BackupPlan* storedPlan(const Uuid& id) const {
        static thread_local std::vector<BackupPlan> plans;
        plans = store->loadPlans();
        for (const BackupPlan& plan : plans)
            if (plan.id == id) return &plan;
        return nullptr;
    }
};

}  // namespace vael::test

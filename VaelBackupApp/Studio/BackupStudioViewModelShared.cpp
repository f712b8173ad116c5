// The studio beside the other programs that share its files: the command-line program rewrites
// the plans and the history, holds a vault's lock for its runs and marks each run in the
// configuration folder, and an editor may repair a damaged plans file. What the studio shows of a
// plan follows them without a restart. A run elsewhere is seen by the lock of a vault in a local
// folder, which the studio watches, and by the run's mark for every other vault (a server, a
// bucket, a drive), whose lock the studio does not go and read.

#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"

#include "Platform/Folders.hpp"
#include "VaelBackupApp/Studio/PlanImportReview.hpp"
#include "VaelBackupApp/Studio/StudioFileWatch.hpp"
#include "VaelBackupApp/Studio/StudioStateParts.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelBackupCore/Operations/PlanRunner.hpp"
#include "VaelBackupCore/Repository/RepositoryLayout.hpp"
#include "VaelBackupCore/Repository/RepositoryLockRecord.hpp"
#include "VaelKit/Localization/VaelError.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vael {

namespace fs = std::filesystem;

namespace {

// The folder of a vault on this computer that the studio can watch without asking a drive or a
// server: a local folder destination's.
std::optional<fs::path> localVaultFolder(const BackupPlan& plan) {
    // A local folder plan with an empty path is treated like a vault that is not local:
    // watchSharedFolders adds nothing for it, and refreshVaultsHeldElsewhere looks for its run
    // marks instead of a lock file.
    if (plan.destination.kind != BackupDestinationKind::localFolder || plan.destination.localPath.empty())
        return std::nullopt;
    // The expanded path goes both to the watch and to the comparison with a changed file's parent
    // folder in noticeChangedFiles. Both take it from here, so that the two spellings agree.
    return platform::expandTilde(plan.destination.localPath);
}

bool needsRemoteSecret(const BackupDestinationConfig& destination) {
    // An SFTP login without a password goes by the user's keys or agent: nothing is missing.
    return isRemote(destination.kind) && destination.kind != BackupDestinationKind::sftp;
}

// The live process of this machine, other than this one, whose lock record the vault holds.
std::optional<VaultHeldElsewhere> holderOf(const fs::path& vaultFolder, Date now) {
    // The lock is read as a plain file and never taken. When no lock file can be opened, the
    // answer is that nobody holds the vault.
    std::ifstream in(vaultFolder / std::string(RepositoryLayout::lockName), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        const RepositoryLockRecord record = RepositoryLockRecord::decode(text);
        const std::string host = RepositoryLock::currentHostName();
        // A record that is no longer honoured at `now` counts as no holder, so the time passed in
        // decides whether a leftover lock still shows in the plan's row.
        if (!RepositoryLock::isHonoured(record, now, host)) return std::nullopt;
        // Both host and process number must match for the lock to be this studio's own. PID 4120
        // on another host is a different process from PID 4120 here and is still reported.
        if (record.host == host && record.pid == ::getpid()) return std::nullopt;
        // A process number can be looked up only on its own machine. For another host the program
        // name stays empty, and planCircumstanceLine then shows the PID alone.
        return VaultHeldElsewhere{record.pid, record.host,
                                  record.host == host ? RepositoryLock::processName(record.pid) : std::string()};
    } catch (const std::exception&) {
        // A record being written, or one no program of ours wrote: nobody known holds the vault.
        return std::nullopt;
    }
}

// The id of the newest record of the plan in `history` (newest first).
std::optional<Uuid> newestRecordOf(const std::vector<BackupRunHistoryRecord>& history, const Uuid& planID) {
    // The search stops at the first match, so the answer is the newest record only while the
    // history is ordered newest first. With records B2, A3, A1, plan A gives A3.
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const BackupRunHistoryRecord& record) { return record.planID == planID; });
    return found == history.end() ? std::nullopt : std::optional<Uuid>(found->id);
}

// The live process of this machine, other than this one, that marks a run of the plan.
std::optional<VaultHeldElsewhere> runnerOf(const BackupConfigStore& store, const Uuid& planID) {
    // Used for plans without a local vault folder: it asks for the marks in the store's runs
    // folder, so no server or drive is contacted.
    const std::vector<RepositoryLockRecord> runs = PlanRunner::runsElsewhere(store, planID);
    if (runs.empty()) return std::nullopt;
    // A plan has room for one holder in its circumstances, so when several runs are marked the
    // first one stands for them all.
    const RepositoryLockRecord& run = runs.front();
    return VaultHeldElsewhere{run.pid, run.host, RepositoryLock::processName(run.pid)};
}

}  // namespace

// Code that has altered the published state ends here. Observers are told on each call, while the
// costlier follow-up work is done only when the plan list differs from the one last followed.
void BackupStudioViewModel::changed() {
    if (plans_ != plansFollowed_) {
        // Recorded before followPlans runs, so a call of changed() from within it would find the
        // lists equal and not start the work again.
        plansFollowed_ = plans_;
        followPlans();
    }
    notifyObservers();
}

// Looks up without inserting, unlike the refresh methods, which create entries with operator[]. An
// unknown plan gets one shared empty object, so the reference returned is valid in either case.
const PlanCircumstances& BackupStudioViewModel::planCircumstances(const Uuid& planID) const {
    static const PlanCircumstances none;
    const auto found = circumstances_.find(planID);
    return found == circumstances_.end() ? none : found->second;
}

std::optional<KnownVaultDamage> BackupStudioViewModel::knownDamage(const Uuid& planID) const {
    // The ledger may hold a record that names no damage. It is turned into an empty optional here,
    // so callers need to test just one thing.
    std::optional<KnownVaultDamage> found = VaultDamageLedger::recordOf(vaultDamage_, planID);
    if (found && found->isEmpty()) found.reset();
    return found;
}

// Picks one line from several possible circumstances. The order of the tests is the order of
// importance: a run elsewhere, then damage, then missing secrets, then an unexpected location. A
// damaged vault that another process is using shows the running line first, and the damage line
// once heldElsewhere is cleared.
std::optional<PlanLastRunLine> BackupStudioViewModel::planCircumstanceLine(const Uuid& planID) const {
    const PlanCircumstances& known = planCircumstances(planID);
    const auto warning = [](std::string line) { return PlanLastRunLine{std::move(line), VaelGlassTokens::warning}; };
    if (const auto& held = known.heldElsewhere) {
        const std::string who = held->program.empty() ? fmt::format("PID {}", held->pid)
                                                      : fmt::format("{}, PID {}", held->program, held->pid);
        return warning(text("Running in another process (" + who + ")", "Başka bir işlemde çalışıyor (" + who + ")"));
    }
    if (const auto damage = knownDamage(planID)) {
        // The chunks are counted in the score's tip; the row names what the user has lost.
        const std::size_t files = damage->damagedFiles.size();
        // triedByRun chooses the promise made to the user: before a run has tried, the next one
        // may still mend files; afterwards the sources are said to lack them.
        const std::string en = damage->triedByRun
                                   ? fmt::format("Vault damaged ({}) — the sources no longer hold them",
                                                 vaelCount(std::int64_t(files), studio::files, VaelLanguage::en))
                                   : fmt::format("Vault damaged ({}) — the next run mends what the sources hold",
                                                 vaelCount(std::int64_t(files), studio::files, VaelLanguage::en));
        // Turkish keeps the noun singular after a number, so the count goes straight into the
        // sentence: 3 files give "3 dosya". The English text needs vaelCount to choose between
        // singular and plural.
        const std::string tr = damage->triedByRun
                                   ? fmt::format("Kasa hasarlı ({} dosya) — kaynaklarda artık yoklar", files)
                                   : fmt::format("Kasa hasarlı ({} dosya) — sonraki çalıştırma kaynaklarda olanları "
                                                 "onarır",
                                                 files);
        // Damage is the one circumstance shown in the danger colour; the others go through
        // `warning`.
        return PlanLastRunLine{text(en, tr), VaelGlassTokens::danger};
    }
    if (!known.missingSecrets.empty()) {
        // The names appear in the order in which refreshMissingSecrets added them: passphrase,
        // main key, then the key of the 3-2-1 copy.
        std::vector<std::string> names;
        for (const PlanMissingSecret secret : known.missingSecrets) {
            switch (secret) {
            case PlanMissingSecret::vaultPassphrase: names.push_back(text("passphrase", "parola")); break;
            case PlanMissingSecret::remoteSecret: names.push_back(text("secret key", "gizli anahtar")); break;
            case PlanMissingSecret::secondaryRemoteSecret:
                names.push_back(text("3-2-1 copy's secret key", "3-2-1 kopyasının gizli anahtarı"));
                break;
            }
        }
        const std::string list = fmt::format("{}", fmt::join(names, ", "));
        // A user's run asks for the passphrase; nothing asks for a storage service's key.
        if (known.missingSecrets == std::vector{PlanMissingSecret::vaultPassphrase})
            return warning(text("Not in the secret store: " + list + " — asked on the first run",
                                "Gizli bilgi deposunda yok: " + list + " — ilk çalıştırmada sorulur"));
        // Reached as soon as a storage key is missing, even together with the passphrase: a list
        // of passphrase and secret key is not equal to the one-element list tested above, so the
        // user is sent to Edit for both.
        return warning(text("Not in the secret store: " + list + " — enter it with Edit",
                            "Gizli bilgi deposunda yok: " + list + " — Düzenle ile girin"));
    }
    if (const auto& note = known.locationNote)
        return warning(text("Vault found at " + note->usedPath + " (not " + note->configuredPath + ")",
                            "Kasa " + note->usedPath + " konumunda bulundu (" + note->configuredPath + " değil)"));
    return std::nullopt;
}

std::string BackupStudioViewModel::planNameAsShown(const BackupPlan& plan) const {
    // The qualifier is needed: inside this method the plain name finds the member itself, not the
    // free function that takes the list of plans.
    return vael::planNameAsShown(plan, plans_);
}

std::optional<std::string> BackupStudioViewModel::planLookAlikeNote(const BackupPlan& plan) const {
    const BackupPlan* other = lookAlikePlan(plan, plans_);
    if (!other) return std::nullopt;
    const std::string name = shownPlanName(other->name);
    return text("Looks like the name of the plan " + name + ": check which is which before you run or edit it",
                name + " planının adına benziyor: çalıştırmadan ya da düzenlemeden önce hangisinin hangisi olduğuna "
                       "bakın");
}

// Starts the sharing with other programs. Until it has run, watchSharedFolders and
// refreshVaultsHeldElsewhere return at once, so earlier calls of changed() do no file watching. A
// second call does nothing.
void BackupStudioViewModel::followOtherPrograms() {
    if (fileWatch_) return;
    // The watch hands over bare paths, and mainHop carries them to the view model. The callback
    // uses the `vm` it is given rather than capturing `this`, and noticeChangedFiles then works on
    // the studio's state from there.
    fileWatch_ = std::make_unique<StudioFileWatch>([hop = mainHop()](std::vector<std::string> paths) {
        hop([paths = std::move(paths)](BackupStudioViewModel& vm) { vm.noticeChangedFiles(paths); });
    });
    // The watch must start before the first read. A change made between the two is then either in
    // what is read or reported as an event; in the reverse order it could fall into the gap and go
    // unseen.
    watchSharedFolders();
    // What changed before the watch began.
    reloadFromStore();
    refreshVaultsHeldElsewhere();
}

// Brings up to date what is derived from the plan list: the watched folders, the holders of the
// vaults and the missing secrets. changed() calls it when that list differs, so adding, editing or
// removing a plan needs no separate call.
void BackupStudioViewModel::followPlans() {
    watchSharedFolders();
    refreshVaultsHeldElsewhere();
    refreshMissingSecrets();
}

void BackupStudioViewModel::watchSharedFolders() {
    if (!fileWatch_) return;
    // Watched from the start, so the first mark another program leaves is seen.
    std::error_code ec;
    // The error code overload keeps a folder that cannot be created from throwing. The error is
    // not reported, and the remaining folders are still passed to the watch.
    std::filesystem::create_directories(store().runsFolderURL(), ec);
    std::filesystem::create_directories(store().unseenRecoveryKeysFolderURL(), ec);
    // Folders are watched rather than single files, because a save that writes a temporary file
    // and renames it puts a new file under the old name.
    std::vector<std::string> folders{store().plansFileURL().parent_path().string(), store().runsFolderURL().string(),
                                     store().unseenRecoveryKeysFolderURL().string()};
    for (const BackupPlan& plan : plans_)
        if (const auto folder = localVaultFolder(plan)) folders.push_back(folder->string());
    // The complete list is built anew on each call, so the vault folder of a removed plan simply
    // no longer appears in it.
    fileWatch_->watch(std::move(folders));
}

// Sorts the changed paths into two kinds of work: rereading the store, and looking again at who
// holds the vaults. The loop only sets flags, so a batch with many paths starts each kind at most
// once.
void BackupStudioViewModel::noticeChangedFiles(const std::vector<std::string>& paths) {
    const fs::path plansFile = store().plansFileURL();
    const fs::path historyFile = store().historyFileURL();
    const fs::path damageFile = store().vaultDamageFileURL();
    bool storeChanged = false;
    bool lockChanged = false;
    const BackupPlan* selected = selectedPlan();
    const std::optional<fs::path> selectedFolder = selected ? localVaultFolder(*selected) : std::nullopt;
    // A run mark is named by plan id, process number and extension. For process 812 the ending is
    // ".812.json". The leading dot matters: without it, process 12 would take a mark ending in
    // "812.json" for its own.
    const std::string ownMark = fmt::format(".{}.json", ::getpid());
    for (const std::string& path : paths) {
        const fs::path changed(path);
        if (changed == plansFile || changed == historyFile || changed == damageFile) {
            storeChanged = true;
        } else if (changed.parent_path() == store().unseenRecoveryKeysFolderURL()) {
            // A key another program made, showed or wrote into a kit.
            storeChanged = true;
        } else if (changed.filename() == std::string(RepositoryLayout::lockName)) {
            // A lock in any plan's folder asks for a fresh look at all holders. The narrower test
            // that follows decides whether the selected plan's vault is concerned as well.
            lockChanged = true;
            // A lock taken or given back in the selected plan's vault: a run or a prune there.
            if (selectedFolder && changed.parent_path() == *selectedFolder) selectedVaultChangedElsewhere_ = true;
        } else if (changed.parent_path() == store().runsFolderURL()) {
            // The studio's own marks also lead to a refresh. They are excluded only from
            // selectedVaultChangedElsewhere_, which stands for work done by another process.
            lockChanged = true;
            const std::string name = changed.filename().string();
            if (selected && name.starts_with(selected->id.string() + ".") && !name.ends_with(ownMark))
                selectedVaultChangedElsewhere_ = true;
        }
    }
    // Must come after the loop: the result of this refresh also acts on
    // selectedVaultChangedElsewhere_, which the loop may just have set.
    if (lockChanged) refreshVaultsHeldElsewhere();
    // A write comes as several events (the temporary file, the rename): one read after them.
    if (storeChanged && !reloadPosted_) {
        // While this flag is set, further store events add no second read; the one already posted
        // will see their changes too.
        reloadPosted_ = true;
        post([this] {
            // Cleared before the read, not after it, so that an event noticed from now on can post
            // another read and is not lost.
            reloadPosted_ = false;
            reloadFromStore();
        });
    }
}

// Takes over what the store now holds and publishes it with one changed() at the end. The plans
// are read first, because the selected plan, the watched folders and the holders below are all
// worked out from plans_.
void BackupStudioViewModel::reloadFromStore() {
    readPlansFile();
    std::vector<BackupRunHistoryRecord> history = store().loadHistory();
    if (history != history_) {
        if (const BackupPlan* selected = selectedPlan()) {
            // Only the newest record of the selected plan is compared. If it was A3 and is now A4,
            // another program has run the plan; a new record of plan B leaves the flag alone. A
            // plan whose records have all gone does not set it either.
            const auto newest = newestRecordOf(history, selected->id);
            if (newest && newest != newestRecordOf(history_, selected->id)) selectedVaultChangedElsewhere_ = true;
        }
        // Replaced only after the comparison, which still needs the old list.
        history_ = std::move(history);
    }
    // A vault made meanwhile by another program is watched from now on.
    watchSharedFolders();
    refreshVaultsHeldElsewhere();
    vaultDamage_ = store().loadVaultDamage();
    unseenRecoveryKeyPlans_ = store().unseenRecoveryKeys();
    // A selected plan that another program removed must not stay selected. The first plan takes
    // its place, or none when the list is empty.
    if (selectedPlanID_ && std::none_of(plans_.begin(), plans_.end(),
                                        [&](const BackupPlan& plan) { return plan.id == *selectedPlanID_; }))
        selectedPlanID_ = plans_.empty() ? std::nullopt : std::optional<Uuid>(plans_.front().id);
    // Called last, so observers find plans, history, damage and selection in agreement. If plans_
    // differs from the list last followed, this also starts followPlans.
    changed();
}

// Either replaces plans_ with what the file holds or, when the file cannot be read, leaves plans_
// alone and fills damagedPlansFile_. That member being set is how the rest of the studio knows of
// the damage.
void BackupStudioViewModel::readPlansFile() {
    PlansFileReading reading = store().readPlansFile();
    if (!reading.problem) {
        // Logged only on the way back from damage, since an ordinary read finds damagedPlansFile_
        // empty.
        if (damagedPlansFile_) log(VaelLogLevel::info, "storage", "The plans file can be read again");
        damagedPlansFile_.reset();
        plans_ = std::move(reading.plans);
        return;
    }
    // The plans shown stay what they were; the file itself is kept as it is until a save.
    if (damagedPlansFile_ && damagedPlansFile_->problem == *reading.problem) return;
    // Reached only for a problem not yet recorded. A reread that meets the same problem has
    // returned above, so rereading a damaged file does not make a new copy and a new log entry
    // each time.
    DamagedPlansFile damaged{store().plansFileURL(), {}, *reading.problem, {}};
    try {
        // If the copy fails, the path stays empty and the work goes on. askAboutDamagedPlansFile
        // tests for that empty path and says that no copy could be written.
        damaged.copy = store().keepDamagedPlansCopy();
    } catch (const std::exception& error) {
        log(VaelLogLevel::error, "storage", localizedDescription(error, VaelLanguage::en));
    }
    damaged.readablePlans = store().readablePlansInDamagedFile();
    log(VaelLogLevel::error, "storage",
        fmt::format("The plans file could not be read ({}); {} readable in it, a copy is at {}", damaged.problem,
                    vaelCount(std::int64_t(damaged.readablePlans.size()), studio::plans, VaelLanguage::en),
                    damaged.copy.string()));
    // Stored last because it is moved from; the log entry above still reads its fields.
    damagedPlansFile_ = std::move(damaged);
}

// Adds the readable plans to the present list through changePlans and ends the damaged state once
// that is saved.
void BackupStudioViewModel::importReadableDamagedPlans() {
    if (!damagedPlansFile_) return;
    // A copy of its own, so the edit does not depend on damagedPlansFile_ staying set while
    // changePlans works.
    const std::vector<BackupPlan> readable = damagedPlansFile_->readablePlans;
    std::size_t added = 0;
    const bool saved = changePlans([&](std::vector<BackupPlan>& plans) {
        // Reset inside the edit, so the count would still be right if the edit were applied more
        // than once.
        added = 0;
        for (const BackupPlan& plan : readable) {
            // A plan already in the list wins over the one from the damaged file. With A, B and C
            // readable and B present, A and C are added and the count is 2. An id that occurs
            // twice among the readable plans is also added once.
            if (std::any_of(plans.begin(), plans.end(), [&](const BackupPlan& p) { return p.id == plan.id; }))
                continue;
            plans.push_back(plan);
            ++added;
        }
    });
    // After a failed save damagedPlansFile_ stays set, so the import can be tried again.
    if (!saved) return;
    damagedPlansFile_.reset();
    if (!selectedPlanID_ && !plans_.empty()) selectedPlanID_ = plans_.front().id;
    changed();
    const std::string recovered = vaelCount(std::int64_t(added), studio::plans, VaelLanguage::en);
    log(VaelLogLevel::info, "storage", fmt::format("{} imported from the damaged plans file", recovered));
    showToast(text(fmt::format("{} recovered from the damaged plans file.", recovered),
                   fmt::format("Hasarlı plan dosyasından {} plan kurtarıldı.", added)),
              false);
}

void BackupStudioViewModel::openDamagedPlansFileForRepair() {
    if (!damagedPlansFile_) return;
    // The opener is an optional service; without one the request has no effect.
    if (services_.openFile) services_.openFile(damagedPlansFile_->file.string());
}

void BackupStudioViewModel::askAboutDamagedPlansFile() {
    if (!damagedPlansFile_) return;
    // A reference into damagedPlansFile_, used just to build the alert. It must not be used after
    // the answer, because the import resets that member.
    const DamagedPlansFile& damaged = *damagedPlansFile_;
    const std::size_t count = damaged.readablePlans.size();
    const std::string copy = damaged.copy.empty() ? text("no copy could be written", "kopya yazılamadı")
                                                  : damaged.copy.string();
    StudioAlert alert{
        StudioAlert::Style::warning, text("The plans file could not be read", "Plan dosyası okunamadı"),
        text(fmt::format("{} is damaged ({}). Its bytes are kept at {}. It still holds {}. Schedules do not run "
                         "until the plans are back.",
                         damaged.file.string(), damaged.problem, copy,
                         vaelCount(std::int64_t(count), {"readable plan", "readable plans", ""}, VaelLanguage::en)),
             fmt::format("{} hasarlı ({}). Baytları {} konumunda saklanıyor. İçinde hâlâ {} okunabilir plan var. "
                         "Planlar geri gelene kadar zamanlamalar çalışmaz.",
                         damaged.file.string(), damaged.problem, copy, count)),
        {text("Import " + vaelCount(std::int64_t(count), {"Plan", "Plans", ""}, VaelLanguage::en),
              fmt::format("{} Planı İçe Aktar", count)),
         text("Open for Repair", "Onarmak İçin Aç"), text("Later", "Sonra")}};
    // With nothing readable there is nothing to import, so the first button goes, and the indices
    // of the others move down by one.
    if (count == 0) alert.buttons.erase(alert.buttons.begin());
    const std::optional<std::size_t> answer = runAlert(alert);
    if (!answer) return;
    // Undoes that shift, so 0 means import, 1 repair and 2 later. With no readable plans, the
    // repair button comes back as 0 and becomes 1; with 4 readable plans, 0 stays 0 and imports.
    const std::size_t pressed = *answer + (count == 0 ? 1 : 0);
    if (pressed == 0) importReadableDamagedPlans();
    else if (pressed == 1) openDamagedPlansFileForRepair();
}

// Finds out on a worker who holds each plan's vault and brings the answer back to circumstances_.
// The two lists separate the plans whose lock file can be read from those known only by their run
// marks.
void BackupStudioViewModel::refreshVaultsHeldElsewhere() {
    if (!fileWatch_) return;
    std::vector<std::pair<Uuid, fs::path>> folders;
    std::vector<Uuid> marked;
    for (const BackupPlan& plan : plans_) {
        if (const auto folder = localVaultFolder(plan)) folders.emplace_back(plan.id, *folder);
        else marked.push_back(plan.id);
    }
    // Several refreshes may be under way at once. Each takes the next number, and only the result
    // bearing the latest is used: if refresh 6 starts before refresh 5 has delivered, the result
    // of 5 is dropped, whichever finishes first.
    const std::uint64_t generation = ++heldGeneration_;
    // Another process dates its lock by the real clock, whatever clock the studio runs on.
    offMain([folders = std::move(folders), marked = std::move(marked), store = services_.store,
             now = Clock::system().now(), generation, hop = mainHop()](std::stop_token) {
        // Holds only plans that have a holder. A plan absent from it is taken as free when the
        // result is applied, which is how an old holder is cleared.
        std::map<Uuid, VaultHeldElsewhere> held;
        for (const auto& [planID, folder] : folders)
            if (auto holder = holderOf(folder, now)) held.emplace(planID, std::move(*holder));
        for (const Uuid& planID : marked)
            if (auto runner = runnerOf(*store, planID)) held.emplace(planID, std::move(*runner));
        hop([held = std::move(held), generation](BackupStudioViewModel& vm) {
            if (generation != vm.heldGeneration_) return;
            bool any = false;
            // Goes through the plans as they are now, not as they were when the worker began, so a
            // plan removed meanwhile gets no new entry.
            for (const BackupPlan& plan : vm.plans_) {
                const auto found = held.find(plan.id);
                std::optional<VaultHeldElsewhere> now =
                    found == held.end() ? std::nullopt : std::optional<VaultHeldElsewhere>(found->second);
                PlanCircumstances& known = vm.circumstances_[plan.id];
                if (known.heldElsewhere == now) continue;
                known.heldElsewhere = std::move(now);
                any = true;
            }
            // The plan list has not changed here, so the observers are told directly, without the
            // comparison in changed().
            if (any) vm.notifyObservers();
            // Acted on after the holders have been brought up to date, so the follow-up starts
            // from the new state of the lock. A dropped result leaves the flag for the later one.
            if (vm.selectedVaultChangedElsewhere_) vm.followSelectedVaultChange();
        });
    });
}

void BackupStudioViewModel::refreshMissingSecrets() {
    std::vector<BackupPlan> plans;
    // Only plans that never ran: a plan that ran had what it needed, or says why it failed.
    std::copy_if(plans_.begin(), plans_.end(), std::back_inserter(plans),
                 [](const BackupPlan& plan) { return !plan.lastRunAt; });
    // Counted apart from heldGeneration_, so a new look at the locks does not discard a secrets
    // lookup still under way.
    const std::uint64_t generation = ++secretsGeneration_;
    offMain([plans = std::move(plans), store = services_.store, generation, hop = mainHop()](std::stop_token) {
        std::map<Uuid, std::vector<PlanMissingSecret>> missing;
        for (const BackupPlan& plan : plans) {
            std::vector<PlanMissingSecret> secrets;
            try {
                // The passphrase is looked up only for an encrypted vault; a plan without
                // encryption can never be reported as lacking one.
                if (plan.isEncryptedVault() && !store->loadVaultPassphrase(plan.id))
                    secrets.push_back(PlanMissingSecret::vaultPassphrase);
                if (needsRemoteSecret(plan.destination) && !store->loadRemoteSecret(plan.id))
                    secrets.push_back(PlanMissingSecret::remoteSecret);
                if (plan.secondaryDestination && needsRemoteSecret(*plan.secondaryDestination) &&
                    !store->loadSecondaryRemoteSecret(plan.id))
                    secrets.push_back(PlanMissingSecret::secondaryRemoteSecret);
            } catch (const std::exception&) {
                // A secret store that cannot answer says nothing of what it holds.
                secrets.clear();
            }
            if (!secrets.empty()) missing.emplace(plan.id, std::move(secrets));
        }
        hop([missing = std::move(missing), generation](BackupStudioViewModel& vm) {
            if (generation != vm.secretsGeneration_) return;
            bool any = false;
            // All present plans are visited, not just those looked up. A plan that has run since
            // is not in `missing`, so its earlier note is emptied here.
            for (const BackupPlan& plan : vm.plans_) {
                const auto found = missing.find(plan.id);
                std::vector<PlanMissingSecret> now =
                    found == missing.end() ? std::vector<PlanMissingSecret>() : found->second;
                PlanCircumstances& known = vm.circumstances_[plan.id];
                if (known.missingSecrets == now) continue;
                known.missingSecrets = std::move(now);
                any = true;
            }
            if (any) vm.notifyObservers();
        });
    });
}

// Records where a plan's vault was really found, or clears the note when none is given. An
// unchanged note returns early, without a log entry or a notification.
void BackupStudioViewModel::noteLocation(const BackupPlan& plan, const std::optional<VaultLocationNote>& note) {
    PlanCircumstances& known = circumstances_[plan.id];
    if (known.locationNote == note) return;
    // Logged only on the step from no note to a note. A change from one note to another reaches
    // the row but adds no log entry.
    if (note && !known.locationNote)
        log(VaelLogLevel::warn, "backup",
            fmt::format("The vault of \"{}\" is not at {} but at {} in the login's home folder, where an earlier "
                        "version wrote it; it is used there",
                        plan.name, note->configuredPath, note->usedPath));
    known.locationNote = note;
    notifyObservers();
}

}  // namespace vael

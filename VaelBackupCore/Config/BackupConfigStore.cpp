/*
 * Turns plans, run history, settings and vault damage records into JSON files in one folder and
 * back, and passes plan secrets to a secret store. The load methods take no lock and go through
 * readForgiving, which swallows errors. Changes to those four files run through writeFile, whose
 * callback reads the old file with readForUpdate or preserveIfDamaged while the locks are held,
 * then returns the new text. Damaged files are moved aside inside that callback, before the
 * replacement. Recovery key marks and the autostart entry bypass writeFile, because each is a file
 * of its own that is written or removed whole.
 */
#include "VaelBackupCore/Config/BackupConfigStore.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "Platform/Folders.hpp"
#include "VaelBackupCore/BackupError.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Process/VaelBinaryLocator.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vael {
namespace {

constexpr const char* kLockFileName = ".config.lock";

std::shared_ptr<VaelAppLogger> sharedLogger() { return VaelAppLogger::shared("VaelBackup"); }

// The folders whose lock this thread holds for a write in progress. A second write from inside
// the first would wait for its own lock (flock excludes other descriptors of the same process).
thread_local std::vector<fs::path> foldersBeingWritten;

// Marks a folder as being written by this thread for the life of the object. writeFile creates it
// before it touches ioMutex_, since locking a std::mutex twice on one thread is undefined; the
// nested call throws here instead of reaching that lock.
class WriteInProgress {
public:
    explicit WriteInProgress(const fs::path& folder) : folder_(comparable(folder)) {
        if (std::find(foldersBeingWritten.begin(), foldersBeingWritten.end(), folder_) != foldersBeingWritten.end()) {
            throw std::logic_error("BackupConfigStore: a write to " + folder_.string() +
                                   " was started from inside an update of the same folder; make the change "
                                   "inside the update's callback instead");
        }
        foldersBeingWritten.push_back(folder_);
    }
    ~WriteInProgress() {
        // The search always finds the entry, because the constructor added it and a constructor
        // that threw runs no destructor. Erasing the end iterator would be undefined.
        foldersBeingWritten.erase(std::find(foldersBeingWritten.begin(), foldersBeingWritten.end(), folder_));
    }
    // A copy would erase the same entry a second time, so copying is ruled out.
    WriteInProgress(const WriteInProgress&) = delete;
    WriteInProgress& operator=(const WriteInProgress&) = delete;

private:
    // Gives different spellings of one folder a single form, by text alone: "/a/b/", "/a/./b" and
    // "/a/b" all become "/a/b". A normalized path with a trailing slash has no filename, hence the
    // step to its parent; the root is left as it is.
    static fs::path comparable(const fs::path& folder) {
        fs::path p = fs::absolute(folder).lexically_normal();
        if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
        return p;
    }
    fs::path folder_;
};

// Makes valid JSON that is not a list count as a file that does not decode, instead of letting the
// loops below walk the members of an object.
const Json& arrayIn(const Json& root) {
    if (!root.is_array()) json::fail("root", "expected an array");
    return root;
}

std::vector<BackupPlan> decodePlans(const Json& root, const Clock& clock) {
    std::vector<BackupPlan> plans;
    // An exception from one element ends the whole decode, so a single bad plan makes the entire
    // file count as damaged. readablePlans is the way to get at the remaining ones.
    for (const auto& e : arrayIn(root)) plans.push_back(BackupPlan::fromJson(e, clock));
    return plans;
}

std::vector<BackupRunHistoryRecord> decodeHistory(const Json& root) {
    std::vector<BackupRunHistoryRecord> records;
    for (const auto& e : arrayIn(root)) records.push_back(BackupRunHistoryRecord::fromJson(e));
    return records;
}

std::vector<KnownVaultDamage> decodeVaultDamage(const Json& root) {
    std::vector<KnownVaultDamage> records;
    for (const auto& e : arrayIn(root)) records.push_back(KnownVaultDamage::fromJson(e));
    return records;
}

std::string encodeVaultDamage(const std::vector<KnownVaultDamage>& records) {
    // Starting from an explicit array makes an empty list encode as [] and not as null, which
    // arrayIn would refuse on the next read. The two encoders below rely on the same thing.
    Json a = Json::array();
    for (const auto& r : records) a.push_back(r.toJson());
    return json::encodePretty(a);
}

std::string encodePlans(const std::vector<BackupPlan>& plans) {
    Json a = Json::array();
    for (const auto& p : plans) a.push_back(p.toJson());
    return json::encodePretty(a);
}

std::string encodeHistory(const std::vector<BackupRunHistoryRecord>& records) {
    Json a = Json::array();
    for (const auto& r : records) a.push_back(r.toJson());
    return json::encodePretty(a);
}

// nullopt when the file does not exist; throws when it exists but cannot be read or decoded.
template <class Decode>
auto decodeFile(platform::FileSystem& fileSystem, const fs::path& file, Decode decode)
    -> std::optional<decltype(decode(Json()))> {
    // The three outcomes stay apart here: a missing file gives nullopt, a good one its value, and
    // a damaged or unreadable one an exception. readForgiving, readForUpdate and readPlansFile
    // differ only in what they make of that exception.
    const auto bytes = platform::readRegularFile(fileSystem, file, BackupConfigStore::maxFileBytes);
    if (!bytes) return std::nullopt;
    return decode(json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
}

// The read path for display: whatever goes wrong, the caller gets the fallback, and the file is
// neither moved nor logged. It needs no lock because writers replace files atomically, so a reader
// meets either the old content or the new.
template <class T, class Decode>
T readForgiving(platform::FileSystem& fileSystem, const fs::path& file, Decode decode, T fallback) {
    try {
        auto value = decodeFile(fileSystem, file, decode);
        return value ? std::move(*value) : std::move(fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

BackupAppSettings decodeSettings(const Json& root) { return BackupAppSettings::fromJson(root); }

// One argument of a desktop entry's Exec key: quoted when it holds a reserved character, then
// escaped as a string value, with "%" doubled so it is no field code.
std::string execValue(const std::string& program) {
    // A line break would end the Exec line and let the rest of the path be read as further keys of
    // the entry. setLaunchAtLogin catches this exception and logs it.
    if (program.find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("the program path holds a line break");
    std::string arg = program;
    // First pass, the quoting: "/opt/My App/run" gains surrounding quotes for its space, and /a$b
    // becomes "/a\$b". A percent sign alone does not call for quotes, so /a%b leaves this step
    // unchanged.
    if (program.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos) {
        arg = "\"";
        for (char c : program) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    std::string out;
    // Second pass, the string escaping, which must come after the quoting so that the backslashes
    // added there are doubled too: "/a\$b" becomes "/a\\$b", and one backslash in the path ends up
    // as four. /a%b becomes /a%%b.
    for (char c : arg) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

fs::path installedDesktopProgram() {
    std::error_code ec;
    // The link names the executable of the running process. If that file was replaced on disk
    // meanwhile, Linux adds " (deleted)" to the name; the comparison then fails and the sibling
    // check can still find the new program in the same folder.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (self.filename() == "VaelBackup") return self;
        const fs::path sibling = self.parent_path() / "VaelBackup";
        if (::access(sibling.c_str(), X_OK) == 0) return sibling;
    }
    if (auto found = VaelBinaryLocator::locate("VaelBackup")) return *found;
    throw std::runtime_error("the desktop program VaelBackup is not installed");
}

}  // namespace

// Despite the name this is a .desktop file in the autostart folder of the user's configuration,
// not a plist. The label is its base name, so changing the label would leave an entry installed
// earlier where neither enabling nor disabling reaches it.
fs::path BackupConfigStore::launchAgentPlistURL() {
    return platform::configFolder() / "autostart" / (std::string(launchAgentLabel) + ".desktop");
}

// Only settles where things are; the folder itself is made by the first writeFile. File system and
// clock are bound once as references, while an empty secrets_ or logger_ stays empty and is
// resolved to the real one at each use.
BackupConfigStore::BackupConfigStore(std::optional<fs::path> baseDirectory, Dependencies dependencies)
    : baseDirectory_(baseDirectory ? *baseDirectory : platform::applicationSupport() / "VaelBackup"),
      fileSystem_(dependencies.fileSystem ? *dependencies.fileSystem : platform::FileSystem::real()),
      secrets_(std::move(dependencies.secrets)),
      logger_(std::move(dependencies.logger)),
      clock_(dependencies.clock ? *dependencies.clock : Clock::system()) {}

void BackupConfigStore::logError(const std::string& message) const {
    (logger_ ? logger_ : sharedLogger())->log(VaelLogLevel::error, "storage", message);
}

std::optional<fs::path> BackupConfigStore::copyAsideHolding(const fs::path& file,
                                                            const std::vector<std::uint8_t>& bytes) const {
    // The prefix ties copies to their file: for plans.json it is "plans.json.corrupt-", so copies
    // of history.json are not compared.
    const std::string prefix = file.filename().string() + ".corrupt-";
    for (const platform::FolderEntry& entry :
         fileSystem_.listFolder(file.parent_path(), platform::ListingDetail::namesAndKinds)) {
        if (!entry.status.isRegularFile || !entry.name.starts_with(prefix)) continue;
        const fs::path copy = file.parent_path() / entry.name;
        try {
            // The read gives an optional, and an empty one never equals a vector, so a copy that
            // vanished after the listing simply does not match.
            if (platform::readRegularFile(fileSystem_, copy, maxFileBytes) == bytes) return copy;
        } catch (const std::system_error&) {
            // Not a copy this store kept.
        }
    }
    return std::nullopt;
}

// Tries "plans.json.corrupt-<time>", then the same with "-1", "-2" and so on, which matters when
// two copies are made within one second. The name is only free at the moment of the check; callers
// must create it without replacing and ask again if someone else took it.
fs::path BackupConfigStore::freeAsideName(const fs::path& file) const {
    // Whole seconds keep a fraction out of the formatted time.
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(clock_.now());
    const std::string stem = file.filename().string() + ".corrupt-" + fmt::format("{:%Y%m%dT%H%M%SZ}", now);
    fs::path target = file.parent_path() / stem;
    for (int n = 1; fileSystem_.exists(target); ++n) target = file.parent_path() / fmt::format("{}-{}", stem, n);
    return target;
}

// Moves a damaged file out of the way under a name no earlier copy holds, or removes it when a
// copy kept earlier (when a program reported the damage) holds the same bytes.
void BackupConfigStore::setAside(const fs::path& file, const std::string& problem) {
    const std::string what = "Config file " + file.filename().string() + " could not be decoded (" + problem + "); ";
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
        bytes = platform::readRegularFile(fileSystem_, file, maxFileBytes);
    } catch (const std::system_error&) {
        // A link, a pipe or an oversized file is moved aside as it is.
    }
    // With identical bytes already kept, a second copy would add nothing, so the damaged file is
    // just removed. This is the usual case after keepDamagedPlansCopy has run on the same plans
    // file.
    if (bytes) {
        if (const auto kept = copyAsideHolding(file, *bytes)) {
            fileSystem_.remove(file);
            logError(what + "kept as " + kept->filename().string() + " already");
            return;
        }
    }
    // Renaming needs no readable content, so it also works for what could not be read above. An
    // exception from here leaves readForUpdate before it returns a fallback, so the write stops
    // and nothing is put over the damaged file.
    fs::path target = freeAsideName(file);
    while (!fileSystem_.renameNoReplace(file, target)) target = freeAsideName(file);
    logError(what + "kept as " + target.filename().string());
}

PlansFileReading BackupConfigStore::readPlansFile() const {
    try {
        auto plans = decodeFile(fileSystem_, plansFileURL(), [this](const Json& root) { return decodePlans(root, clock_); });
        // A missing file is an empty list without a problem, so a first start is not reported as
        // damage.
        return {plans ? std::move(*plans) : std::vector<BackupPlan>(), std::nullopt};
    } catch (const std::exception& e) {
        return {{}, std::string(e.what())};
    }
}

// Copies instead of moving and takes no lock, so a program can call it while merely reporting the
// damage. When a later write reaches setAside, the bytes match this copy and no second one
// appears.
fs::path BackupConfigStore::keepDamagedPlansCopy() {
    const fs::path file = plansFileURL();
    try {
        const auto bytes = platform::readRegularFile(fileSystem_, file, maxFileBytes);
        // A file that is gone leaves nothing to copy. Throwing a system_error sends this case
        // through the handler below, so callers see it as ioFailed as well.
        if (!bytes) throw std::system_error(ENOENT, std::generic_category(), file.string());
        if (auto kept = copyAsideHolding(file, *bytes)) return *kept;
        fs::path target = freeAsideName(file);
        // With replaceExisting off, a false result means the name was taken between the check and
        // the write, and the loop picks the next one.
        while (!fileSystem_.writeDurably(target, *bytes, {.mode = 0600, .temporaryName = {}, .replaceExisting = false}))
            target = freeAsideName(file);
        logError("Config file plans.json could not be decoded; a copy is kept as " + target.filename().string());
        return target;
    } catch (const std::system_error& e) {
        throw BackupError::ioFailed("Cannot keep a copy of the damaged plans file: " + std::string(e.what()));
    }
}

std::vector<BackupPlan> BackupConfigStore::readablePlans(std::string_view text, const Clock& clock) {
    // The elements of the top-level list, each taken whole up to where the text breaks off; a
    // scan that follows strings and nesting, since the text as a whole does not parse.
    std::vector<BackupPlan> plans;
    std::size_t at = text.find_first_not_of(" \t\r\n");
    // Without an opening bracket there is no top-level list, and the depth counted below would
    // mean nothing.
    if (at == std::string_view::npos || text[at] != '[') return plans;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    std::size_t start = 0;
    // Depth 1 is inside the list and depth 2 inside one element. In [{"a":[1]},{"b" the brace at
    // index 1 raises the depth to 2 and sets start; the inner array goes to 3 and back; the brace
    // at index 9 closes the element, so 9 characters from index 1 are decoded. The second element
    // never closes and is dropped.
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth == 2) start = at;
        } else if (c == ']' || c == '}') {
            // Checked before the depth falls, and only for elements that open and close with
            // braces; numbers, strings and nested lists in the top-level list are passed over.
            if (depth == 2 && c == '}' && text[start] == '{') {
                try {
                    plans.push_back(BackupPlan::fromJson(json::parse(text.substr(start, at - start + 1)), clock));
                } catch (const std::exception&) {
                    // A plan that does not decode on its own is left out; the others still count.
                }
            }
            // Depth 0 is the end of the list, and whatever follows it is ignored.
            if (--depth <= 0) break;
        }
    }
    return plans;
}

std::vector<BackupPlan> BackupConfigStore::readablePlansInDamagedFile() const {
    try {
        const auto bytes = platform::readRegularFile(fileSystem_, plansFileURL(), maxFileBytes);
        if (!bytes) return {};
        // Broken JSON needs no handler here, since readablePlans drops what it cannot decode; only
        // a failed read is caught.
        return readablePlans(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), clock_);
    } catch (const std::system_error&) {
        return {};
    }
}

// The current content for a read-modify-write under the lock; a damaged file is set aside first.
template <class T, class Decode>
T BackupConfigStore::readForUpdate(const fs::path& file, Decode decode, T fallback) {
    // Must run inside a writeFile callback, because setting aside and rewriting have to happen
    // under one lock. Only these three exception types count as damage: a std::bad_alloc, for
    // instance, passes through, so a good file is not moved away for want of memory. A missing
    // file gives the fallback with nothing set aside.
    try {
        auto value = decodeFile(fileSystem_, file, decode);
        return value ? std::move(*value) : std::move(fallback);
    } catch (const std::system_error& e) {
        setAside(file, e.what());
    } catch (const JsonDecodeError& e) {
        setAside(file, e.what());
    } catch (const Json::exception& e) {
        setAside(file, e.what());
    }
    return fallback;
}

// Keeps a damaged file before a write that does not depend on its content replaces it.
template <class Decode>
void BackupConfigStore::preserveIfDamaged(const fs::path& file, Decode decode) {
    // The decoded value is thrown away; the call is made for the setAside it triggers when
    // decoding fails.
    readForUpdate(file, decode, decltype(decode(Json()))());
}

std::vector<BackupPlan> BackupConfigStore::loadPlans() const {
    const auto decodePlansNow = [this](const Json& root) { return decodePlans(root, clock_); };
    return readForgiving(fileSystem_, plansFileURL(), decodePlansNow, std::vector<BackupPlan>());
}

std::vector<BackupRunHistoryRecord> BackupConfigStore::loadHistory() const {
    return readForgiving(fileSystem_, historyFileURL(), decodeHistory, std::vector<BackupRunHistoryRecord>());
}

std::vector<KnownVaultDamage> BackupConfigStore::loadVaultDamage() const {
    return readForgiving(fileSystem_, vaultDamageFileURL(), decodeVaultDamage, std::vector<KnownVaultDamage>());
}

BackupAppSettings BackupConfigStore::loadSettings() const {
    return readForgiving(fileSystem_, settingsFileURL(), decodeSettings, BackupAppSettings());
}

// The order is the rule: first the per-thread mark, then the mutex against other threads using
// this store, then the file lock against other processes and other stores, and only then produce.
// What produce reads therefore cannot change before the replacement. All three are released on
// every way out, exceptions included.
void BackupConfigStore::writeFile(const fs::path& file, const std::function<std::string()>& produce) {
    const WriteInProgress inProgress(baseDirectory_);
    std::lock_guard guard(ioMutex_);
    std::string problem;
    try {
        // The lock file lives in this folder, so the folder has to exist before the lock is taken.
        fileSystem_.createFolders(baseDirectory_, 0700);
        // Shared by every process that writes the folder.
        platform::FileLock lock(baseDirectory_ / kLockFileName);
        const std::string text = produce();
        // A text the reader would reject (a name that is not UTF-8, a file over the bound) must
        // not replace a good file: the next read would see nothing at all.
        if (text.size() > maxFileBytes)
            throw std::system_error(int(platform::RegularFileProblem::tooLarge), platform::regularFileCategory(),
                                    file.string());
        json::parse(text);
        fileSystem_.writeDurably(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 {.mode = 0600, .temporaryName = {}, .replaceExisting = true});
        return;
    } catch (const std::system_error& e) {
        problem = e.what();
    } catch (const JsonDecodeError& e) {
        problem = e.what();
    } catch (const Json::exception& e) {
        problem = e.what();
    }
    const std::string message = "Config write failed (" + file.filename().string() + "): " + problem;
    logError(message);
    throw BackupError::ioFailed(message);
}

void BackupConfigStore::savePlans(const std::vector<BackupPlan>& plans) {
    const auto decodePlansNow = [this](const Json& root) { return decodePlans(root, clock_); };
    writeFile(plansFileURL(), [&] {
        // Runs inside the callback so that the check and the replacement share one lock; done
        // before writeFile, another process could write in between.
        preserveIfDamaged(plansFileURL(), decodePlansNow);
        return encodePlans(plans);
    });
}

std::vector<BackupPlan> BackupConfigStore::updatePlans(const std::function<void(std::vector<BackupPlan>&)>& change) {
    const auto decodePlansNow = [this](const Json& root) { return decodePlans(root, clock_); };
    std::vector<BackupPlan> plans;
    writeFile(plansFileURL(), [&] {
        plans = readForUpdate(plansFileURL(), decodePlansNow, std::vector<BackupPlan>());
        // An exception from change skips the encoding and the write. On success the caller gets
        // the very list that was written, including edits other programs had made before.
        change(plans);
        return encodePlans(plans);
    });
    return plans;
}

std::vector<BackupRunHistoryRecord> BackupConfigStore::appendHistory(const BackupRunHistoryRecord& record,
                                                                     std::int64_t maxRecords) {
    std::vector<BackupRunHistoryRecord> records;
    writeFile(historyFileURL(), [&] {
        records = readForUpdate(historyFileURL(), decodeHistory, std::vector<BackupRunHistoryRecord>());
        records.insert(records.begin(), record);
        // Clamped before the cast, since -5 turned into an unsigned size would be huge and keep
        // everything. With a limit of 2, adding C to [B, A] gives [C, B, A] and then [C, B]; the
        // oldest records sit at the end and go first.
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxRecords, 0));
        if (records.size() > limit) records.resize(limit);
        return encodeHistory(records);
    });
    return records;
}

void BackupConfigStore::clearHistory() {
    writeFile(historyFileURL(), [&] {
        preserveIfDamaged(historyFileURL(), decodeHistory);
        // The history file stays and holds an empty list.
        return encodeHistory({});
    });
}

std::vector<KnownVaultDamage> BackupConfigStore::updateVaultDamage(
    const std::function<void(std::vector<KnownVaultDamage>&)>& change) {
    std::vector<KnownVaultDamage> records;
    writeFile(vaultDamageFileURL(), [&] {
        records = readForUpdate(vaultDamageFileURL(), decodeVaultDamage, std::vector<KnownVaultDamage>());
        change(records);
        return encodeVaultDamage(records);
    });
    return records;
}

void BackupConfigStore::saveSettings(const BackupAppSettings& settings) {
    writeFile(settingsFileURL(), [&] {
        preserveIfDamaged(settingsFileURL(), decodeSettings);
        return json::encodePretty(settings.toJson());
    });
}

BackupAppSettings BackupConfigStore::updateSettings(const std::function<void(BackupAppSettings&)>& change) {
    BackupAppSettings settings;
    writeFile(settingsFileURL(), [&] {
        // Settings missing on disk start from the defaults, so change always edits a complete
        // object.
        settings = readForUpdate(settingsFileURL(), decodeSettings, BackupAppSettings());
        change(settings);
        return json::encodePretty(settings.toJson());
    });
    return settings;
}

// The kind of secret comes before the plan id, which lets one plan hold four separate items under
// the same service. These strings are the lookup keys: changing a prefix would leave secrets saved
// earlier out of reach of both loading and deleteAllSecrets.
std::string BackupConfigStore::vaultPassphraseAccount(const Uuid& id) { return "vault-passphrase:" + id.string(); }
std::string BackupConfigStore::remoteSecretAccount(const Uuid& id) { return "remote-secret:" + id.string(); }
std::string BackupConfigStore::secondaryRemoteSecretAccount(const Uuid& id) {
    return "secondary-remote-secret:" + id.string();
}
std::string BackupConfigStore::recoveryKeyAccount(const Uuid& id) { return "recovery-key:" + id.string(); }

void BackupConfigStore::saveSecret(std::string_view secret, const std::string& account) {
    if (secrets_) secrets_->save(secret, keychainService, account);
    else VaelKeychainStore::save(secret, keychainService, account);
}

// A failing injected store looks the same to the caller as a secret that was never saved.
std::optional<std::string> BackupConfigStore::loadSecret(const std::string& account) const {
    if (!secrets_) return VaelKeychainStore::load(keychainService, account);
    try {
        return secrets_->load(keychainService, account);
    } catch (...) {
        return std::nullopt;
    }
}

void BackupConfigStore::saveVaultPassphrase(std::string_view secret, const Uuid& id) {
    saveSecret(secret, vaultPassphraseAccount(id));
}
void BackupConfigStore::saveRemoteSecret(std::string_view secret, const Uuid& id) {
    saveSecret(secret, remoteSecretAccount(id));
}
void BackupConfigStore::saveSecondaryRemoteSecret(std::string_view secret, const Uuid& id) {
    saveSecret(secret, secondaryRemoteSecretAccount(id));
}
void BackupConfigStore::saveRecoveryKey(std::string_view secret, const Uuid& id) {
    saveSecret(secret, recoveryKeyAccount(id));
}

std::optional<std::string> BackupConfigStore::loadVaultPassphrase(const Uuid& id) const {
    return loadSecret(vaultPassphraseAccount(id));
}
std::optional<std::string> BackupConfigStore::loadRemoteSecret(const Uuid& id) const {
    return loadSecret(remoteSecretAccount(id));
}
std::optional<std::string> BackupConfigStore::loadSecondaryRemoteSecret(const Uuid& id) const {
    return loadSecret(secondaryRemoteSecretAccount(id));
}
std::optional<std::string> BackupConfigStore::loadRecoveryKey(const Uuid& id) const {
    return loadSecret(recoveryKeyAccount(id));
}

bool BackupConfigStore::hasStoredKeychainItem(std::string_view account) const {
    if (!secrets_) return VaelKeychainStore::exists(keychainService, account);
    try {
        return secrets_->exists(keychainService, account);
    } catch (...) {
        return false;
    }
}

void BackupConfigStore::deleteAllSecrets(const Uuid& id) {
    for (const auto& account : {vaultPassphraseAccount(id), remoteSecretAccount(id), secondaryRemoteSecretAccount(id),
                                recoveryKeyAccount(id)}) {
        // The try sits inside the loop, so a failure on one item still lets the others be removed.
        try {
            if (secrets_) secrets_->remove(keychainService, account);
            else VaelKeychainStore::remove(keychainService, account);
        } catch (...) {
            // Removal is best effort: a plan being deleted must not fail on a missing item.
        }
    }
    markRecoveryKeySeen(id);
}

// The existence of the file is the whole mark, and its content is empty. No folder lock is needed,
// as each plan has its own file and nothing is read and merged.
void BackupConfigStore::markRecoveryKeyUnseen(const Uuid& planID) {
    const fs::path mark = unseenRecoveryKeysFolderURL() / planID.string();
    try {
        platform::createPrivateFolder(fileSystem_, mark.parent_path());
        platform::writeFileAtomically(fileSystem_, mark, std::string());
    } catch (const std::exception& error) {
        logError("Could not mark the new recovery key as not yet shown: " + std::string(error.what()));
        throw BackupError::ioFailed(error.what());
    }
}

void BackupConfigStore::markRecoveryKeySeen(const Uuid& planID) {
    try {
        fileSystem_.remove(unseenRecoveryKeysFolderURL() / planID.string());
    } catch (const std::exception&) {
        // A mark that stays only asks the user once more to look at a key.
    }
}

bool BackupConfigStore::isRecoveryKeyUnseen(const Uuid& planID) const {
    try {
        return fileSystem_.exists(unseenRecoveryKeysFolderURL() / planID.string());
    } catch (const std::exception&) {
        // A failed check counts as seen, so it causes no prompt.
        return false;
    }
}

std::set<Uuid> BackupConfigStore::unseenRecoveryKeys() const {
    std::set<Uuid> plans;
    try {
        for (const platform::FolderEntry& entry :
             fileSystem_.listFolder(unseenRecoveryKeysFolderURL(), platform::ListingDetail::namesAndKinds))
            if (const auto id = Uuid::parse(entry.name); id && !entry.status.isDirectory) plans.insert(*id);
    } catch (const std::exception&) {
        // No folder: no key waits.
    }
    return plans;
}

// Being static, it works on the real file system and the shared logger, not on those given to a
// store.
void BackupConfigStore::setLaunchAtLogin(bool enabled, std::optional<fs::path> desktopProgram) {
    const fs::path entry = launchAgentPlistURL();
    if (!enabled) {
        try {
            platform::FileSystem::real().remove(entry);
        } catch (const std::system_error&) {
        }
        return;
    }
    try {
        const fs::path program = desktopProgram ? *desktopProgram : installedDesktopProgram();
        const std::string text = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=VaelBackup\n"
                                 "Exec=" + execValue(program.string()) + "\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n";
        fs::create_directories(entry.parent_path());
        // Written last, so a program that is not found or a path that execValue refuses leaves an
        // existing entry as it was. The entry holds no secret and is readable by others, unlike
        // the configuration files with their 0600.
        platform::writeFileAtomically(platform::FileSystem::real(), entry, text, 0644);
    } catch (const std::exception& e) {
        sharedLogger()->log(VaelLogLevel::warn, "lifecycle",
                            std::string("Failed updating the autostart entry: ") + e.what());
    }
}

}  // namespace vael

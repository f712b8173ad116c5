/*
 * Settles where the account files lie, builds the gateway and portal addresses, and reads, writes
 * and clears the token in those files. The constructor fixes the paths once, and the token methods
 * then walk the same list, primary file first. Each file is a JSON object of text to text with one
 * entry per gateway address, so tokens for several gateways can sit side by side. The token
 * methods take fileLock_ around readMap and persistPrivateMap, which do not lock and rely on their
 * caller for it.
 */
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"

#include "Platform/Folders.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"
#include "VaelKit/Net/ServiceAddress.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vael {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccountFileName = "account.json";
constexpr std::string_view kTokenKeyPrefix = "account-token ";

// The account folder an environment variable names: ZANTHERON_ACCOUNT_DIR whenever it is set,
// even blank (which then chooses the default folders), else CORVANE_ACCOUNT_DIR.
std::optional<fs::path> environmentAccountDirectory() {
    const char* chosen = std::getenv(std::string(VaelCreditsAccountManager::accountDirectoryVariable).c_str());
    if (!chosen) chosen = std::getenv(std::string(VaelCreditsAccountManager::legacyAccountDirectoryVariable).c_str());
    if (!chosen || text::trimmed(chosen).empty()) return std::nullopt;
    // Trimming serves only the blank test; the path keeps the value as given, so spaces around it
    // stay part of the name.
    return fs::path(chosen);
}

// Tightens a folder that was already there to 0700, but only one of ours that no one else may
// write into: a variable may name the home folder or /tmp, whose modes are not ours to change.
void tightenOwnFolder(const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    // A folder of mode 1777, as /tmp usually has, is left alone, while a 0755 folder of the
    // effective user goes on to become 0700.
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWOTH | S_ISVTX))) return;
    ::chmod(folder.c_str(), 0700);
}

std::optional<std::string> portalPage(std::string_view portalBase, std::string_view path) {
    // The base loses its slashes first, so one that ends in "/" does not give "//en/usage".
    std::string address = strippedOfSlashes(portalBase) + std::string(path);
    // The portal address may come from the gateway: only a web page is handed to the browser.
    if (!isSecureOrLoopbackURL(address)) return std::nullopt;
    return address;
}

}  // namespace

// The file system is kept as a reference, so it must outlive the manager.
VaelCreditsAccountManager::VaelCreditsAccountManager(std::optional<fs::path> accountDirectory,
                                                     std::optional<fs::path> legacyCorvaneDirectory,
                                                     std::optional<std::string> gatewayURLOverride,
                                                     std::shared_ptr<const HttpSession> session,
                                                     platform::FileSystem& fileSystem)
    : gatewayURLOverride_(std::move(gatewayURLOverride)),
      session_(session ? std::move(session) : HttpSession::shared()),
      fileSystem_(fileSystem) {
    if (accountDirectory) {
        primaryAccountFile_ = *accountDirectory / kAccountFileName;
        // The legacy folder counts only together with an account folder; given alone, it has no
        // effect.
        if (legacyCorvaneDirectory) legacyCorvaneAccountFile_ = *legacyCorvaneDirectory / kAccountFileName;
    } else if (auto fromEnvironment = environmentAccountDirectory()) {
        primaryAccountFile_ = *fromEnvironment / kAccountFileName;
    } else {
        const fs::path dataFolder = platform::applicationSupport();
        primaryAccountFile_ = dataFolder / "Zantheron" / kAccountFileName;
        legacyCorvaneAccountFile_ = dataFolder / "com.corvane.corvane" / kAccountFileName;
    }
}

std::shared_ptr<VaelCreditsAccountManager> VaelCreditsAccountManager::shared() {
    // Built on the first call, once even when several threads call together, and held until the
    // process ends.
    static const auto instance = std::make_shared<VaelCreditsAccountManager>();
    return instance;
}

std::string VaelCreditsAccountManager::resolvedGatewayURL(std::optional<std::string_view> override) {
    return resolvedServiceAddress(override, gatewayURLEnvironmentVariable, gatewayURLDefaultsKey, defaultGatewayURL);
}

std::optional<std::string> VaelCreditsAccountManager::topUpURL(std::string_view portalBase, VaelLanguage language) {
    return portalPage(portalBase, language == VaelLanguage::tr ? "/kredi" : "/en/credits");
}

std::optional<std::string> VaelCreditsAccountManager::budgetsURL(std::string_view portalBase, VaelLanguage language) {
    return portalPage(portalBase, language == VaelLanguage::tr ? "/kullanim" : "/en/usage");
}

std::string VaelCreditsAccountManager::currentAppHeader() {
    const VaelBundle bundle = VaelBundle::main();
    return VaelFeedbackService::resolvedCurrentAppName(bundle, fallbackAppName) + "/" +
           VaelAppVersion::current(bundle, "1.0.0", "100").shortVersion + " " + std::string(platformName);
}

std::vector<fs::path> VaelCreditsAccountManager::accountFiles() const {
    // The order matters to savedToken, which returns the first token it finds.
    std::vector<fs::path> files{primaryAccountFile_};
    if (legacyCorvaneAccountFile_) files.push_back(*legacyCorvaneAccountFile_);
    return files;
}

std::string VaelCreditsAccountManager::tokenKey() const {
    // The address is resolved anew each time, so when the setting changes, another entry is looked
    // up and a token saved for one gateway is not offered to another.
    return std::string(kTokenKeyPrefix) + resolvedGatewayURL(gatewayURLOverride_);
}

// The file as a map of text to text; none when it is missing, unreadable or of any other shape.
std::optional<std::map<std::string, std::string>> VaelCreditsAccountManager::readMap(const fs::path& file) const {
    try {
        const auto bytes = fileSystem_.readFile(file);
        if (!bytes) return std::nullopt;
        const Json document =
            json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!document.is_object()) return std::nullopt;
        std::map<std::string, std::string> map;
        for (const auto& [key, value] : document.items()) {
            // One value that is not text rejects the whole file: {"a":"x","b":1} gives none, not a
            // map with "a" alone.
            if (!value.is_string()) return std::nullopt;
            map.emplace(key, value.get<std::string>());
        }
        return map;
    } catch (...) {
        return std::nullopt;
    }
}

void VaelCreditsAccountManager::persistPrivateMap(const std::map<std::string, std::string>& map, const fs::path& file) {
    try {
        const fs::path folder = file.parent_path();
        if (!fileSystem_.createFolders(folder, 0700)) tightenOwnFolder(folder);
        const std::string text = json::encodePretty(Json(map));
        platform::DurableWriteOptions options;
        options.mode = 0600;  // from its creation on, so the token is never readable by others
        // A random name keeps two processes that save at the same moment from sharing a temporary
        // file; the mutex covers only this process.
        options.temporaryName = ".account." + Uuid::random().string() + ".tmp";
        fileSystem_.writeDurably(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                 options);
    } catch (...) {
        // The file keeps its previous content: it is only ever replaced as a whole.
    }
}

std::optional<std::string> VaelCreditsAccountManager::savedToken() const {
    // The key needs no file work, so it is made before the lock is taken.
    const std::string key = tokenKey();
    std::lock_guard guard(fileLock_);
    for (const fs::path& file : accountFiles()) {
        const auto map = readMap(file);
        if (!map) continue;
        if (const auto found = map->find(key); found != map->end()) {
            std::string token = text::trimmed(found->second);
            // A blank entry counts as no token, and the search goes on to the next file.
            if (!token.empty()) return token;
        }
    }
    return std::nullopt;
}

void VaelCreditsAccountManager::saveToken(std::string_view token) {
    const std::string trimmed = text::trimmed(token);
    if (trimmed.empty()) return;
    const std::string key = tokenKey();
    std::lock_guard guard(fileLock_);
    for (const fs::path& file : accountFiles()) {
        // The map is read first so that the entries of other gateways are written back with the
        // new one. A file that gives no map counts as empty and is replaced by one holding this
        // entry alone.
        auto map = readMap(file).value_or(std::map<std::string, std::string>{});
        map[key] = trimmed;
        persistPrivateMap(map, file);
    }
}

void VaelCreditsAccountManager::clearLocalToken() {
    const std::string key = tokenKey();
    std::lock_guard guard(fileLock_);
    for (const fs::path& file : accountFiles()) {
        auto map = readMap(file);
        // erase returns 0 when the key is absent, so a file without it is not rewritten and a
        // missing one is not created. Entries for other gateways stay.
        if (map && map->erase(key) > 0) persistPrivateMap(*map, file);
    }
}

}  // namespace vael

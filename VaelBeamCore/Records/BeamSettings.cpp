/*
 * Computes the default settings and carries settings to and from JSON. The reader begins with a
 * default-constructed value and lays the present keys over it, so each read also looks up the
 * device name and download folder and draws a PIN, even when the JSON then replaces them. A file
 * without a PIN therefore gets a new one on each read until the settings are written back.
 */
#include "VaelBeamCore/Records/BeamSettings.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"
#include "VaelBeamCore/Records/JsonFields.hpp"
#include "VaelKit/Core/TextICU.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vael {
namespace {

const std::vector<std::string> kDefaultExcludedPatterns{".DS_Store", ".git", "node_modules", "*.tmp"};
constexpr std::uint16_t kDefaultLANPort = 53318;

// Brings a count into the allowed range: 0 becomes 1 and 20 becomes 8. The constructor and the
// JSON reader both pass through here.
std::int64_t clampWorkers(std::int64_t workers) {
    return std::clamp(workers, BeamSettings::kMinParallelWorkers, BeamSettings::kMaxParallelWorkers);
}

// The value of a shell-style assignment line (KEY=value, KEY="value" or KEY='value').
std::string unquotedShellValue(std::string_view raw) {
    // Single quotes keep their content literally, backslashes included, hence the early return.
    // The size check keeps a lone quote character from counting as both ends.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Drops a backslash and keeps the character after it, so My \"NAS\" becomes My "NAS". A
        // backslash at the very end has nothing to escape and stays.
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out += raw[i];
    }
    return out;
}

// Returns the value of the first line that starts with the key directly followed by "=". Indented
// and commented lines do not match. A file that fails with a system error is treated as empty, so
// the caller sees nullopt, as for a missing key.
std::optional<std::string> shellAssignment(const std::filesystem::path& file, std::string_view key) {
    std::optional<std::string> content;
    try {
        content = platform::readFileText(platform::FileSystem::real(), file);
    } catch (const std::system_error&) {
    }
    std::istringstream in(content.value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view view(line);
        // The strict size comparison guarantees that the character after the key exists before it
        // is read. Testing it for "=" keeps a longer key with the same beginning from matching.
        if (view.size() > key.size() && view.substr(0, key.size()) == key && view[key.size()] == '=')
            return unquotedShellValue(text::trimmed(view.substr(key.size() + 1)));
    }
    return std::nullopt;
}

// Accepts only a value under $HOME or an absolute path, because no other shell expansion is done
// here. Anything else yields nullopt and the caller falls back to its own default.
std::optional<std::filesystem::path> xdgDownloadFolder() {
    const auto home = platform::homeFolder();
    auto value = shellAssignment(platform::configFolder() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR");
    if (!value) return std::nullopt;
    std::filesystem::path folder;
    if (value->starts_with("$HOME/")) {
        // Skips the six characters of "$HOME/" so that the rest is joined as a relative path: with
        // home /home/u, "$HOME/Files/In" gives /home/u/Files/In. A bare "$HOME/" leaves an empty
        // rest and a path with a trailing slash, which is why home is compared in both spellings
        // below.
        folder = home / value->substr(6);
    } else if (value->starts_with("/")) {
        folder = *value;
    } else {
        return std::nullopt;
    }
    // A user folder set to the home folder itself means the folder is switched off.
    if (folder.lexically_normal() == home.lexically_normal() ||
        folder.lexically_normal() == (home / "").lexically_normal())
        return std::nullopt;
    return folder;
}

}  // namespace

// An argument counts as given even when it is an empty string or list. The computed defaults run
// only for arguments left out, so passing the name, PIN and folder avoids the system lookups and
// the random draw, which can throw.
BeamSettings::BeamSettings(std::optional<std::int64_t> parallelWorkers_, std::optional<bool> verifySHA256OnTransfer_,
                           std::optional<std::string> lanDeviceName_, std::optional<std::uint16_t> lanPort_,
                           std::optional<bool> lanRequirePIN_, std::optional<std::string> lanPIN_,
                           std::optional<std::string> lanDownloadDirectory_,
                           std::optional<std::vector<std::string>> syncExcludedPatterns_,
                           std::optional<std::vector<BeamBookmark>> bookmarks_)
    : parallelWorkers(clampWorkers(parallelWorkers_.value_or(4))),
      verifySHA256OnTransfer(verifySHA256OnTransfer_.value_or(true)),
      lanDeviceName(lanDeviceName_ ? std::move(*lanDeviceName_) : defaultLANDeviceName()),
      lanPort(lanPort_.value_or(kDefaultLANPort)),
      lanRequirePIN(lanRequirePIN_.value_or(false)),
      lanPIN(lanPIN_ ? std::move(*lanPIN_) : makeLANPIN()),
      lanDownloadDirectory(lanDownloadDirectory_ ? std::move(*lanDownloadDirectory_) : defaultLANDownloadDirectory()),
      syncExcludedPatterns(syncExcludedPatterns_ ? std::move(*syncExcludedPatterns_) : kDefaultExcludedPatterns),
      bookmarks(bookmarks_ ? std::move(*bookmarks_) : std::vector<BeamBookmark>{}) {}

// Trimming serves only the blank test. A name with spaces inside its quotes is returned with them.
std::optional<std::string> BeamSettings::prettyHostName(const std::filesystem::path& machineInfo) {
    auto name = shellAssignment(machineInfo, "PRETTY_HOSTNAME");
    if (!name || text::trimmed(*name).empty()) return std::nullopt;
    return name;
}

std::string BeamSettings::defaultLANDeviceName() {
    if (auto pretty = prettyHostName("/etc/machine-info")) return *pretty;
    // The buffer is zero-filled and its last byte is withheld from gethostname, so the text is
    // terminated even if the name was cut short.
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) == 0 && buffer[0] != '\0') return std::string(buffer.data());
    return "This Computer";
}

std::string BeamSettings::makeLANPIN() {
    // Rejection sampling: only draws below the largest multiple of 9000 are used, so every PIN
    // is equally likely.
    constexpr std::uint32_t kRange = 9000;
    // This works out to 4294962000, which is 477218 times 9000. Taking the 5296 draws from there
    // up as well would make the lowest remainders slightly more frequent.
    constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
    std::uint32_t draw = 0;
    do {
        // A failed draw throws instead of falling back to predictable digits. The exception also
        // reaches callers of the constructor and of the JSON reader when they need a default PIN.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1)
            throw std::runtime_error("the secure random source failed");
    } while (draw >= kLimit);
    // The remainder runs from 0 to 8999, and adding 1000 gives a PIN without a leading zero: a
    // draw of 9001 becomes 1001.
    return fmt::format("{:04d}", draw % kRange + 1000);
}

std::string BeamSettings::defaultLANDownloadDirectory() {
    const auto downloads = xdgDownloadFolder().value_or(platform::homeFolder() / "Downloads");
    return downloads.string() + "/VaelBeam";
}

// Writes the worker count as it stands. A value assigned outside the range is stored that way and
// clamped when read back.
void to_json(Json& j, const BeamSettings& s) {
    j = Json::object();
    j["parallelWorkers"] = s.parallelWorkers;
    j["verifySHA256OnTransfer"] = s.verifySHA256OnTransfer;
    j["lanDeviceName"] = s.lanDeviceName;
    j["lanPort"] = s.lanPort;
    j["lanRequirePIN"] = s.lanRequirePIN;
    j["lanPIN"] = s.lanPIN;
    j["lanDownloadDirectory"] = s.lanDownloadDirectory;
    j["syncExcludedPatterns"] = s.syncExcludedPatterns;
    j["bookmarks"] = s.bookmarks;
}

// Works on a separate value and replaces the target only at the end, so a key that fails leaves
// the caller's settings untouched.
void from_json(const Json& j, BeamSettings& settings) {
    json::object(j, "BeamSettings");
    BeamSettings s;
    s.parallelWorkers = clampWorkers(json::value<std::int64_t>(j, "parallelWorkers", s.parallelWorkers));
    s.verifySHA256OnTransfer = json::value<bool>(j, "verifySHA256OnTransfer", s.verifySHA256OnTransfer);
    s.lanDeviceName = json::value<std::string>(j, "lanDeviceName", s.lanDeviceName);
    // Reads the port in 64 bits so that the range can be tested before narrowing. Without the
    // test, 70000 would wrap to 4464.
    if (const Json* port = json::find(j, "lanPort")) {
        const auto value = json::as<std::uint64_t>(*port, "lanPort");
        if (value > 0xFFFF) json::fail("lanPort", "number out of the 16-bit port range");
        s.lanPort = static_cast<std::uint16_t>(value);
    }
    s.lanRequirePIN = json::value<bool>(j, "lanRequirePIN", s.lanRequirePIN);
    s.lanPIN = json::value<std::string>(j, "lanPIN", s.lanPIN);
    s.lanDownloadDirectory = json::value<std::string>(j, "lanDownloadDirectory", s.lanDownloadDirectory);
    // A present list replaces the default patterns instead of adding to them, so an empty array
    // means nothing is excluded.
    if (const Json* patterns = json::find(j, "syncExcludedPatterns"))
        s.syncExcludedPatterns = json::arrayOf<std::string>(*patterns, "syncExcludedPatterns");
    if (const Json* bookmarks = json::find(j, "bookmarks")) {
        if (!bookmarks->is_array()) json::fail("bookmarks", "expected an array");
        s.bookmarks = bookmarks->get<std::vector<BeamBookmark>>();
    }
    settings = std::move(s);
}

}  // namespace vael

/*
 * Stores settings as one JSON object per file and gives typed access by key. Getters take a
 * process-wide mutex and read through a cache that is checked against the file's metadata. Setters
 * and remove go through modify, which adds a file lock, rereads the object, changes it and
 * replaces the file atomically. The typed getters build on jsonValue and parse its text again.
 */
#include "Platform/UserDefaults.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/Folders.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace vael::platform {
namespace {

using nlohmann::json;

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}

json parseObject(const std::filesystem::path& file) {
    std::optional<std::string> text;
    try {
        text = readFileText(FileSystem::real(), file);
    } catch (const std::system_error&) {
        return json::object();
    }
    if (!text) return json::object();
    // With exceptions turned off, malformed text yields a discarded value. That is not an object,
    // so it reads as empty like a file holding an array or a number.
    json value = json::parse(*text, nullptr, false);
    return value.is_object() ? value : json::object();
}

// Every read looks at the file again, but parses it only when its identity or modification time
// changed: each write replaces the file (a new inode), so no change can go unnoticed.
struct CachedFile {
    dev_t device;
    ino_t inode;
    timespec modified;
    off_t size;
    json object;
};

json readObject(const std::filesystem::path& file) {
    static std::map<std::string, CachedFile> cache;  // guarded by defaultsMutex()
    struct stat st {};
    // Forgets the cached object when the file cannot be examined, so deleted settings do not
    // linger.
    if (::stat(file.c_str(), &st) != 0) {
        cache.erase(file.string());
        return json::object();
    }
    auto it = cache.find(file.string());
    if (it != cache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
        it->second.size == st.st_size && it->second.modified.tv_sec == st.st_mtim.tv_sec &&
        it->second.modified.tv_nsec == st.st_mtim.tv_nsec)
        return it->second.object;
    // The metadata was taken before this read. If the file is replaced in between, the new content
    // is cached under the old identity, and the next call sees a mismatch and parses again.
    json object = parseObject(file);
    cache[file.string()] = {st.st_dev, st.st_ino, st.st_mtim, st.st_size, object};
    return object;
}

// Runs one change as a locked read-modify-write cycle. The mutex is not recursive, so the change
// must not call back into a UserDefaults getter or setter.
template <class Change>
void modify(const std::filesystem::path& file, Change change) {
    std::lock_guard guard(defaultsMutex());
    // The folder must exist first, because the lock file is created beside the settings file.
    createPrivateFolder(FileSystem::real(), file.parent_path());
    // Serialises read-modify-write cycles with other processes writing the same domain.
    FileLock lock(file.string() + ".lock");
    // Read after both locks are held; an object read earlier could lack another process's latest
    // write, and writing it back would undo that write.
    json object = readObject(file);
    change(object);
    writeFileAtomically(FileSystem::real(), file, object.dump(2) + "\n");
}

}  // namespace

std::string executableName() {
    // The executable of a running process does not change, so it is looked up once.
    static const std::string name = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec && !exe.filename().empty()) return exe.filename().string();
        return std::string(program_invocation_short_name);
    }();
    return name;
}

UserDefaults UserDefaults::standard() { return UserDefaults(std::nullopt, std::nullopt); }
UserDefaults UserDefaults::domain(std::string name) { return UserDefaults(std::move(name), std::nullopt); }
UserDefaults UserDefaults::atFile(std::filesystem::path file) { return UserDefaults(std::nullopt, std::move(file)); }

// An explicit file wins over a domain. Domain "demo" gives "vael-defaults/demo.json" under the
// configuration folder.
std::filesystem::path UserDefaults::file() const {
    if (file_) return *file_;
    return configFolder() / "vael-defaults" / (domain_.value_or(executableName()) + ".json");
}

// The result is JSON text, so a stored string comes back with its quotes and escapes.
std::optional<std::string> UserDefaults::jsonValue(std::string_view key) const {
    std::lock_guard guard(defaultsMutex());
    const json object = readObject(file());
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return it->dump();
}

void UserDefaults::setJSONValue(std::string_view key, std::string_view jsonText) {
    json value = json::parse(jsonText);  // throws on malformed text before anything is written
    modify(file(), [&](json& object) { object[std::string(key)] = std::move(value); });
}

// A value of another type gives nullopt, just like an absent key; a stored 5 is not converted to
// "5".
std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto text = jsonValue(key);
    if (!text) return std::nullopt;
    json value = json::parse(*text);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    modify(file(), [&](json& object) { object[std::string(key)] = std::string(value); });
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    auto text = jsonValue(key);
    if (!text) return std::nullopt;
    json value = json::parse(*text);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

void UserDefaults::setBool(std::string_view key, bool value) {
    modify(file(), [&](json& object) { object[std::string(key)] = value; });
}

// Removing an absent key is no error, but the file is still written again.
void UserDefaults::remove(std::string_view key) {
    modify(file(), [&](json& object) { object.erase(std::string(key)); });
}

}  // namespace vael::platform

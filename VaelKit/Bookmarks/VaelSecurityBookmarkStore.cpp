/*
 * Keeps a map from standardised path to bookmark data in the user defaults, stored as one JSON
 * object of base64 strings. Saving and removing each read the whole map, change one entry and
 * write the whole map back under lock_, so threads sharing a store do not overwrite each other's
 * change. Listing copies the map under the lock and checks the file system after releasing it.
 */
#include "VaelKit/Bookmarks/VaelSecurityBookmarkStore.hpp"

#include "VaelKit/Core/Base64.hpp"
#include "Platform/FileIO.hpp"
#include "VaelKit/Core/Json.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace vael {
namespace {

using Dictionary = std::map<std::string, Bytes>;

// Four letters decode to three bytes, and padding is then taken off: "TQ==" gives n = 3, less two
// for the padding, so one byte. The spare byte in the buffer gives empty text real storage to
// decode into; its result is an empty value, not nullopt.
std::optional<Bytes> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding bytes as output.
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

// Data values are stored as base64 strings; a value of any other shape makes the whole stored
// dictionary count as empty.
Dictionary readDictionary(const platform::UserDefaults& defaults, const std::string& key) {
    auto text = defaults.jsonValue(key);
    if (!text) return {};
    try {
        const Json doc = json::parse(*text);
        if (!doc.is_object()) return {};
        Dictionary out;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_string()) return {};
            auto data = unbase64(it.value().get_ref<const std::string&>());
            if (!data) return {};
            out[it.key()] = std::move(*data);
        }
        return out;
    } catch (const JsonDecodeError&) {
        return {};
    }
}

void writeDictionary(platform::UserDefaults& defaults, const std::string& key, const Dictionary& dictionary) {
    // Starting from an explicit object means a map with no entries is still stored as an object,
    // the shape readDictionary requires.
    Json doc = Json::object();
    for (const auto& [path, data] : dictionary) doc[path] = base64Encode(data);
    defaults.setJSONValue(key, doc.dump());
}

}  // namespace

VaelSecurityBookmarkStore::VaelSecurityBookmarkStore(std::string storageKey, platform::UserDefaults defaults)
    : storageKey_(std::move(storageKey)), defaults_(std::move(defaults)) {}

std::string VaelSecurityBookmarkStore::standardizedPath(const std::filesystem::path& url) {
    // The normalising is textual and does not follow symbolic links. With /home/a as the current
    // directory, "docs/../b/" becomes "/home/a/b/" and then loses its slash; the size test below
    // keeps the root "/" whole.
    std::string path = std::filesystem::absolute(url).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

Bytes VaelSecurityBookmarkStore::makeBookmarkData(const std::filesystem::path& url) {
    const std::string path = standardizedPath(url);
    struct stat st {};
    // stat follows symbolic links, so the device and inode recorded below are those of the link's
    // target, while the path stays that of the link.
    if (::stat(path.c_str(), &st) != 0) throw platform::systemError(errno, "bookmark " + path);
    Json doc = Json::object();
    doc["path"] = path;
    doc["device"] = static_cast<std::uint64_t>(st.st_dev);
    doc["inode"] = static_cast<std::uint64_t>(st.st_ino);
    return toBytes(doc.dump());
}

std::optional<std::filesystem::path> VaelSecurityBookmarkStore::resolveBookmarkData(ByteView data) {
    try {
        const Json doc = json::parse(toString(data));
        const auto path = json::required<std::string>(doc, "path");
        // Both values are read and discarded: data lacking them counts as damaged, but they are
        // not compared with the file found now.
        json::required<std::uint64_t>(doc, "device");
        json::required<std::uint64_t>(doc, "inode");
        struct stat st {};
        // The empty test must come before front(). A relative path is refused because its meaning
        // would change with the current directory.
        if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &st) != 0) return std::nullopt;
        return std::filesystem::path(path);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

void VaelSecurityBookmarkStore::saveBookmark(const std::filesystem::path& url) {
    // Built before the lock is taken, so the file system is not touched while holding it, and a
    // throw leaves the stored dictionary as it was.
    Bytes data = makeBookmarkData(url);
    std::lock_guard guard(lock_);
    Dictionary dictionary = readDictionary(defaults_, storageKey_);
    // Saving a path again replaces its entry, which refreshes the recorded device and inode.
    dictionary[standardizedPath(url)] = std::move(data);
    writeDictionary(defaults_, storageKey_, dictionary);
}

std::vector<std::filesystem::path> VaelSecurityBookmarkStore::resolveAllBookmarks() const {
    Dictionary dictionary;
    {
        std::lock_guard guard(lock_);
        dictionary = readDictionary(defaults_, storageKey_);
    }
    std::vector<std::filesystem::path> out;
    for (const auto& [_, data] : dictionary)
        if (auto path = resolveBookmarkData(data)) out.push_back(*path);
    // The map is ordered by its keys, but the returned paths come from inside the data, so the
    // order is settled on the paths themselves.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.string() < b.string(); });
    return out;
}

void VaelSecurityBookmarkStore::removeBookmark(std::string_view path) {
    try {
        std::lock_guard guard(lock_);
        Dictionary dictionary = readDictionary(defaults_, storageKey_);
        // The path is compared as given: "/a/b/" does not match an entry saved as "/a/b". An
        // absent key erases nothing.
        dictionary.erase(std::string(path));
        writeDictionary(defaults_, storageKey_, dictionary);
    } catch (const std::exception&) {
        // Removal never fails towards the caller; the entry simply stays.
    }
}

}  // namespace vael

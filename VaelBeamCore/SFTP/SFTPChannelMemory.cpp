/*
 * Remembers, in a small JSON file, the servers listed as needing one channel per connection. Both
 * functions read the file afresh on each call and keep nothing in memory, so a server recorded by
 * one call is found by the next.
 */
#include "VaelBeamCore/SFTP/SFTPChannelMemory.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"

#include <algorithm>

namespace vael::SFTPChannelMemory {

namespace {

constexpr std::string_view serversKey = "oneChannelPerConnection";

// A file that is absent, unreadable or of another shape gives an empty list, so the lookup answers
// false instead of failing.
Json readServers(platform::FileSystem& fileSystem, const std::filesystem::path& file) {
    try {
        const auto bytes = fileSystem.readFile(file, {.maxBytes = maxFileBytes});
        if (!bytes) return Json::array();
        Json document = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!document.is_object()) return Json::array();
        const auto servers = document.find(serversKey);
        if (servers == document.end() || !servers->is_array()) return Json::array();
        return *servers;
    } catch (const std::exception&) {
        return Json::array();
    }
}

bool names(const Json& server, std::string_view host, std::int64_t port) {
    if (!server.is_object()) return false;
    const auto h = server.find("host");
    const auto p = server.find("port");
    // The types are checked before get, which would throw on a mismatch. Hosts match regardless of
    // ASCII case.
    return h != server.end() && h->is_string() && p != server.end() && p->is_number_integer() &&
           text::asciiLowercased(h->get<std::string>()) == text::asciiLowercased(host) &&
           p->get<std::int64_t>() == port;
}

}  // namespace

bool needsOneChannel(platform::FileSystem& fileSystem, const std::filesystem::path& file, std::string_view host,
                     std::int64_t port) {
    const Json servers = readServers(fileSystem, file);
    return std::any_of(servers.begin(), servers.end(), [&](const Json& s) { return names(s, host, port); });
}

void rememberOneChannel(platform::FileSystem& fileSystem, const std::filesystem::path& file, std::string_view host,
                        std::int64_t port) {
    Json servers = readServers(fileSystem, file);
    // A known server ends the call without a write, so the list holds no duplicates.
    if (std::any_of(servers.begin(), servers.end(), [&](const Json& s) { return names(s, host, port); })) return;
    servers.push_back({{"host", std::string(host)}, {"port", port}});
    // The folder must exist before the file is written. The document is rebuilt from the list and
    // replaced whole.
    platform::createPrivateFolder(fileSystem, file.parent_path());
    platform::writeFileAtomically(fileSystem, file,
                                  json::encodePretty(Json{{std::string(serversKey), servers}}) + "\n");
}

}  // namespace vael::SFTPChannelMemory

/*
 * Turns names sent by other machines into text fit to show or save, finds this machine's IPv4
 * addresses and draws QR codes. Sanitizing works on the text alone; uniqueSaveURL then expects a
 * name that is already a single path component, shortens it where needed and numbers it until it
 * is free in the folder. The address functions filter and rank what a lister reports and always
 * yield at least one address, which primaryLANIPv4 relies on.
 */
#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"

#include "Platform/FileSystem.hpp"
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "VaelKit/Imaging/QRCodeImage.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vael::LANNetworkHelpers {
namespace {

constexpr std::string_view fallbackFileName = "beamed-file.bin";
constexpr std::string_view forbiddenASCII = "/:\\*?\"<>|";

// Scalars that change how the text around them is shown without showing themselves: the
// control characters (category Cc), the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A...U+202E, U+2066...U+2069) and the line and paragraph separators. "photo\u202Egnp.exe"
// would otherwise show as "photoexe.png".
bool changesHowTextShows(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x061C || scalar == 0x200E ||
           scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069) ||
           scalar == 0x2028 || scalar == 0x2029;
}

// Every such scalar, and every ASCII character of `alsoReplaced`, as "_". The text is valid UTF-8.
std::string replaceHidden(std::string_view text, std::string_view alsoReplaced) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for two, three or four
        // bytes. E2 80 AE gives 2, then 0x80, then 0x202E, and becomes a single "_".
        char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool replaced = changesHowTextShows(scalar) ||
                              (length == 1 && alsoReplaced.find(static_cast<char>(lead)) != std::string_view::npos);
        if (replaced)
            out += '_';
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string lastPathPart(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto end = slashed.find_last_not_of('/');
    // A name of nothing but separators, or an empty one, comes back unchanged;
    // sanitizeIncomingFileName then turns "//" into "__". Otherwise trailing separators are
    // ignored, so "dir\a.txt/" gives "a.txt".
    if (end == std::string::npos) return name;
    const auto slash = slashed.find_last_of('/', end);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return slashed.substr(start, end + 1 - start);
}

// The extension is the text after the last dot, when that dot neither starts nor ends the name.
std::pair<std::string_view, std::string_view> stemAndExtension(std::string_view name) {
    // "a.tar.gz" splits into "a.tar" and "gz", while ".profile" and "name." are all stem. Both
    // parts are views into `name`, which must outlive them.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// stem + suffix + "." + extension, the stem cut so the whole fits into one path component.
std::string fittedName(std::string_view stem, std::string_view suffix, std::string_view extension) {
    const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
    if (stem.size() + tail <= maxFileNameBytes) {
        std::string name(stem);
        name += suffix;
        if (!extension.empty()) name.append(".").append(extension);
        return name;
    }
    // Here the suffix and extension leave no room for a stem. The suffix is kept whole at the very
    // end, because the numbering in uniqueSaveURL depends on it; it must be shorter than the
    // limit.
    if (tail >= maxFileNameBytes) {
        // An extension too long to keep is cut with the rest.
        std::string whole(stem);
        if (!extension.empty()) whole.append(".").append(extension);
        return std::string(text::utf8Prefix(whole, maxFileNameBytes - suffix.size())) + std::string(suffix);
    }
    // The cut stem plus the tail now fits, so this call returns from the first branch.
    return fittedName(text::utf8Prefix(stem, maxFileNameBytes - tail), suffix, extension);
}

// Lower ranks come first: "eth0" and "wlan0" give 0, "docker0" gives 2 and "tun0" gives 1.
int interfaceRank(std::string_view name) {
    for (std::string_view first : {"en", "eth", "wl"})
        if (name.starts_with(first)) return 0;
    for (std::string_view last : {"docker", "br-", "virbr", "veth"})
        if (name.starts_with(last)) return 2;
    return 1;
}

}  // namespace

std::string sanitizeIncomingFileName(std::string_view rawName) {
    // The order matters: replaceHidden needs valid UTF-8, and the last path part must be taken
    // while the separators are still there, or "dir/a.txt" would become "dir_a.txt".
    std::string name = text::trimmed(replaceHidden(lastPathPart(text::validUtf8(rawName)), forbiddenASCII));
    // With the leading dots gone the result cannot be a hidden file, and ".." becomes empty and
    // ends as the fallback name.
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Pairs are taken from the left, so "a...b" becomes "a_.b" and no ".." remains.
        if (name.compare(i, 2, "..") == 0) {
            out += '_';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out.empty() ? std::string(fallbackFileName) : out;
}

// Replaces only the hidden scalars; separators and dots stay, so the result is for display and not
// for building a path.
std::string sanitizeSenderName(std::string_view rawName) {
    return replaceHidden(text::validUtf8(rawName), {});
}

std::filesystem::path uniqueSaveURL(const std::filesystem::path& directory, std::string_view fileName,
                                    platform::FileSystem* fileSystem) {
    auto& fs = fileSystem ? *fileSystem : platform::FileSystem::real();
    const auto [stem, extension] = stemAndExtension(fileName);
    const auto free = [&](const std::string& name) { return !fs.exists(directory / name); };

    if (const auto first = fittedName(stem, "", extension); free(first)) return directory / first;
    for (int i = 1; i <= 9999; ++i) {
        // Each candidate is fitted anew because a longer number leaves less room for the stem. The
        // number goes before the extension: "a.txt", "a (1).txt", "a (2).txt".
        const auto candidate = fittedName(stem, " (" + std::to_string(i) + ")", extension);
        if (free(candidate)) return directory / candidate;
    }
    // After 9999 taken numbers a random UUID makes the name distinct without another check. It
    // stands in front because fittedName cuts the stem from its end.
    const std::string prefixed = Uuid::random().string() + "-" + std::string(fileName);
    const auto [prefixedStem, prefixedExtension] = stemAndExtension(prefixed);
    return directory / fittedName(prefixedStem, "", prefixedExtension);
}

std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress address{entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags, std::nullopt};
        if (entry->ifa_addr) {
            // For families other than IPv4 only the leading sockaddr bytes are copied: enough to
            // read the family, not a whole IPv6 address.
            const std::size_t length = entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ifa_addr);
            address.address = Bytes(bytes, bytes + length);
        }
        out.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> localIPv4Addresses(const InterfaceLister& lister) {
    const auto list = lister();
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : list ? *list : std::vector<InterfaceAddress>{}) {
        if (!(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK) || !entry.address) continue;
        // The size check keeps the copy below within the lister's bytes, and the family is read
        // only after it.
        if (entry.address->size() < sizeof(sockaddr_in)) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry.address->data(), sizeof address);
        if (address.sin_family != AF_INET) continue;
        std::array<char, NI_MAXHOST> host{};
        // NI_NUMERICHOST gives the dotted form without a name lookup.
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host.data(), host.size(), nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        std::string text(host.data());
        // Link-local addresses are self-assigned and not routed, so they are left out.
        if (text.starts_with("169.254.")) continue;
        found.emplace_back(entry.name, std::move(text));
    }
    // Equal ranks are ordered by name as text, so "eth10" precedes "eth2"; the stable sort keeps
    // the lister's order among addresses of one interface.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const int rankA = interfaceRank(a.first), rankB = interfaceRank(b.first);
        return rankA != rankB ? rankA < rankB : a.first < b.first;
    });
    std::vector<std::string> addresses;
    for (auto& [name, address] : found) addresses.push_back(std::move(address));
    // Loopback stands in when nothing qualified or the lister failed, so callers may take the
    // front element.
    if (addresses.empty()) addresses.emplace_back("127.0.0.1");
    return addresses;
}

std::string primaryLANIPv4(const InterfaceLister& lister) { return localIPv4Addresses(lister).front(); }

std::optional<Bytes> generateQRCodeImage(std::string_view text, double size) {
    const auto matrix = QRCodeImage::encode(text);
    if (!matrix) return std::nullopt;
    // The scale is `size` per module: 200 over a width of 25 gives 8. A size of 20 would give 0.8
    // and is raised to 1, so the image can exceed `size`; a non-finite size also falls back to 1.
    const double scale = size / std::max(matrix->width, 1);
    return QRCodeImage::png(*matrix, std::isfinite(scale) && scale > 1 ? scale : 1.0);
}

}  // namespace vael::LANNetworkHelpers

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

// Every scalar of the forbidden set (NUL and every other control character of category Cc
// included) as "_". The text is valid UTF-8, so a C1 control is always the pair C2 80...C2 9F.
std::string mapForbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1Control = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1Control) {
            out += '_';
            ++i;
        } else if (c < 0x20 || c == 0x7F || forbiddenASCII.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string lastPathPart(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto end = slashed.find_last_not_of('/');
    if (end == std::string::npos) return name;
    const auto slash = slashed.find_last_of('/', end);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return slashed.substr(start, end + 1 - start);
}

// The extension is the text after the last dot, when that dot neither starts nor ends the name.
std::pair<std::string_view, std::string_view> stemAndExtension(std::string_view name) {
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
    if (tail >= maxFileNameBytes) {
        // An extension too long to keep is cut with the rest.
        std::string whole(stem);
        if (!extension.empty()) whole.append(".").append(extension);
        return std::string(text::utf8Prefix(whole, maxFileNameBytes - suffix.size())) + std::string(suffix);
    }
    return fittedName(text::utf8Prefix(stem, maxFileNameBytes - tail), suffix, extension);
}

int interfaceRank(std::string_view name) {
    for (std::string_view first : {"en", "eth", "wl"})
        if (name.starts_with(first)) return 0;
    for (std::string_view last : {"docker", "br-", "virbr", "veth"})
        if (name.starts_with(last)) return 2;
    return 1;
}

}  // namespace

std::string sanitizeIncomingFileName(std::string_view rawName) {
    std::string name = text::trimmed(mapForbidden(lastPathPart(text::validUtf8(rawName))));
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "..") == 0) {
            out += '_';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out.empty() ? std::string(fallbackFileName) : out;
}

std::filesystem::path uniqueSaveURL(const std::filesystem::path& directory, std::string_view fileName,
                                    platform::FileSystem* fileSystem) {
    auto& fs = fileSystem ? *fileSystem : platform::FileSystem::real();
    const auto [stem, extension] = stemAndExtension(fileName);
    const auto free = [&](const std::string& name) { return !fs.exists(directory / name); };

    if (const auto first = fittedName(stem, "", extension); free(first)) return directory / first;
    for (int i = 1; i <= 9999; ++i) {
        const auto candidate = fittedName(stem, " (" + std::to_string(i) + ")", extension);
        if (free(candidate)) return directory / candidate;
    }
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
        if (entry.address->size() < sizeof(sockaddr_in)) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry.address->data(), sizeof address);
        if (address.sin_family != AF_INET) continue;
        std::array<char, NI_MAXHOST> host{};
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host.data(), host.size(), nullptr, 0,
                          NI_NUMERICHOST) != 0)
            continue;
        std::string text(host.data());
        if (text.starts_with("169.254.")) continue;
        found.emplace_back(entry.name, std::move(text));
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const int rankA = interfaceRank(a.first), rankB = interfaceRank(b.first);
        return rankA != rankB ? rankA < rankB : a.first < b.first;
    });
    std::vector<std::string> addresses;
    for (auto& [name, address] : found) addresses.push_back(std::move(address));
    if (addresses.empty()) addresses.emplace_back("127.0.0.1");
    return addresses;
}

std::string primaryLANIPv4(const InterfaceLister& lister) { return localIPv4Addresses(lister).front(); }

std::optional<Bytes> generateQRCodeImage(std::string_view text, double size) {
    const auto matrix = QRCodeImage::encode(text);
    if (!matrix) return std::nullopt;
    const double scale = size / std::max(matrix->width, 1);
    return QRCodeImage::png(*matrix, std::isfinite(scale) && scale > 1 ? scale : 1.0);
}

}  // namespace vael::LANNetworkHelpers

#pragma once
// Helpers the LAN service and the transfer library share: file names from the network made safe
// as one path component, free save names in a folder, this machine's LAN IPv4 addresses, and the
// QR image of a text. Stateless; every function may be called from any thread.

#include "VaelKit/Core/Bytes.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::platform {
class FileSystem;
}

namespace vael::LANNetworkHelpers {

// A name a peer sent, reduced to its last path part (in "/" or "\\" notation) with forbidden,
// control and bidirectional control characters as "_", no surrounding white space, no leading
// dots and no ".."; never empty ("beamed-file.bin" when nothing is left).
std::string sanitizeIncomingFileName(std::string_view rawName);

// A sender's name as a peer sent it, valid UTF-8 with control and bidirectional control
// characters as "_", so it shows as what it is wherever it is shown.
std::string sanitizeSenderName(std::string_view rawName);

// The longest a stored name may be, in bytes.
inline constexpr std::size_t maxFileNameBytes = 255;

// `directory / fileName` when nothing (of any kind, a dangling link too) is there; else the first
// free "<stem> (<i>).<extension>" for i in 1...9999; else "<UUID>-<fileName>", unchecked. Each
// candidate longer than 255 bytes has its stem cut at a character boundary, extension kept.
std::filesystem::path uniqueSaveURL(const std::filesystem::path& directory, std::string_view fileName,
                                    platform::FileSystem* fileSystem = nullptr);

// One entry of the system's interface-address list.
struct InterfaceAddress {
    std::string name;
    unsigned flags = 0;            // IFF_* of the interface
    std::optional<Bytes> address;  // the raw socket address, when the entry has one
};
// The list, or nullopt when it cannot be read.
using InterfaceLister = std::function<std::optional<std::vector<InterfaceAddress>>()>;
std::optional<std::vector<InterfaceAddress>> systemInterfaceAddresses();

// Dotted-decimal addresses of up, non-loopback interfaces, link-local ones left out: wired and
// wireless interfaces (en*, eth*, wl*) first and container or virtual bridges (docker*, br-*,
// virbr*, veth*) last, by interface name within each group. Never empty: "127.0.0.1" stands in
// when nothing qualifies or the list cannot be read.
std::vector<std::string> localIPv4Addresses(const InterfaceLister& lister = systemInterfaceAddresses);
std::string primaryLANIPv4(const InterfaceLister& lister = systemInterfaceAddresses);

// A PNG of the text's QR code, scaled by max(size / width, 1) where width counts the symbol's
// modules with its quiet zone, so it is never smaller than one pixel a module; nullopt when the
// text cannot be encoded or the image would be absurdly large.
std::optional<Bytes> generateQRCodeImage(std::string_view text, double size);

}  // namespace vael::LANNetworkHelpers

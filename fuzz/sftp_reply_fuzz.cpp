// Replies of an SFTP server come from the network: any bytes, cut anywhere, must give whole
// packets and replies within the protocol's bounds or sftp::ProtocolError, never a crash; and a
// listing's names become entries only inside the listed folder, none holding a NUL.
#include "VaelBeamCore/SFTP/SFTPProtocol.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace sftp = vael::sftp;
    // The first byte picks where the stream is cut, so packets arrive in pieces of every size.
    const std::size_t piece = size > 0 ? std::size_t(data[0] % 64) + 1 : 1;
    sftp::PacketReader reader;
    bool first = true;
    try {
        for (std::size_t at = size > 0 ? 1 : 0; at < size; at += piece) {
            reader.append(data + at, std::min(piece, size - at));
            while (const auto packet = reader.next()) {
                if (packet->empty() || packet->size() > sftp::maxPacketBytes) std::abort();
                if (first) {
                    first = false;
                    try {
                        sftp::decodeVersion(*packet);
                        continue;
                    } catch (const sftp::ProtocolError&) {
                        // Not a version: read it as a reply as well.
                    }
                }
                try {
                    const sftp::Reply reply = sftp::decodeReply(*packet);
                    if (reply.type == sftp::PacketType::handle &&
                        (reply.bytes.empty() || reply.bytes.size() > sftp::maxHandleBytes))
                        std::abort();
                    for (const auto& entry : reply.names) {
                        if (entry.attributes.permissions && sftp::permissionsText(*entry.attributes.permissions).size() != 10)
                            std::abort();
                    }
                    for (const auto& entry : vael::SFTPStorageProvider::listedEntries("/listed/", reply.names)) {
                        const std::string_view name = entry.name;
                        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
                            name.find('\0') != std::string_view::npos || entry.path != "/listed/" + entry.name)
                            std::abort();
                    }
                } catch (const sftp::ProtocolError&) {
                }
            }
        }
    } catch (const sftp::ProtocolError&) {
        // A bad length ends the stream.
    }
    return 0;
}

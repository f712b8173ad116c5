#pragma once
// The SSH file transfer protocol, version 3: requests as bytes, and replies read back from bytes.
//
// Every packet is a uint32 length, then a type byte, then (for all but the opening pair) a uint32
// request id and the fields of its type. Replies come from the server, so they are read
// defensively: a packet longer than maxPacketBytes is refused before it is buffered, every length
// inside is checked against the bytes that are there, handles are bounded as the protocol bounds
// them, and a packet that does not hold what its type promises is a ProtocolError, never a guess.

#include "VaelKit/Core/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vael::sftp {

enum class PacketType : std::uint8_t {
    init = 1,
    version = 2,
    open = 3,
    close = 4,
    read = 5,
    write = 6,
    lstat = 7,
    fstat = 8,
    setstat = 9,
    fsetstat = 10,
    opendir = 11,
    readdir = 12,
    remove = 13,
    mkdir = 14,
    rmdir = 15,
    realpath = 16,
    stat = 17,
    rename = 18,
    status = 101,
    handle = 102,
    data = 103,
    name = 104,
    attrs = 105,
    extended = 200,
    extendedReply = 201,
};

namespace Status {
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t eof = 1;
inline constexpr std::uint32_t noSuchFile = 2;
inline constexpr std::uint32_t permissionDenied = 3;
inline constexpr std::uint32_t failure = 4;
inline constexpr std::uint32_t badMessage = 5;
inline constexpr std::uint32_t noConnection = 6;
inline constexpr std::uint32_t connectionLost = 7;
inline constexpr std::uint32_t opUnsupported = 8;
}  // namespace Status

namespace OpenFlag {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t exclusive = 0x20;
}  // namespace OpenFlag

// The largest packet either side sends; OpenSSH's limit, which other servers keep too.
inline constexpr std::size_t maxPacketBytes = 256 * 1024;
// A handle is at most this long, as the protocol says.
inline constexpr std::size_t maxHandleBytes = 256;

inline constexpr std::string_view posixRenameExtension = "posix-rename@openssh.com";

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
    // The st_mode bits: type and permissions.
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> accessTime;
    std::optional<std::uint32_t> modifyTime;

    bool isDirectory() const { return permissions && (*permissions & 0170000) == 0040000; }
    bool isRegularFile() const { return permissions && (*permissions & 0170000) == 0100000; }
    bool isSymbolicLink() const { return permissions && (*permissions & 0170000) == 0120000; }

    bool operator==(const Attributes&) const = default;
};

struct NameEntry {
    std::string name;
    std::string longName;
    Attributes attributes;

    bool operator==(const NameEntry&) const = default;
};

struct Version {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;

    bool offers(std::string_view extension) const;
};

// One reply. Only the fields of its type are set: status and message for `status`, bytes for
// `handle`, `data` and `extendedReply`, names for `name`, attributes for `attrs`.
struct Reply {
    PacketType type = PacketType::status;
    std::uint32_t id = 0;
    std::uint32_t status = Status::ok;
    std::string message;
    std::string bytes;
    std::vector<NameEntry> names;
    Attributes attributes;

    bool isOK() const { return type == PacketType::status && status == Status::ok; }
};

// A reply type as one bit of a set; 0 for a type that is no reply.
constexpr std::uint32_t replyBit(PacketType type) {
    const auto value = static_cast<std::uint32_t>(type);
    if (value >= 101 && value <= 105) return 1u << (value - 101);
    return type == PacketType::extendedReply ? 1u << 5 : 0;
}

// One request without its id, which the session assigns as it sends it. `payload` follows the
// fields (a write's data) and is copied when the request is sent, not before.
struct Request {
    PacketType type = PacketType::status;
    std::string fields;
    ByteView payload{};
    // The reply types this request may get (replyBit of each): a reply of another type breaks
    // the protocol.
    std::uint32_t replyTypes = replyBit(PacketType::status);
    // For a read: the most data its reply may carry.
    std::uint32_t maxDataBytes = 0;

    // The whole packet with `id`, length first.
    std::size_t packetSize() const;
    void appendPacket(std::string& out, std::uint32_t id) const;
};

std::string encodeInit();

Request open(std::string_view path, std::uint32_t flags, const Attributes& attributes);
Request close(std::string_view handle);
Request read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
// `data` must stay valid until the request is sent.
Request write(std::string_view handle, std::uint64_t offset, ByteView data);
Request fstat(std::string_view handle);
Request fsetstat(std::string_view handle, const Attributes& attributes);
// The attributes of what `path` names: with `stat`, of what a symbolic link there points to;
// with `lstat`, of the link itself.
Request stat(std::string_view path);
Request lstat(std::string_view path);
Request opendir(std::string_view path);
Request readdir(std::string_view handle);
Request remove(std::string_view path);
Request mkdir(std::string_view path, const Attributes& attributes);
Request rmdir(std::string_view path);
Request realpath(std::string_view path);
// Fails when `to` exists, as the protocol's rename does.
Request rename(std::string_view from, std::string_view to);
// Replaces `to` (a file) atomically, where the server offers the extension.
Request posixRename(std::string_view from, std::string_view to);

// Cuts a byte stream into packets. Bytes go in as they arrive; whole packets come out.
class PacketReader {
public:
    void append(const std::uint8_t* data, std::size_t size);
    // The next whole packet (its type byte and what follows, without the length), valid until
    // the next call; nullopt until one is complete. A length of 0 or above maxPacketBytes throws
    // ProtocolError before its bytes are waited for.
    std::optional<std::span<const std::uint8_t>> next();
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    Bytes buffer_;
    std::size_t start_ = 0;
};

// The server's first packet.
Version decodeVersion(std::span<const std::uint8_t> packet);
// Any later packet.
Reply decodeReply(std::span<const std::uint8_t> packet);

// Whether a name a listing gives can name an entry of the listed folder: not empty, not "." or
// "..", and holding neither "/" nor NUL. No file system's entry has such a name; joined to the
// folder's path, it would name something else or be cut short.
bool isEntryName(std::string_view name);

// "drwxr-xr-x" for a mode, as ls prints it.
std::string permissionsText(std::uint32_t mode);

}  // namespace vael::sftp

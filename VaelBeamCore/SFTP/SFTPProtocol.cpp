/*
 * Builds SFTP requests as byte strings and turns the server's bytes back into typed replies, with
 * no input or output of its own. A request function encodes its fields and notes which reply types
 * may answer it; appendPacket later frames them with length, type and id. Incoming bytes go
 * through PacketReader, which cuts out whole packets: the first belongs in decodeVersion, later
 * ones in decodeReply. Both decoders read through a Cursor, which throws ProtocolError when a
 * field runs past its packet, and copy what they keep, so results outlive the reader's buffer.
 */
#include "VaelBeamCore/SFTP/SFTPProtocol.hpp"

#include <algorithm>
#include <cstring>

namespace vael::sftp {

namespace {

// Each bit of the flag word announces one group of fields. The groups follow in the order of these
// constants, which readAttributes and appendAttributes must both keep.
constexpr std::uint32_t attrSize = 0x00000001;
constexpr std::uint32_t attrUidGid = 0x00000002;
constexpr std::uint32_t attrPermissions = 0x00000004;
constexpr std::uint32_t attrTimes = 0x00000008;
constexpr std::uint32_t attrExtended = 0x80000000;

// Big-endian, as the protocol wants: 0x01020304 goes out as 01 02 03 04. Each cast to char keeps
// the low eight bits.
void putU32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void putU64(std::string& out, std::uint64_t value) {
    putU32(out, std::uint32_t(value >> 32));
    putU32(out, std::uint32_t(value));
}

// The length stands in front and there is no terminator, so the text may hold any byte, NUL
// included.
void putString(std::string& out, std::string_view text) {
    putU32(out, std::uint32_t(text.size()));
    out.append(text);
}

// A bare status is the default answer; requests that can be answered with data pass a wider set.
Request request(PacketType type, std::string fields, std::uint32_t replyTypes = replyBit(PacketType::status)) {
    Request r;
    r.type = type;
    r.fields = std::move(fields);
    r.replyTypes = replyTypes;
    return r;
}

// Also used for handles and for an extension's name, which are encoded as the same length-prefixed
// string as a path.
Request pathRequest(PacketType type, std::string_view path, std::uint32_t replyTypes = replyBit(PacketType::status)) {
    std::string fields;
    putString(fields, path);
    return request(type, std::move(fields), replyTypes);
}

// Reads fields from a packet; every read checks that its bytes are there.
class Cursor {
public:
    // Keeps a view, not a copy: the packet's bytes must outlive the cursor.
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Cannot wrap below zero, because at_ moves only after a check that the bytes are there.
    std::size_t left() const { return bytes_.size() - at_; }

    std::uint8_t u8() {
        need(1);
        return bytes_[at_++];
    }
    std::uint32_t u32() {
        need(4);
        const std::uint8_t* p = bytes_.data() + at_;
        at_ += 4;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    }
    std::uint64_t u64() {
        // The high half is read in a statement of its own, since C++ does not fix which of two
        // u32() calls in one expression would run first.
        const std::uint64_t high = u32();
        return high << 32 | u32();
    }
    std::string string(std::size_t limit = maxPacketBytes) {
        const std::uint32_t length = u32();
        // Checked before the string is made, so a false length cannot cause a large allocation.
        if (length > left()) throw ProtocolError("a string runs past the end of its packet");
        if (length > limit) throw ProtocolError("a string is longer than its field allows");
        std::string out(reinterpret_cast<const char*>(bytes_.data() + at_), length);
        at_ += length;
        return out;
    }

private:
    void need(std::size_t count) const {
        if (left() < count) throw ProtocolError("a packet ends in the middle of a field");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Groups whose flag is not set stay nullopt, which keeps "not told" apart from zero.
Attributes readAttributes(Cursor& in) {
    Attributes a;
    const std::uint32_t flags = in.u32();
    if (flags & attrSize) a.size = in.u64();
    if (flags & attrUidGid) {
        a.uid = in.u32();
        a.gid = in.u32();
    }
    if (flags & attrPermissions) a.permissions = in.u32();
    if (flags & attrTimes) {
        a.accessTime = in.u32();
        a.modifyTime = in.u32();
    }
    if (flags & attrExtended) {
        const std::uint32_t count = in.u32();
        // Each pair takes at least two lengths: a count beyond that is a lie, refused before any
        // work is done for it.
        if (count > in.left() / 8) throw ProtocolError("an attribute count exceeds its packet");
        // The pairs are dropped but still have to be read: in a name reply the next entry starts
        // right after them.
        for (std::uint32_t i = 0; i < count; ++i) {
            in.string();
            in.string();
        }
    }
    return a;
}

// The flag word is worked out first and then decides what is written, so the two cannot disagree.
// Permissions with both times give 0x4 | 0x8 = 0xC and 16 bytes in all; empty attributes give four
// zero bytes.
void appendAttributes(std::string& out, const Attributes& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= attrSize;
    // One flag covers both ids, so an id without its partner is left out; the same holds for the
    // two times below.
    if (a.uid && a.gid) flags |= attrUidGid;
    if (a.permissions) flags |= attrPermissions;
    if (a.accessTime && a.modifyTime) flags |= attrTimes;
    putU32(out, flags);
    if (flags & attrSize) putU64(out, *a.size);
    if (flags & attrUidGid) {
        putU32(out, *a.uid);
        putU32(out, *a.gid);
    }
    if (flags & attrPermissions) putU32(out, *a.permissions);
    if (flags & attrTimes) {
        putU32(out, *a.accessTime);
        putU32(out, *a.modifyTime);
    }
}

}  // namespace

// Compares names exactly and ignores the data that came with the extension.
bool Version::offers(std::string_view extension) const {
    return std::any_of(extensions.begin(), extensions.end(), [&](const auto& e) { return e.first == extension; });
}

// Length word, type byte and id, then the fields and the payload.
std::size_t Request::packetSize() const { return 4 + 1 + 4 + fields.size() + payload.size(); }

void Request::appendPacket(std::string& out, std::uint32_t id) const {
    // The length does not count its own four bytes. Closing a 4-byte handle has 8 bytes of fields,
    // so packetSize() is 17 and 13 is written.
    putU32(out, std::uint32_t(packetSize() - 4));
    out.push_back(char(type));
    putU32(out, id);
    out.append(fields);
    out.append(reinterpret_cast<const char*>(payload.data()), payload.size());
}

std::string encodeInit() {
    std::string out;
    // The type byte and the version number make 5 bytes; this packet carries no request id, so
    // appendPacket cannot build it.
    putU32(out, 5);
    out.push_back(char(PacketType::init));
    putU32(out, 3);
    return out;
}

Request open(std::string_view path, std::uint32_t flags, const Attributes& attributes) {
    std::string fields;
    putString(fields, path);
    putU32(fields, flags);
    appendAttributes(fields, attributes);
    // A handle on success, a status on failure. The other requests that fetch something pair their
    // reply type with status in the same way.
    return request(PacketType::open, std::move(fields), replyBit(PacketType::handle) | replyBit(PacketType::status));
}

Request close(std::string_view handle) { return pathRequest(PacketType::close, handle); }

Request read(std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    std::string fields;
    putString(fields, handle);
    putU64(fields, offset);
    putU32(fields, length);
    Request r = request(PacketType::read, std::move(fields), replyBit(PacketType::data) | replyBit(PacketType::status));
    r.maxDataBytes = length;
    return r;
}

Request write(std::string_view handle, std::uint64_t offset, ByteView data) {
    std::string fields;
    putString(fields, handle);
    putU64(fields, offset);
    // This length and the payload together form one protocol string. It is split so that the data
    // need not be copied into the fields; the two must keep the same size.
    putU32(fields, std::uint32_t(data.size()));
    Request r = request(PacketType::write, std::move(fields));
    r.payload = data;
    return r;
}

Request fstat(std::string_view handle) {
    return pathRequest(PacketType::fstat, handle, replyBit(PacketType::attrs) | replyBit(PacketType::status));
}

Request fsetstat(std::string_view handle, const Attributes& attributes) {
    Request r = pathRequest(PacketType::fsetstat, handle);
    appendAttributes(r.fields, attributes);
    return r;
}

Request stat(std::string_view path) {
    return pathRequest(PacketType::stat, path, replyBit(PacketType::attrs) | replyBit(PacketType::status));
}

Request lstat(std::string_view path) {
    return pathRequest(PacketType::lstat, path, replyBit(PacketType::attrs) | replyBit(PacketType::status));
}

Request opendir(std::string_view path) {
    return pathRequest(PacketType::opendir, path, replyBit(PacketType::handle) | replyBit(PacketType::status));
}

// One reply holds only a batch of names. The caller repeats the request on the same handle until a
// status of eof arrives.
Request readdir(std::string_view handle) {
    return pathRequest(PacketType::readdir, handle, replyBit(PacketType::name) | replyBit(PacketType::status));
}

Request remove(std::string_view path) { return pathRequest(PacketType::remove, path); }

Request mkdir(std::string_view path, const Attributes& attributes) {
    Request r = pathRequest(PacketType::mkdir, path);
    appendAttributes(r.fields, attributes);
    return r;
}

Request rmdir(std::string_view path) { return pathRequest(PacketType::rmdir, path); }

// The answer comes as a name packet, the type a listing uses too.
Request realpath(std::string_view path) {
    return pathRequest(PacketType::realpath, path, replyBit(PacketType::name) | replyBit(PacketType::status));
}

Request rename(std::string_view from, std::string_view to) {
    Request r = pathRequest(PacketType::rename, from);
    putString(r.fields, to);
    return r;
}

Request posixRename(std::string_view from, std::string_view to) {
    // In an extended request the extension's name comes first and its own fields follow, here the
    // two paths.
    Request r = pathRequest(PacketType::extended, posixRenameExtension);
    putString(r.fields, from);
    putString(r.fields, to);
    return r;
}

// Both the erase and the insert can move the buffer, so a span handed out by next() must not be
// used after this call.
void PacketReader::append(const std::uint8_t* data, std::size_t size) {
    // What was consumed goes once it is most of the buffer, so appending stays amortised.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        // With 100 bytes in the buffer, 50 consumed ones are dropped here, while 49 would wait for
        // a later call.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

std::optional<std::span<const std::uint8_t>> PacketReader::next() {
    // Not even the length word is complete yet.
    if (buffered() < 4) return std::nullopt;
    const std::uint8_t* p = buffer_.data() + start_;
    const std::uint32_t length =
        std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
    // Neither refusal moves start_, so asking again throws again: the stream cannot be resumed
    // after a bad length.
    if (length == 0) throw ProtocolError("the server sent an empty packet");
    if (length > maxPacketBytes) throw ProtocolError("the server sent a packet longer than any reply may be");
    // Nothing is consumed yet; the same length is read again once more bytes have come.
    if (buffered() < 4 + std::size_t(length)) return std::nullopt;
    // Only the offset moves. The bytes stay in the buffer, which keeps the returned span valid
    // until the next append.
    start_ += 4 + length;
    return std::span<const std::uint8_t>(p + 4, length);
}

Version decodeVersion(std::span<const std::uint8_t> packet) {
    Cursor in(packet);
    // This packet has no request id, which is why decodeReply cannot read it.
    if (PacketType(in.u8()) != PacketType::version) throw ProtocolError("the server's first packet is not its version");
    Version v;
    // Handed on as the server gave it; whether the number is acceptable is for the caller to
    // decide.
    v.version = in.u32();
    // Extension pairs fill the rest; a pair cut short is not one.
    while (in.left() > 0) {
        // Two statements fix the order of name and data, which the arguments of a single call
        // would leave open.
        std::string name = in.string();
        std::string data = in.string();
        v.extensions.emplace_back(std::move(name), std::move(data));
    }
    return v;
}

Reply decodeReply(std::span<const std::uint8_t> packet) {
    Cursor in(packet);
    Reply r;
    r.type = PacketType(in.u8());
    r.id = in.u32();
    switch (r.type) {
    case PacketType::status:
        r.status = in.u32();
        // Servers of the earliest drafts end a status after its code.
        if (in.left() > 0) r.message = in.string();
        // Not kept, but a tag cut short still makes the packet a ProtocolError.
        if (in.left() > 0) in.string();  // the language tag
        break;
    case PacketType::handle:
        // The limit applies here because the handle is sent back in later requests.
        r.bytes = in.string(maxHandleBytes);
        if (r.bytes.empty()) throw ProtocolError("the server sent an empty handle");
        break;
    case PacketType::data:
        r.bytes = in.string();
        break;
    case PacketType::name: {
        const std::uint32_t count = in.u32();
        // Each entry takes at least two lengths and an attribute flag word.
        if (count > in.left() / 12) throw ProtocolError("a name count exceeds its packet");
        // Bounded by the check above: a packet of maxPacketBytes has 262144 - 9 = 262135 bytes
        // left here, enough for at most 21844 entries.
        r.names.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            NameEntry entry;
            entry.name = in.string();
            entry.longName = in.string();
            entry.attributes = readAttributes(in);
            r.names.push_back(std::move(entry));
        }
        break;
    }
    case PacketType::attrs:
        r.attributes = readAttributes(in);
        break;
    case PacketType::extendedReply:
        // The layout depends on the extension, so the bytes are passed on raw. The 5 skipped are
        // type and id, and reading them above has shown that they exist.
        r.bytes.assign(packet.begin() + 5, packet.end());
        break;
    default:
        // Request types sent by the server end here too.
        throw ProtocolError("the server sent a packet of unknown type " + std::to_string(unsigned(r.type)));
    }
    return r;
}

std::string permissionsText(std::uint32_t mode) {
    std::string text(10, '-');
    // The top bits of the mode hold the file type. A regular file, a mode without type bits and an
    // unlisted type all keep the '-'.
    switch (mode & 0170000) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0020000: text[0] = 'c'; break;
    case 0060000: text[0] = 'b'; break;
    case 0010000: text[0] = 'p'; break;
    case 0140000: text[0] = 's'; break;
    default: break;
    }
    const char letters[] = "rwxrwxrwx";
    // Walks from the owner's read bit down to the others' execute bit, filling positions 1 to 9:
    // 0640 gives "-rw-r-----".
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400u >> i)) text[std::size_t(i) + 1] = letters[i];
    }
    // Set-id and sticky bits take the place of an execute letter, upper case without execute.
    if (mode & 04000) text[3] = (mode & 0100) ? 's' : 'S';
    // Runs after the loop because it overwrites the letter set there: 02755 gives "-rwxr-sr-x",
    // and 04644 above gives "-rwSr--r--".
    if (mode & 02000) text[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000) text[9] = (mode & 0001) ? 't' : 'T';
    return text;
}

bool isEntryName(std::string_view name) {
    // The explicit length of 2 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it and look for "/" only.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace vael::sftp

#pragma once
// Records of LAN sharing: a peer, a clipboard text, a received file and an offered file.
// Every JSON key is required on reading; unknown keys are ignored; dates are ISO-8601 in UTC.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vael {

struct LANPeerInfo {
    std::string id;
    std::string deviceName;
    std::string platform;
    std::string host;
    std::uint16_t port = 0;
    std::string fingerprint;
    bool requiresPIN = false;
    bool isManual = false;

    // "http://" host ":" port, or nullopt when the host holds characters no URL may. An IPv6
    // literal goes in brackets ("http://[fe80::1%25eth0]:53318"); any other host as stored.
    std::optional<std::string> baseURL() const;

    bool operator==(const LANPeerInfo&) const = default;
};

struct LANClipboardMessage {
    Uuid id;
    std::string senderName;
    std::string text;
    std::string sha256Hex;
    Date receivedAt;
    bool isOutgoing = false;

    bool operator==(const LANClipboardMessage&) const = default;
};

struct LANReceivedFileItem {
    Uuid id;
    std::string fileName;
    std::string savedPath;
    std::int64_t sizeBytes = 0;
    std::string senderName;
    std::string sha256Hex;
    bool verifiedMatch = false;
    Date receivedAt;

    bool operator==(const LANReceivedFileItem&) const = default;
};

struct LANSharedFileItem {
    std::string id;
    std::string fileName;
    std::string filePath;
    std::int64_t sizeBytes = 0;
    std::string sha256Hex;

    bool operator==(const LANSharedFileItem&) const = default;
};

void to_json(nlohmann::json& j, const LANPeerInfo& peer);
void from_json(const nlohmann::json& j, LANPeerInfo& peer);
void to_json(nlohmann::json& j, const LANClipboardMessage& message);
void from_json(const nlohmann::json& j, LANClipboardMessage& message);
void to_json(nlohmann::json& j, const LANReceivedFileItem& item);
void from_json(const nlohmann::json& j, LANReceivedFileItem& item);
void to_json(nlohmann::json& j, const LANSharedFileItem& item);
void from_json(const nlohmann::json& j, LANSharedFileItem& item);

}  // namespace vael

template <>
struct std::hash<vael::LANPeerInfo> {
    std::size_t operator()(const vael::LANPeerInfo& p) const noexcept;
};

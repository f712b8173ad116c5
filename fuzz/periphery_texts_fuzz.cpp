// Texts from outside that the engine's periphery reads: the Wi-Fi tool's output (network names
// are chosen by whoever runs a network nearby), webhook addresses from imported plans, and
// webhook payloads. Any bytes must give a result or a decode error, never a crash, and the
// promises of each reader must hold.
#include "Platform/Network/WifiNetworkName.hpp"
#include "VaelBackupCore/Operations/BackupWebhookNotifier.hpp"
#include "VaelKit/Core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto ssid = platform::WifiNetworkName::parseActiveSSID(text)) {
        if (ssid->empty() || ssid->find('\n') != std::string::npos) std::abort();
    }

    if (const auto url = BackupWebhookNotifier::validatedURL(text)) {
        if (url->empty() || text.find(*url) == std::string_view::npos) std::abort();
        // An accepted address is accepted again as it stands.
        if (BackupWebhookNotifier::validatedURL(*url) != url) std::abort();
    }

    try {
        const auto payload = BackupWebhookNotifier::WebhookPayload::decode(text);
        if (BackupWebhookNotifier::WebhookPayload::decode(payload.encode()) != payload &&
            payload.durationSeconds == payload.durationSeconds)
            std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}

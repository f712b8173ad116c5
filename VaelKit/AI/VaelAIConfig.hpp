#pragma once
// The kinds of chat-completion provider the kit's AI client speaks to, and the configuration that
// names one provider, its endpoint and its model. Nothing here touches the network or the disk;
// the only outside value read is the credits gateway's address, afresh at every read.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vael {

// Declaration order is the order of allAIProviders(). The raw value is the case name, exactly.
enum class VaelAIProvider { ollamaLocal, openAI, zantherOnCredits };

const std::array<VaelAIProvider, 3>& allAIProviders();
std::string_view rawValue(VaelAIProvider provider);  // also the provider's id
// The case whose raw value equals `raw` exactly (letter case counts).
std::optional<VaelAIProvider> aiProviderFromRawValue(std::string_view raw);

// The provider's name in the interface language current at the call.
std::string displayName(VaelAIProvider provider);
// The credits provider's endpoint follows the gateway address in force at the call.
std::string defaultEndpoint(VaelAIProvider provider);
std::string_view defaultModel(VaelAIProvider provider);

inline constexpr std::string_view kOpenAIChatCompletionsURL = "https://api.openai.com/v1/chat/completions";
inline constexpr std::string_view kCreditsChatCompletionsPath = "/v1/ai/chat/completions";

struct VaelAIConfig {
    VaelAIProvider provider = VaelAIProvider::ollamaLocal;
    std::string endpointURL;  // used exactly as stored
    std::string model;

    VaelAIConfig() = default;
    // An absent endpoint or model takes the provider's default; a present one is kept as given,
    // an empty or blank one included.
    explicit VaelAIConfig(VaelAIProvider provider, std::optional<std::string> endpointURL = std::nullopt,
                          std::optional<std::string> model = std::nullopt);

    bool operator==(const VaelAIConfig&) const = default;

    // {"provider","endpointURL","model"}, all three required; a provider must be a raw value.
    // Throws JsonDecodeError.
    static VaelAIConfig decode(std::string_view jsonText);
    std::string encode() const;
};

}  // namespace vael

/*
 * Maps each provider to its raw value, display name, default endpoint and default model, and
 * builds, reads and writes the configuration. The raw values are a storage format: encode writes
 * them and decode looks them up through aiProviderFromRawValue, so renaming one makes stored
 * configurations fail to load. Defaults enter only through the constructor; decode requires every
 * field. A new provider needs an entry in the list and in each switch.
 */
#include "VaelKit/AI/VaelAIConfig.hpp"

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"
#include "VaelKit/Localization/VaelText.hpp"

namespace vael {

// The array is static, so the returned reference stays valid. aiProviderFromRawValue searches only
// this list: a provider left out could be encoded but not decoded.
const std::array<VaelAIProvider, 3>& allAIProviders() {
    static constexpr std::array<VaelAIProvider, 3> all{VaelAIProvider::ollamaLocal, VaelAIProvider::openAI,
                                                       VaelAIProvider::zantherOnCredits};
    return all;
}

std::string_view rawValue(VaelAIProvider provider) {
    switch (provider) {
        case VaelAIProvider::ollamaLocal: return "ollamaLocal";
        case VaelAIProvider::openAI: return "openAI";
        case VaelAIProvider::zantherOnCredits: return "zantherOnCredits";
    }
    // Reached only by a value outside the enum. Without a default label, the compiler can warn
    // when a switch misses a new case.
    return "ollamaLocal";
}

std::optional<VaelAIProvider> aiProviderFromRawValue(std::string_view raw) {
    for (const VaelAIProvider provider : allAIProviders())
        if (rawValue(provider) == raw) return provider;
    return std::nullopt;
}

std::string displayName(VaelAIProvider provider) {
    const std::string host(VaelCreditsPortal::hostName);
    switch (provider) {
        case VaelAIProvider::ollamaLocal:
            return vaelText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)");
        case VaelAIProvider::openAI: return vaelText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)");
        case VaelAIProvider::zantherOnCredits:
            return vaelText("Zantheron Credits (" + host + ")", "Zantheron Kredisi (" + host + ")");
    }
    return {};
}

std::string defaultEndpoint(VaelAIProvider provider) {
    switch (provider) {
        case VaelAIProvider::ollamaLocal: return "http://127.0.0.1:11434/api/chat";
        case VaelAIProvider::openAI: return std::string(kOpenAIChatCompletionsURL);
        case VaelAIProvider::zantherOnCredits:
            // Plain concatenation: the path brings its own leading slash, so a gateway address
            // ending in one would give two.
            return VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt) +
                   std::string(kCreditsChatCompletionsPath);
    }
    return {};
}

std::string_view defaultModel(VaelAIProvider provider) {
    switch (provider) {
        case VaelAIProvider::ollamaLocal: return "llama3.2";
        case VaelAIProvider::openAI: return "gpt-4o-mini";
        case VaelAIProvider::zantherOnCredits: return "zantheron-auto";
    }
    return {};
}

// Names inside the initialisers mean the parameters, not the members. A default endpoint is stored
// as text, so a later change of the gateway address does not reach an existing configuration.
VaelAIConfig::VaelAIConfig(VaelAIProvider provider, std::optional<std::string> endpointURL,
                           std::optional<std::string> model)
    : provider(provider),
      endpointURL(endpointURL ? std::move(*endpointURL) : defaultEndpoint(provider)),
      model(model ? std::move(*model) : std::string(defaultModel(provider))) {}

VaelAIConfig VaelAIConfig::decode(std::string_view jsonText) {
    const Json document = json::parse(jsonText);
    json::object(document, "configuration");
    // Starts with empty endpoint and model; all three fields are set before the return, and a
    // fault throws, so no half-read configuration gets out.
    VaelAIConfig config;
    const Json* provider = json::find(document, "provider");
    if (!provider) json::fail("provider", "missing required key");
    config.provider = json::enumValue<VaelAIProvider>(*provider, "provider", aiProviderFromRawValue);
    config.endpointURL = json::required<std::string>(document, "endpointURL");
    config.model = json::required<std::string>(document, "model");
    return config;
}

// The keys must stay the same as those decode asks for.
std::string VaelAIConfig::encode() const {
    return json::encodeCompact(
        Json{{"provider", std::string(rawValue(provider))}, {"endpointURL", endpointURL}, {"model", model}});
}

}  // namespace vael

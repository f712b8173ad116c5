// The published model catalogue and the cache files are outside bytes. Any bytes must decode to a
// document or sync metadata or fail with a JsonDecodeError; a decoded record must survive writing
// and reading back, and the lookups over it must answer without failing.
#include "VaelKit/AI/VaelAIModelCatalog.hpp"
#include "VaelKit/Core/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto document = VaelAIModelCatalogDocument::decode(text);
        if (VaelAIModelCatalogDocument::decode(document.encode()) != document) std::abort();
        for (const auto& model : document.models) {
            if (!document.model(model.id)) std::abort();
            model.ramFit(double(size % 64));
            (void)std::hash<VaelAIModelSpec>{}(model);
        }
        for (const auto& provider : document.providers)
            if (!document.provider(provider.id)) std::abort();
        document.filteredModels(std::string(text.substr(0, 8)), "local", std::nullopt, size % 2 == 0, size % 3 == 0);
    } catch (const JsonDecodeError&) {
    }
    try {
        const auto meta = VaelAIModelSyncMeta::decode(text);
        if (VaelAIModelSyncMeta::decode(meta.encode()) != meta) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}

#pragma once
// The default model catalogue "ai-models-default.json", built into the library.

#include <string_view>

namespace vael {

extern const std::string_view kDefaultAIModelCatalogResource;

}  // namespace vael

#pragma once
// The credits records as JSON values, for the sources that read a record out of a larger reply.
// Include only from .cpp files: it brings in the JSON library.

#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"

namespace vael::creditsjson {

VaelDeviceSignInStart deviceSignInStart(const Json& object);
VaelAppBudgetStatus budget(const Json& object);
VaelBudgetWarning warning(const Json& object);
VaelCreditAccountProfile profile(const Json& object);
VaelGatewayAIProvider provider(const Json& object);
VaelGatewayAIModelsResponse modelsResponse(const Json& object);

Json toJson(const VaelDeviceSignInStart& value);
Json toJson(const VaelAppBudgetStatus& value);
Json toJson(const VaelBudgetWarning& value);
Json toJson(const VaelCreditAccountProfile& value);
Json toJson(const VaelGatewayAIProvider& value);
Json toJson(const VaelGatewayAIModelsResponse& value);

}  // namespace vael::creditsjson

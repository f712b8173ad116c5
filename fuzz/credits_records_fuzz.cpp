// The credits gateway's replies are outside bytes. Any bytes must decode to each record or fail
// with a JsonDecodeError, a decoded record must survive writing and reading back, and a profile's
// derived values stay within their ranges.
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Credits/VaelCreditsRecords.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
void roundTrip(std::string_view text) {
    Record record;
    try {
        record = Record::decode(text);
    } catch (const vael::JsonDecodeError&) {
        return;
    }
    if (Record::decode(record.encode()) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vael;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<VaelDeviceSignInStart>(text);
    roundTrip<VaelAppBudgetStatus>(text);
    roundTrip<VaelBudgetWarning>(text);
    roundTrip<VaelGatewayAIProvider>(text);
    roundTrip<VaelGatewayAIModelsResponse>(text);
    roundTrip<VaelCreditAccountProfile>(text);
    try {
        const auto profile = VaelCreditAccountProfile::decode(text);
        if (profile.creditUnitMicros < 1 || std::isnan(profile.creditsAvailable())) std::abort();
        const auto updated = profile.updatingBalance(double(size) - 100.5, std::nullopt);
        if (updated.availableMicros < 0 || updated.creditUnitMicros < 1) std::abort();
    } catch (const JsonDecodeError&) {
    }
    return 0;
}

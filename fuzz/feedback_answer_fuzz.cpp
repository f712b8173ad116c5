// The feedback site's answer is outside bytes: the first two bytes pick the status, the rest is
// the body. An answer is a receipt (2xx) or a rejection (any other status) and never anything
// else; a rejection always has something to show, and every text shown is valid UTF-8.
#include "VaelKit/Core/TextICU.hpp"
#include "VaelKit/Feedback/VaelFeedbackService.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const long status = 100 + (data[0] << 8 | data[1]) % 500;
    const vael::ByteView body(data + 2, size - 2);
    try {
        const auto receipt = vael::VaelFeedbackService::receiptFromAnswer(status, body, 3, vael::VaelLanguage::tr);
        if (!vael::isHttpSuccess(status) || !vael::text::isValidUtf8(receipt.referenceCode) ||
            !vael::text::isValidUtf8(receipt.message))
            std::abort();
    } catch (const vael::VaelFeedbackError& e) {
        if (vael::isHttpSuccess(status) || e.errorCase() != vael::VaelFeedbackError::Case::serverRejected ||
            e.errorDescription(vael::VaelLanguage::en).empty() ||
            !vael::text::isValidUtf8(e.errorDescription(vael::VaelLanguage::en)))
            std::abort();
    }
    return 0;
}

/*
 * Round-trips texts of zero to six bytes through the encoder and the strict decoder, so each
 * padding length occurs, and checks that the decoder refuses text the encoder would not write.
 */
#include "VaelKit/Core/Base64.hpp"

#include <gtest/gtest.h>

namespace vael {

TEST(Base64, RoundTripsEveryPaddingLength) {
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const std::string encoded = base64Encode(toBytes(text));
        EXPECT_EQ(encoded.size() % 4, 0u) << text;
        EXPECT_EQ(base64DecodeStrict(encoded), toBytes(text)) << text;
    }
    EXPECT_EQ(base64Encode(toBytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64Encode(toBytes("fo")), "Zm8=");
}

TEST(Base64, StrictDecodingRefusesAnythingButTheCanonicalForm) {
    // In order: missing padding, an inner blank, a trailing newline, the URL-safe alphabet, then
    // padding that is too long or misplaced.
    for (const std::string_view text : {"Zm9", "Zm 9v", "Zm9v\n", "Zm9-", "Z===", "Zm9v====", "=Zm9"})
        EXPECT_FALSE(base64DecodeStrict(text)) << text;
}

}  // namespace vael

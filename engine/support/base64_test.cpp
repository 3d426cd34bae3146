// SPDX-License-Identifier: MIT
#include "support/base64.h"

#include <gtest/gtest.h>

namespace brimvale::base64 {
namespace {

// Runs known pairs of plain and encoded text through the encoder and the decoder, so each
// direction is checked on its own, and then feeds malformed text that must decode to nothing.
TEST(Base64, MatchesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encode(std::string_view(plain)), encoded);
        const auto back = decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // The bits of ff fe split into 63, 63 and 56, which reaches the slash that the vectors above
    // lack.
    EXPECT_EQ(encode(std::string_view("\xff\xfe", 2)), "//4=");
}

TEST(Base64, RejectsMalformedText) {
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zm9v Zg==", "-_8=", "Zm9vYg==Zg=="})
        EXPECT_FALSE(decode(bad)) << bad;
}

} // namespace
} // namespace brimvale::base64

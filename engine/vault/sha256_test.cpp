// SPDX-License-Identifier: MIT
#include "vault/sha256.h"

#include <gtest/gtest.h>

namespace brimvale::vault {
namespace {

TEST(Sha256, GivesLowercaseHexOfTheFips180Vectors) {
    EXPECT_EQ(sha256HexOfBytes(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256HexOfBytes(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256HexOfBytes(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

} // namespace
} // namespace brimvale::vault

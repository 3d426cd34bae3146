// SPDX-License-Identifier: MIT
#include "vault/key_derivation.h"

#include "support/errors.h"
#include "vault/text_space.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace brimvale::vault {
namespace {

// Expected keys computed with the reference argon2 program:
//   printf %s TEXT | argon2 brimvalesalt0001 -id -v 13 -t 3 -k 65536 -p 1 -l 32 -r
constexpr const char* kSalt = "YnJpbXZhbGVzYWx0MDAwMQ=="; // "brimvalesalt0001"
// The password under this key mixes ASCII, an umlaut and CJK characters, so a change in how the
// text becomes bytes shows up here.
constexpr const char* kUnicodePasswordKey =
    "918d82c6674c605a1bf6a19438bbeab633edd0ea648666c3626c13e13f3e8afd";
constexpr const char* kPlainPasswordKey = "2238e36b63ac60a2c1963af79e04370a34bd49258d842defeebb7af9a82fb400";
constexpr const char* kPhraseKey = "28544884d32790e5b8fe2dcdd6b2770d32adb315b7145eba10f51a8182a7933d";
constexpr const char* kPhraseText =
    "amber arch atlas aurora bamboo beacon cobalt compass delta echo ember forest";

// sodium_bin2hex writes two digits per byte and a closing NUL, so a 32-byte key needs 65
// characters. Dropping the NUL leaves 64, the length of the expected texts.
std::string hexOf(const SecretBytes& key) {
    std::string hex(key.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key.data(), key.size());
    hex.pop_back();
    return hex;
}

TEST(KeyDerivation, PasswordKeyMatchesReferenceArgon2id) {
    const SecretBytes key = deriveKeyFromPassword("Pässwort 密码", kSalt);
    EXPECT_EQ(hexOf(key), kUnicodePasswordKey);
}

TEST(KeyDerivation, PasswordIsNotTrimmed) {
    // The trailing space is the point of the test: it has to reach the hash as part of the
    // password.
    const SecretBytes key = deriveKeyFromPassword("correct horse battery staple ", kSalt);
    EXPECT_NE(hexOf(key), kPlainPasswordKey);
}

TEST(KeyDerivation, PhraseIsJoinedBySingleSpacesAndTrimmed) {
    // A restore-side text with stray white space gives the same words; words
    // that still carry outer white space are trimmed after joining.
    const auto words =
        splitOnWhiteSpace(std::string("\t amber  arch\natlas\r\n aurora bamboo\u3000beacon cobalt "
                                      "compass delta echo ember forest\n"));
    // Runs such as the double space or "\r\n " must not yield empty words, and the ideographic
    // space U+3000 has to split like a plain one.
    EXPECT_EQ(words, splitOnWhiteSpace(kPhraseText));
    auto padded = words;
    padded.front() = "\n amber";
    padded.back() = "forest\t";
    // The joined text starts with "\n amber" and ends with "forest\t". Trimming it gives back
    // kPhraseText, hence the same key.
    const SecretBytes key = deriveKeyFromPhrase(padded, kSalt);
    EXPECT_EQ(hexOf(key), kPhraseKey);
}

TEST(KeyDerivation, PhraseKeepsCase) {
    auto words = splitOnWhiteSpace(kPhraseText);
    // One capital letter is enough: if derivation folded case, both phrases would give one key.
    words[0] = "Amber";
    EXPECT_NE(hexOf(deriveKeyFromPhrase(words, kSalt)), kPhraseKey);
}

TEST(KeyDerivation, RejectsSaltThatIsNotSixteenBytesOfBase64) {
    // The second salt is valid base64 but holds 15 bytes. The fourth holds the right 16 bytes
    // without the closing "==", so padding is required.
    for (const char* salt :
         {"", "YnJpbXZhbGVzYWx0MDAw", "not base64!", "YnJpbXZhbGVzYWx0MDAwMQ", "AAAAAAAAAAAAAAAAAAAAAAAA"})
        EXPECT_THROW(deriveKeyFromPassword("pw", salt), InvalidArgument) << salt;
}

TEST(TextSpace, SplitsAndTrimsLikeJavaScript) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
        const char* trimmed;
    };
    // An em space inside the text splits words yet survives trimming, which touches the ends
    // alone. The last row ends a word with a cut-off UTF-8 sequence: its bytes are kept as they
    // are and the space after them still splits.
    const Case cases[] = {
        {"", {}, ""},
        {" \t\n", {}, ""},
        {"a", {"a"}, "a"},
        {"\u00a0a\u2003b\u2028", {"a", "b"}, "a\u2003b"},
        {"\xef\xbb\xbf"
         "x y\xe2\x80\x8b",
         {"x", "y\xe2\x80\x8b"},
         "x y\xe2\x80\x8b"}, // ZWSP is not space
        {"caf\xc3\xa9  \xf0\x9f\x99\x82",
         {"caf\xc3\xa9", "\xf0\x9f\x99\x82"},
         "caf\xc3\xa9  \xf0\x9f\x99\x82"},
        {"bad\xe2\x80 x", {"bad\xe2\x80", "x"}, "bad\xe2\x80 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitOnWhiteSpace(c.text), c.words) << c.text;
        EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.text;
    }
}

} // namespace
} // namespace brimvale::vault

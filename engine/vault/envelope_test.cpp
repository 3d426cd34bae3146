// SPDX-License-Identifier: MIT
#include "vault/envelope.h"

#include "support/sodium_init.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

namespace brimvale::vault {
namespace {

// Checks the envelope functions against a published vector, then under random keys for round trips
// and for refusal of altered input. Small helpers turn literals into the types those functions
// take, and RfcVector holds the data that both vector tests share. The sealing check has to use
// sealWithNonce, because encryptEnvelope picks its own nonce.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
    // An upper bound, since spaces in the literal count too: the 235 characters of the RFC
    // ciphertext reserve 117 bytes, of which 114 are written and kept.
    std::vector<std::uint8_t> out(hex.size() / 2);
    size_t written = 0;
    // The " " argument lists characters to skip. With a null end pointer, a parse that stops
    // before the end counts as a failure.
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), " ", &written, nullptr), 0);
    out.resize(written);
    return out;
}

// Borrows the text's bytes without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SecretBytes keyOf(const std::vector<std::uint8_t>& bytes) {
    return SecretBytes(bytes.data(), bytes.size());
}

// RFC 8439, section 2.8.2.
struct RfcVector {
    SecretBytes key = keyOf(fromHex("808182838485868788898a8b8c8d8e8f 909192939495969798999a9b9c9d9e9f"));
    std::vector<std::uint8_t> nonce = fromHex("07000000 4041424344454647");
    std::vector<std::uint8_t> aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    std::vector<std::uint8_t> ciphertext = fromHex(
        "d31a8d34648e60db7b86afbc53ef7ec2 a4aded51296e08fea9e2b5a736ee62d6 3dbea45e8ca9671282fafb69da92728b "
        "1a71de0a9e060b2905d6a5b67ecd3b36 92ddbd7f2d778b8c9803aee328091b58 fab324e4fad675945585808b4831d7bc "
        "3ff4def08e4b7a9de576d26586cec64b 6116");
    std::vector<std::uint8_t> tag = fromHex("1ae10b594f09e26a7e902ecbd0600691");

    // A view into aad, valid only while this struct lives.
    std::string_view aadText() const { return {reinterpret_cast<const char*>(aad.data()), aad.size()}; }
    // Appends the 16-byte tag to the 114-byte ciphertext, the single 130-byte layout that sealing
    // returns and opening expects.
    std::vector<std::uint8_t> sealed() const {
        auto out = ciphertext;
        out.insert(out.end(), tag.begin(), tag.end());
        return out;
    }
};

TEST(Envelope, SealsTheRfc8439Vector) {
    const RfcVector v;
    // Stops at a mistyped plaintext before the cipher comparison can fail less clearly.
    ASSERT_EQ(v.plaintext.size(), 114u);
    EXPECT_EQ(detail::sealWithNonce(bytesOf(v.plaintext), v.nonce, v.key, v.aadText()), v.sealed());
}

TEST(Envelope, OpensTheRfc8439Vector) {
    const RfcVector v;
    const SecretBytes plain = decryptEnvelope(v.sealed(), v.nonce, v.key, v.aadText());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), v.plaintext);
}

TEST(Envelope, RoundTripsWithAFreshNonceEachTime) {
    // The test draws its key from libsodium itself, before any envelope call could initialise the
    // library.
    ensureSodium();
    SecretBytes key(32);
    randombytes_buf(key.data(), key.size());
    const std::string text = "entry body";
    const Envelope first = encryptEnvelope(bytesOf(text), key, "user:lib");
    const Envelope second = encryptEnvelope(bytesOf(text), key, "user:lib");
    EXPECT_EQ(first.nonce.size(), kNonceBytes);
    EXPECT_EQ(first.ciphertext.size(), text.size() + kTagBytes);
    // Same text, key and associated data, so only a new nonce can make the two envelopes differ.
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    const SecretBytes plain = decryptEnvelope(second.ciphertext, second.nonce, key, "user:lib");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), text);

    // The smallest valid envelope: no text, just the 16-byte tag, which opens to zero bytes.
    const Envelope empty = encryptEnvelope({}, key, "");
    EXPECT_EQ(empty.ciphertext.size(), kTagBytes);
    EXPECT_EQ(decryptEnvelope(empty.ciphertext, empty.nonce, key, "").size(), 0u);
}

// Seals one envelope, then changes one input at a time while the rest stay correct, so each
// refusal has a single cause. The loops flip 176 ciphertext and tag bits, 96 nonce bits and 64
// associated data bits.
TEST(Envelope, AnyFlippedBitOrOtherKeyFails) {
    ensureSodium();
    SecretBytes key(32);
    randombytes_buf(key.data(), key.size());
    const std::string ad = "u1:lib-2";
    const Envelope sealed = encryptEnvelope(bytesOf("secret"), key, ad);

    for (size_t bit = 0; bit < sealed.ciphertext.size() * 8; ++bit) { // ciphertext and tag
        auto changed = sealed.ciphertext;
        // Bit 13, for example, is byte 1 with mask 1 << 5.
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_THROW(decryptEnvelope(changed, sealed.nonce, key, ad), CryptoError)
            << "ciphertext bit " << bit;
    }
    for (size_t bit = 0; bit < sealed.nonce.size() * 8; ++bit) {
        auto changed = sealed.nonce;
        changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_THROW(decryptEnvelope(sealed.ciphertext, changed, key, ad), CryptoError)
            << "nonce bit " << bit;
    }
    for (size_t bit = 0; bit < ad.size() * 8; ++bit) {
        std::string changed = ad;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_THROW(decryptEnvelope(sealed.ciphertext, sealed.nonce, key, changed), CryptoError)
            << "ad bit " << bit;
    }
    EXPECT_THROW(decryptEnvelope(sealed.ciphertext, sealed.nonce, key, ad + "x"), CryptoError);
    auto truncated = sealed.ciphertext;
    // Leaves 21 bytes, enough to pass the length check, so authentication has to refuse it; the
    // empty input below fails at the length check itself.
    truncated.pop_back();
    EXPECT_THROW(decryptEnvelope(truncated, sealed.nonce, key, ad), CryptoError);
    EXPECT_THROW(decryptEnvelope({}, sealed.nonce, key, ad), CryptoError);

    SecretBytes other(32);
    randombytes_buf(other.data(), other.size());
    EXPECT_THROW(decryptEnvelope(sealed.ciphertext, sealed.nonce, other, ad), CryptoError);
    // Keys of the wrong size are refused when opening and when sealing, before the cipher runs.
    EXPECT_THROW(decryptEnvelope(sealed.ciphertext, sealed.nonce, SecretBytes(16), ad), CryptoError);
    EXPECT_THROW(encryptEnvelope(bytesOf("x"), SecretBytes(31), ad), CryptoError);
}

} // namespace
} // namespace brimvale::vault

// SPDX-License-Identifier: MIT
#include "vault/master_key.h"

#include "support/base64.h"
#include "support/errors.h"
#include "vault/envelope.h"
#include "vault/key_derivation.h"

#include <gtest/gtest.h>

#include <sodium.h>

namespace brimvale::vault {
namespace {

// One overload serves the wiped buffers of a WrappedKey, the other the plain vectors of an
// Envelope.
std::string b64(const SecretBytes& bytes) {
    return base64::encode(bytes.data(), bytes.size());
}
std::string b64(const std::vector<std::uint8_t>& bytes) {
    return base64::encode(bytes);
}

TEST(MasterKey, WrapOpensUnderItsKeyOnly) {
    const SecretBytes master = generateMasterKey();
    const SecretBytes wrapping = generateMasterKey(); // any 32 random bytes stand in for a derived key
    const WrappedKey wrap = wrapMasterKey(master, wrapping);
    // Sealing adds 16 bytes to the 32 of the master key.
    EXPECT_EQ(wrap.wrapped.size(), 48u);
    EXPECT_EQ(wrap.nonce.size(), 12u);

    const SecretBytes opened = unwrapMasterKey({wrap.wrapped.data(), wrap.wrapped.size()},
                                               {wrap.nonce.data(), wrap.nonce.size()}, wrapping);
    ASSERT_EQ(opened.size(), 32u);
    EXPECT_EQ(sodium_memcmp(opened.data(), master.data(), 32), 0);

    EXPECT_TRUE(verifyWrap(wrapping, b64(wrap.wrapped), b64(wrap.nonce)));
    // A fresh random key stands for a wrong password: the texts are well formed, so it is
    // authentication that has to fail.
    EXPECT_FALSE(verifyWrap(generateMasterKey(), b64(wrap.wrapped), b64(wrap.nonce)));
    // Sealed with other associated data: a sync envelope is never a wrap.
    const Envelope sync = encryptEnvelope({master.data(), master.size()}, wrapping, "user:lib");
    EXPECT_FALSE(verifyWrap(wrapping, b64(sync.ciphertext), b64(sync.nonce)));
}

TEST(MasterKey, VerifyWrapIsFalseOnAnyProblem) {
    const SecretBytes wrapping = generateMasterKey();
    const WrappedKey wrap = wrapMasterKey(generateMasterKey(), wrapping);
    const std::string wrapped = b64(wrap.wrapped);
    const std::string nonce = b64(wrap.nonce);
    EXPECT_FALSE(verifyWrap(wrapping, "", nonce));
    EXPECT_FALSE(verifyWrap(wrapping, wrapped, ""));
    EXPECT_FALSE(verifyWrap(wrapping, "%%%", nonce));
    // Eight characters are still valid base64 but decode to 6 bytes instead of 12, so this passes
    // decoding and must fail on the nonce length.
    EXPECT_FALSE(verifyWrap(wrapping, wrapped, nonce.substr(0, 8)));
    // 20 characters decode to 15 bytes, less than the 16 that sealing adds even to an empty text.
    EXPECT_FALSE(verifyWrap(wrapping, wrapped.substr(0, 20), nonce));
    // verifyWrap tests the two texts for emptiness but not the key, so a key of no bytes has to be
    // refused further down, inside its try block.
    EXPECT_FALSE(verifyWrap(SecretBytes(0), wrapped, nonce));

    // A wrap that opens, but to other than 32 bytes, is a wrong credential.
    for (size_t size : {0u, 16u, 31u, 33u, 64u}) {
        std::vector<std::uint8_t> plain(size, 7);
        // Key and associated data are the right ones, so authentication succeeds and the size
        // check in unwrapMasterKey is what rejects the wrap.
        const Envelope odd = encryptEnvelope(plain, wrapping, kWrapAssociatedData);
        EXPECT_FALSE(verifyWrap(wrapping, b64(odd.ciphertext), b64(odd.nonce))) << size;
        EXPECT_THROW(unwrapMasterKey(odd.ciphertext, odd.nonce, wrapping), CryptoError) << size;
    }
}

TEST(MasterKey, SelfCheckNamesTheWrapThatFailed) {
    const SecretBytes master = generateMasterKey();
    const SecretBytes wrapping = generateMasterKey();
    const WrappedKey good = wrapMasterKey(master, wrapping);
    EXPECT_NO_THROW(selfCheckWrap(master, good, wrapping, WrapKind::Password));

    WrappedKey tampered = wrapMasterKey(master, wrapping);
    // Flipping one bit of the ciphertext makes authentication fail, which takes selfCheckWrap
    // through its CryptoError branch.
    tampered.wrapped.data()[0] ^= 1;
    // This wrap opens without error but to a different key, so the byte comparison has to catch
    // it.
    const WrappedKey otherMaster = wrapMasterKey(generateMasterKey(), wrapping);
    // The wraps are held by reference, so the objects named in the rows must outlive the array.
    const struct {
        const WrappedKey& wrap;
        WrapKind kind;
        const char* message;
    } cases[] = {
        {tampered, WrapKind::Password, "密码 wrap 自检失败，请重试"},
        {tampered, WrapKind::Phrase, "短语 wrap 自检失败，请重试"},
        {otherMaster, WrapKind::Phrase, "短语 wrap 自检失败，请重试"},
    };
    for (const auto& c : cases) {
        try {
            selfCheckWrap(master, c.wrap, wrapping, c.kind);
            // Reached when no exception came; without it a self-check that accepts a bad wrap
            // would pass the test unnoticed.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(MasterKey, SetUpsNeverReuseKeyOrSalt) {
    const SecretBytes a = generateMasterKey();
    const SecretBytes b = generateMasterKey();
    ASSERT_EQ(a.size(), 32u);
    // Two independent draws of 32 random bytes are practically never equal, so a match means the
    // generator is not random.
    EXPECT_NE(sodium_memcmp(a.data(), b.data(), 32), 0);
    const std::string saltA = generateBackupSalt();
    // 16 bytes fill five groups of three with one byte over, which makes six groups of four
    // characters.
    EXPECT_EQ(saltA.size(), 24u);
    EXPECT_EQ(base64::decode(saltA)->size(), 16u);
    EXPECT_NE(saltA, generateBackupSalt());
}

TEST(MasterKey, CollectsOnlyCompleteWrapPairs) {
    using json::Json;
    // The rows cover null values, one complete pair, one pair broken by an empty nonce, both pairs
    // among other fields, and a backup that is not an object.
    const struct {
        Json backup;
        Json expected;
    } cases[] = {
        {Json{{"enabled", true}, {"wrappedMKBase64", nullptr}, {"wrappedMKNonceBase64", nullptr}},
         Json::object()},
        {Json{{"wrappedMKBase64", "P"}, {"wrappedMKNonceBase64", "N"}},
         Json{{"wrappedMKBase64", "P"}, {"wrappedMKNonceBase64", "N"}}},
        {Json{{"wrappedMKBase64", "P"},
              {"wrappedMKNonceBase64", ""},
              {"wrappedMKPwdBase64", "W"},
              {"wrappedMKPwdNonceBase64", "M"}},
         Json{{"wrappedMKPwdBase64", "W"}, {"wrappedMKPwdNonceBase64", "M"}}},
        {Json{{"wrappedMKPwdNonceBase64", "M"},
              {"wrappedMKPwdBase64", "W"},
              {"wrappedMKNonceBase64", "N"},
              {"wrappedMKBase64", "P"},
              {"salt", "S"}},
         Json{{"wrappedMKBase64", "P"},
              {"wrappedMKNonceBase64", "N"},
              {"wrappedMKPwdBase64", "W"},
              {"wrappedMKPwdNonceBase64", "M"}}},
        {Json{{"wrappedMKPwdBase64", "W"}, {"wrappedMKPwdNonceBase64", nullptr}}, Json::object()},
        {Json(nullptr), Json::object()},
    };
    // Comparing the dumped texts makes a surplus field fail as surely as a missing one.
    for (const auto& c : cases)
        EXPECT_EQ(collectWrapFields(c.backup).dump(), c.expected.dump()) << c.backup.dump();
}

} // namespace
} // namespace brimvale::vault

// SPDX-License-Identifier: MIT
#include "vault/key_derivation.h"

#include "support/base64.h"
#include "support/errors.h"
#include "support/sodium_init.h"
#include "vault/envelope.h"
#include "vault/text_space.h"

#include <sodium.h>

#include <cstring>

namespace brimvale::vault {
namespace {

// Turns a password or a list of words into a 32-byte key with libsodium's Argon2id. Both text
// forms decode their base64 salt first and end in deriveKeyWithSalt, which makes the only hashing
// call. Changing the costs here, or how words are joined, gives a different key for the same
// input.
constexpr unsigned long long kPasses = 3;
constexpr size_t kMemoryBytes = 64u * 1024u * 1024u;

// Bad base64 and a wrong decoded length raise the same error.
std::vector<std::uint8_t> decodeSalt(std::string_view saltBase64) {
    auto salt = base64::decode(saltBase64);
    if (!salt || salt->size() != kSaltBytes) throw InvalidArgument("backup salt must be base64 of 16 bytes");
    return *salt;
}

} // namespace

SecretBytes deriveKeyWithSalt(std::string_view secretText, const std::vector<std::uint8_t>& salt) {
    static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
    // crypto_pwhash gets only a pointer to the salt, so its length must be checked here.
    if (salt.size() != kSaltBytes) throw InvalidArgument("salt must be 16 bytes");
    ensureSodium();
    SecretBytes key(kKeyBytes);
    if (crypto_pwhash(key.data(), key.size(), secretText.data(), secretText.size(), salt.data(), kPasses,
                      kMemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw CryptoError("key derivation failed (out of memory)");
    return key;
}

SecretBytes deriveKeyFromPassword(std::string_view password, std::string_view saltBase64) {
    return deriveKeyWithSalt(password, decodeSalt(saltBase64));
}

SecretBytes deriveKeyFromPhrase(const std::vector<std::string>& words, std::string_view saltBase64) {
    const auto salt = decodeSalt(saltBase64);
    size_t length = 0;
    // Counts one separator per word, one more than needed: "ab" and "cd" reserve 6 bytes but fill
    // 5.
    for (const auto& word : words)
        length += word.size() + 1;
    // Joined in a wiped buffer, never in a growing string that leaves copies.
    SecretBytes joined(length);
    size_t at = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) joined.data()[at++] = ' ';
        std::memcpy(joined.data() + at, words[i].data(), words[i].size());
        at += words[i].size();
    }
    // Ends at the bytes written, leaving out the spare one. The view points into joined, which
    // must stay alive until the derivation returns.
    const std::string_view text(reinterpret_cast<const char*>(joined.data()), at);
    return deriveKeyWithSalt(trimWhiteSpace(text), salt);
}

} // namespace brimvale::vault

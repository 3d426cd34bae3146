// SPDX-License-Identifier: MIT
#include "vault/envelope.h"

#include "support/sodium_init.h"

#include <sodium.h>

namespace brimvale::vault {
namespace {

// Seals and opens byte strings with libsodium. encryptEnvelope draws a nonce and leaves the size
// checks and the cipher call to sealWithNonce; decryptEnvelope makes the same checks before it
// opens. The tag sits at the end of the ciphertext and the nonce travels beside it, but the
// associated data is not stored, so the opener must supply the same text again. These asserts tie
// the header's sizes to libsodium's own.
static_assert(kNonceBytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_chacha20poly1305_ietf_ABYTES);

// libsodium takes the key as a bare pointer and reads 32 bytes from it, so a shorter key would be
// read past its end.
void requireKey(const SecretBytes& key) {
    if (key.size() != crypto_aead_chacha20poly1305_ietf_KEYBYTES) throw CryptoError("key must be 32 bytes");
}

const unsigned char* adBytes(std::string_view ad) {
    return reinterpret_cast<const unsigned char*>(ad.data());
}

} // namespace

namespace detail {

std::vector<std::uint8_t> sealWithNonce(std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> nonce, const SecretBytes& key,
                                        std::string_view associatedData) {
    ensureSodium();
    requireKey(key);
    if (nonce.size() != kNonceBytes) throw CryptoError("nonce must be 12 bytes");
    // Room for the tag as well: a 114-byte plaintext needs 130 bytes.
    std::vector<std::uint8_t> out(plaintext.size() + kTagBytes);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(),
                                              adBytes(associatedData), associatedData.size(), nullptr,
                                              nonce.data(), key.data());
    out.resize(static_cast<size_t>(written));
    return out;
}

} // namespace detail

Envelope encryptEnvelope(std::span<const std::uint8_t> plaintext, const SecretBytes& key,
                         std::string_view associatedData) {
    // Needed before randombytes_buf, which runs ahead of the same call in sealWithNonce.
    ensureSodium();
    Envelope envelope;
    envelope.nonce.resize(kNonceBytes);
    randombytes_buf(envelope.nonce.data(), envelope.nonce.size());
    envelope.ciphertext = detail::sealWithNonce(plaintext, envelope.nonce, key, associatedData);
    return envelope;
}

SecretBytes decryptEnvelope(std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> nonce,
                            const SecretBytes& key, std::string_view associatedData) {
    ensureSodium();
    requireKey(key);
    if (nonce.size() != kNonceBytes) throw CryptoError("nonce must be 12 bytes");
    // Keeps the subtraction below from wrapping around: 15 - 16 in size_t would be a huge length.
    // Exactly 16 bytes is allowed and stands for an empty plaintext.
    if (ciphertext.size() < kTagBytes) throw CryptoError("decryption failed");
    SecretBytes plaintext(ciphertext.size() - kTagBytes);
    unsigned long long written = 0;
    // libsodium writes nothing when authentication fails; the buffer is wiped
    // on the way out either way.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, ciphertext.data(),
                                                  ciphertext.size(), adBytes(associatedData),
                                                  associatedData.size(), nonce.data(), key.data()) != 0)
        throw CryptoError("decryption failed");
    return plaintext;
}

} // namespace brimvale::vault

// SPDX-License-Identifier: MIT
#pragma once

#include "support/errors.h"
#include "support/secret_bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brimvale::vault {

inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;

// Authentication failed, or a key or nonce has the wrong size.
class CryptoError : public Error {
  public:
    explicit CryptoError(const std::string& message) : Error("CryptoError", message) {}
};

struct Envelope {
    std::vector<std::uint8_t> ciphertext; // plaintext length + 16 (tag appended)
    std::vector<std::uint8_t> nonce;      // 12 bytes
};

// ChaCha20-Poly1305 (IETF) under a 32-byte key with a fresh random nonce; the
// associated data is the UTF-8 text fixed by the use.
Envelope encryptEnvelope(std::span<const std::uint8_t> plaintext, const SecretBytes& key,
                         std::string_view associatedData);

// Throws CryptoError when anything differs from what was sealed.
SecretBytes decryptEnvelope(std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> nonce,
                            const SecretBytes& key, std::string_view associatedData);

namespace detail {
// Sealing under a caller-chosen nonce, for known-answer checks only: reusing
// a nonce under one key breaks the cipher.
std::vector<std::uint8_t> sealWithNonce(std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> nonce, const SecretBytes& key,
                                        std::string_view associatedData);
} // namespace detail

} // namespace brimvale::vault

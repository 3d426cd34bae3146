// SPDX-License-Identifier: MIT
#pragma once

#include "support/secret_bytes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::vault {

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kSaltBytes = 16;

// Argon2id v1.3, 64 MiB, 3 passes, one lane, 32-byte output. Slow and
// memory-hungry on purpose: call from a worker thread, never one that draws.
// Throws InvalidArgument when the salt is not base64 of 16 bytes, and
// CryptoError when the derivation cannot run (out of memory).

// The password exactly as typed: no trimming, case folding or normalisation.
SecretBytes deriveKeyFromPassword(std::string_view password, std::string_view saltBase64);

// The words joined by single spaces, then trimmed; case is kept.
SecretBytes deriveKeyFromPhrase(const std::vector<std::string>& words, std::string_view saltBase64);

// The same derivation over raw salt bytes (the local backup file has its own
// salt).
SecretBytes deriveKeyWithSalt(std::string_view secretText, const std::vector<std::uint8_t>& salt);

} // namespace brimvale::vault

// SPDX-License-Identifier: MIT
#include "vault/sha256.h"

#include "support/sodium_init.h"

#include <sodium.h>

namespace brimvale::vault {

std::string sha256HexOfBytes(std::span<const std::uint8_t> bytes) {
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::string sha256HexOfBytes(std::string_view bytes) {
    return sha256HexOfBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

} // namespace brimvale::vault

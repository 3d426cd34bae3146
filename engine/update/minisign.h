// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace brimvale::update {

// A minisign Ed25519 public key.
struct PublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// The key from the configured text: the base64 of the whole two-line public
// key file, or its second (key) line alone. Throws Error "UpdateError".
PublicKey parsePublicKey(const std::string& configured);

// Checks the file against a minisign signature (the base64 text of the
// .minisig file): the key id, the signature over the file (algorithm "Ed",
// or "ED" over its BLAKE2b-512 hash) and the global signature over the
// signature and the trusted comment. Throws Error "UpdateError" on any
// mismatch or undecodable signature; IoError when the file cannot be read.
void verifyFile(const PublicKey& publicKey, const std::string& signatureBase64, const std::string& path);

} // namespace brimvale::update

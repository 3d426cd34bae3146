// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"
#include "support/secret_bytes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::vault {

// Associated data of both wraps of the master key.
inline constexpr std::string_view kWrapAssociatedData = "mk-wrap-v1";

// The master key sealed under a password key or a phrase key. Both parts are
// wiped when the holder goes.
struct WrappedKey {
    SecretBytes wrapped; // 48 bytes
    SecretBytes nonce;   // 12 bytes
};

// 32 random bytes.
SecretBytes generateMasterKey();

// Base64 of 16 random bytes.
std::string generateBackupSalt();

WrappedKey wrapMasterKey(const SecretBytes& masterKey, const SecretBytes& wrappingKey);

// Throws CryptoError when authentication fails or the content is not 32 bytes.
SecretBytes unwrapMasterKey(std::span<const std::uint8_t> wrapped, std::span<const std::uint8_t> nonce,
                            const SecretBytes& wrappingKey);

// Whether the base64 wrap and nonce open under the key to exactly 32 bytes.
// Empty texts, bad base64, failed authentication or any other length: false.
bool verifyWrap(const SecretBytes& wrappingKey, std::string_view wrappedBase64,
                std::string_view nonceBase64) noexcept;

enum class WrapKind { Password, Phrase };

// Set-up's check that a fresh wrap opens, under the key that made it, to the
// master key. Throws Error with the message the set-up flow shows.
void selfCheckWrap(const SecretBytes& masterKey, const WrappedKey& wrap, const SecretBytes& wrappingKey,
                   WrapKind kind);

// The wrap fields that travel with a sync base, from the settings' `backup`
// sub-record: the phrase pair and the password pair, each only when both of
// its texts are non-empty.
json::Json collectWrapFields(const json::Json& backup);

} // namespace brimvale::vault

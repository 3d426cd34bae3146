// SPDX-License-Identifier: MIT
#include "vault/master_key.h"

#include "support/base64.h"
#include "support/errors.h"
#include "support/sodium_init.h"
#include "vault/envelope.h"
#include "vault/key_derivation.h"

#include <sodium.h>

#include <optional>
#include <vector>

namespace brimvale::vault {
namespace {

// Decoded base64 held in a wiped buffer.
std::optional<SecretBytes> decodeSecret(std::string_view text) {
    auto bytes = base64::decode(text);
    if (!bytes) return std::nullopt;
    // The secret is copied out before the decoder's own buffer is wiped, since a vector frees its
    // memory without clearing it. The emptiness test keeps a possibly null data pointer away from
    // the wipe.
    SecretBytes out(bytes->data(), bytes->size());
    if (!bytes->empty()) sodium_memzero(bytes->data(), bytes->size());
    return out;
}

// Missing, null and non-text values all come back as an empty string, so collectWrapFields needs a
// single test for "not there".
std::string nonEmptyString(const json::Json& record, const char* field) {
    const auto it = record.find(field);
    if (it == record.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

} // namespace

SecretBytes generateMasterKey() {
    // libsodium has to be initialised before its random generator is used.
    ensureSodium();
    SecretBytes key(kKeyBytes);
    randombytes_buf(key.data(), key.size());
    return key;
}

std::string generateBackupSalt() {
    ensureSodium();
    // 16 bytes become 24 base64 characters, padding included.
    std::uint8_t salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    return base64::encode(salt, sizeof salt);
}

WrappedKey wrapMasterKey(const SecretBytes& masterKey, const SecretBytes& wrappingKey) {
    // The associated data is authenticated along with the key. unwrapMasterKey must pass the same
    // text, so changing it would make existing wraps fail to open.
    Envelope envelope =
        encryptEnvelope({masterKey.data(), masterKey.size()}, wrappingKey, kWrapAssociatedData);
    // A 32-byte key gives 48 bytes of ciphertext. Both parts are copied before the envelope's
    // buffers are wiped below; the other order would store zeros.
    WrappedKey out{SecretBytes(envelope.ciphertext.data(), envelope.ciphertext.size()),
                   SecretBytes(envelope.nonce.data(), envelope.nonce.size())};
    sodium_memzero(envelope.ciphertext.data(), envelope.ciphertext.size());
    sodium_memzero(envelope.nonce.data(), envelope.nonce.size());
    return out;
}

SecretBytes unwrapMasterKey(std::span<const std::uint8_t> wrapped, std::span<const std::uint8_t> nonce,
                            const SecretBytes& wrappingKey) {
    SecretBytes key = decryptEnvelope(wrapped, nonce, wrappingKey, kWrapAssociatedData);
    // A wrap that opens to any other size is no master key; letting it
    // through would only fail later, at the first encryption.
    if (key.size() != kKeyBytes) throw CryptoError("wrapped master key has the wrong size");
    return key;
}

bool verifyWrap(const SecretBytes& wrappingKey, std::string_view wrappedBase64,
                std::string_view nonceBase64) noexcept {
    if (wrappedBase64.empty() || nonceBase64.empty()) return false;
    // The function is noexcept, so anything escaping from decoding or opening would end the
    // program. The catch-all turns it into "does not open".
    try {
        const auto wrapped = decodeSecret(wrappedBase64);
        const auto nonce = decodeSecret(nonceBase64);
        if (!wrapped || !nonce) return false;
        const SecretBytes plain =
            unwrapMasterKey({wrapped->data(), wrapped->size()}, {nonce->data(), nonce->size()}, wrappingKey);
        return plain.size() == kKeyBytes;
    } catch (...) {
        return false;
    }
}

void selfCheckWrap(const SecretBytes& masterKey, const WrappedKey& wrap, const SecretBytes& wrappingKey,
                   WrapKind kind) {
    bool same = false;
    try {
        const SecretBytes opened = unwrapMasterKey({wrap.wrapped.data(), wrap.wrapped.size()},
                                                   {wrap.nonce.data(), wrap.nonce.size()}, wrappingKey);
        // The sizes are compared first because sodium_memcmp reads the same number of bytes from
        // both buffers. Its running time does not depend on where they differ.
        same = opened.size() == masterKey.size() &&
               (opened.empty() || sodium_memcmp(opened.data(), masterKey.data(), opened.size()) == 0);
    } catch (const CryptoError&) {
        // A wrap that fails authentication ends like one that opens to another key: both reach the
        // single throw below. Exceptions other than CryptoError pass through unchanged.
        same = false;
    }
    if (!same)
        throw Error("Error",
                    kind == WrapKind::Password ? "密码 wrap 自检失败，请重试" : "短语 wrap 自检失败，请重试");
}

json::Json collectWrapFields(const json::Json& backup) {
    json::Json fields = json::Json::object();
    if (!backup.is_object()) return fields;
    // Each pair is judged by itself. With "P" and an empty nonce in the phrase pair, that pair is
    // skipped and a complete password pair is still collected. Other fields, such as a salt, are
    // not copied.
    for (const auto& [wrapField, nonceField] : {std::pair{"wrappedMKBase64", "wrappedMKNonceBase64"},
                                                std::pair{"wrappedMKPwdBase64", "wrappedMKPwdNonceBase64"}}) {
        const std::string wrapped = nonEmptyString(backup, wrapField);
        const std::string nonce = nonEmptyString(backup, nonceField);
        if (wrapped.empty() || nonce.empty()) continue;
        fields[wrapField] = wrapped;
        fields[nonceField] = nonce;
    }
    return fields;
}

} // namespace brimvale::vault

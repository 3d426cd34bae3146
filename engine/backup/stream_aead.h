// SPDX-License-Identifier: MIT
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace brimvale::backup {

inline constexpr size_t kAeadKeyBytes = 32;
inline constexpr size_t kAeadNonceBytes = 12;
inline constexpr size_t kAeadTagBytes = 16;

// ChaCha20-Poly1305 (IETF) in pieces, so a file of any size passes through a
// fixed buffer. The bytes are exactly those of
// crypto_aead_chacha20poly1305_ietf_encrypt over the whole message: the
// Poly1305 key is the first keystream block, the message is XORed from block
// 1 on, and the tag covers ad, its padding, the ciphertext, its padding and
// both lengths. Every piece but the last must be a multiple of 64 bytes.
class StreamAead {
  public:
    enum class Direction { Seal, Open };
    StreamAead(Direction direction, std::span<const std::uint8_t, kAeadKeyBytes> key,
               std::span<const std::uint8_t, kAeadNonceBytes> nonce, std::string_view associatedData);
    ~StreamAead();
    StreamAead(const StreamAead&) = delete;
    StreamAead& operator=(const StreamAead&) = delete;

    // Encrypts or decrypts `in` into `out` (same size; they may be the same).
    void update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    // Seal: the tag to append.
    std::array<std::uint8_t, kAeadTagBytes> finishSeal();
    // Open: whether the tag matches. Nothing decrypted may be trusted before.
    bool finishOpen(std::span<const std::uint8_t, kAeadTagBytes> tag);

  private:
    void finishMac(std::uint8_t* tag);

    Direction m_direction;
    std::array<std::uint8_t, kAeadKeyBytes> m_key{};
    std::array<std::uint8_t, kAeadNonceBytes> m_nonce{};
    crypto_onetimeauth_poly1305_state m_mac{};
    std::uint64_t m_adBytes = 0;
    std::uint64_t m_messageBytes = 0;
    bool m_ragged = false; // a piece that was not a whole number of blocks came already
};

} // namespace brimvale::backup

// SPDX-License-Identifier: MIT
#include "backup/stream_aead.h"

#include "support/errors.h"

#include <cstring>

namespace brimvale::backup {

namespace {

// Computes the ChaCha20-Poly1305 construction piece by piece, so that a large message need not be
// in memory at once. The constructor keys the MAC and feeds it the associated data, update
// encrypts or decrypts successive pieces while the MAC follows the ciphertext, and one of the
// finish methods closes the MAC. The running byte count ties these together: it sets the keystream
// position, the padding and the length at the end. Pieces must come in order, and only the last
// may end inside a 64-byte block.
constexpr std::uint8_t kZeros[16] = {};

// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 followed by six zero
// bytes.
void storeLe64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

StreamAead::StreamAead(Direction direction, std::span<const std::uint8_t, kAeadKeyBytes> key,
                       std::span<const std::uint8_t, kAeadNonceBytes> nonce, std::string_view associatedData)
    : m_direction(direction) {
    static_assert(kAeadKeyBytes == crypto_aead_chacha20poly1305_ietf_KEYBYTES);
    static_assert(kAeadNonceBytes == crypto_aead_chacha20poly1305_ietf_NPUBBYTES);
    std::memcpy(m_key.data(), key.data(), key.size());
    std::memcpy(m_nonce.data(), nonce.data(), nonce.size());
    std::uint8_t block0[64];
    crypto_stream_chacha20_ietf(block0, sizeof block0, m_nonce.data(), m_key.data());
    // The one-time MAC key is the first 32 bytes of keystream block 0; the rest of the block is
    // discarded.
    crypto_onetimeauth_poly1305_init(&m_mac, block0);
    sodium_memzero(block0, sizeof block0);
    const auto* ad = reinterpret_cast<const std::uint8_t*>(associatedData.data());
    crypto_onetimeauth_poly1305_update(&m_mac, ad, associatedData.size());
    // Pads to a multiple of 16: 13 bytes get 3 zeros. The outer remainder turns 16 into 0, so data
    // that already fits gets none.
    crypto_onetimeauth_poly1305_update(&m_mac, kZeros, (16 - associatedData.size() % 16) % 16);
    m_adBytes = associatedData.size();
}

StreamAead::~StreamAead() {
    sodium_memzero(m_key.data(), m_key.size());
    sodium_memzero(&m_mac, sizeof m_mac);
}

void StreamAead::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (out.size() != in.size()) throw InvalidArgument("stream cipher: output size differs");
    if (in.empty()) return;
    if (m_ragged) throw InvalidArgument("stream cipher: only the last piece may end inside a block");
    // The message starts at keystream block 1; block 0 keyed the MAC.
    const std::uint32_t counter = static_cast<std::uint32_t>(1 + m_messageBytes / 64);
    // When opening, the MAC must read the input before decryption, because in and out may be the
    // same buffer. When sealing, the ciphertext exists only after the XOR, hence the second call
    // below.
    if (m_direction == Direction::Open) crypto_onetimeauth_poly1305_update(&m_mac, in.data(), in.size());
    crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), m_nonce.data(), counter,
                                       m_key.data());
    if (m_direction == Direction::Seal) crypto_onetimeauth_poly1305_update(&m_mac, out.data(), out.size());
    m_messageBytes += in.size();
    // Recorded for the next call, since the counter moves in whole blocks: after 1 MiB it is 1 +
    // 16384, but after 100 bytes the division would round down and repeat keystream.
    m_ragged = in.size() % 64 != 0;
}

// Closes the MAC with padding and both lengths, 8 bytes each. It finalises the state, so it may
// run only once per object and no update may follow.
void StreamAead::finishMac(std::uint8_t* tag) {
    crypto_onetimeauth_poly1305_update(&m_mac, kZeros, (16 - m_messageBytes % 16) % 16);
    std::uint8_t lengths[16];
    storeLe64(lengths, m_adBytes);
    storeLe64(lengths + 8, m_messageBytes);
    crypto_onetimeauth_poly1305_update(&m_mac, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&m_mac, tag);
}

std::array<std::uint8_t, kAeadTagBytes> StreamAead::finishSeal() {
    std::array<std::uint8_t, kAeadTagBytes> tag{};
    finishMac(tag.data());
    return tag;
}

bool StreamAead::finishOpen(std::span<const std::uint8_t, kAeadTagBytes> tag) {
    std::uint8_t computed[kAeadTagBytes];
    finishMac(computed);
    // Compares in constant time, so the duration does not tell how many bytes matched.
    return crypto_verify_16(computed, tag.data()) == 0;
}

} // namespace brimvale::backup

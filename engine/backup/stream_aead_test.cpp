// SPDX-License-Identifier: MIT
#include "backup/stream_aead.h"

#include <gtest/gtest.h>

#include <vector>

namespace brimvale::backup {
namespace {

// Checks the piecewise cipher against libsodium's one-shot ChaCha20-Poly1305 function, byte for
// byte, and then opens the result again. sealInPieces drives a sealing StreamAead through update
// and finishSeal and yields ciphertext followed by the 16-byte tag. The opening side gets the same
// bytes split up: the ciphertext goes to update, and the tag only to finishOpen at the end. Keys,
// nonces and messages are random, so the expectations compare two computations or a round trip,
// not fixed vectors.
std::vector<std::uint8_t> randomBytes(size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (size > 0) randombytes_buf(bytes.data(), bytes.size()); // an empty vector has no buffer
    return bytes;
}

// Pieces of `piece` bytes (a multiple of 64), the last one whatever is left.
std::vector<std::uint8_t> sealInPieces(const std::vector<std::uint8_t>& message, size_t piece,
                                       const std::vector<std::uint8_t>& key,
                                       const std::vector<std::uint8_t>& nonce, std::string_view ad) {
    StreamAead cipher(StreamAead::Direction::Seal, std::span<const std::uint8_t, 32>(key.data(), 32),
                      std::span<const std::uint8_t, 12>(nonce.data(), 12), ad);
    std::vector<std::uint8_t> out(message.size());
    // An empty message skips the loop, so finishSeal runs without a single update and the output
    // is just the tag.
    for (size_t at = 0; at < message.size(); at += piece) {
        // For 129 bytes in pieces of 64 this gives 64, 64 and 1: only the last piece may end
        // inside a block.
        const size_t size = std::min(piece, message.size() - at);
        cipher.update({message.data() + at, size}, {out.data() + at, size});
    }
    const auto tag = cipher.finishSeal();
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

TEST(StreamAeadTest, EqualsTheOneShotConstructionAroundBlockAndPieceBoundaries) {
    ASSERT_GE(sodium_init(), 0);
    const auto key = randomBytes(32);
    const auto nonce = randomBytes(12);
    const std::string ad = "user-1:library-1";
    // The sizes sit on and beside the edges of the 16-byte Poly1305 block, the 64-byte ChaCha20
    // block and the piece sizes. 70001 bytes in pieces of 4096 make 17 full pieces and a ragged
    // one of 369.
    for (const size_t size :
         {0, 1, 15, 16, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000, 4095, 4096, 4097, 70001}) {
        const auto message = randomBytes(size);
        std::vector<std::uint8_t> expected(size + 16);
        unsigned long long length = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &length, message.data(), message.size(),
                                                  reinterpret_cast<const unsigned char*>(ad.data()),
                                                  ad.size(), nullptr, nonce.data(), key.data());
        for (const size_t piece : {64, 128, 4096}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", piece " + std::to_string(piece));
            const auto sealed = sealInPieces(message, piece, key, nonce, ad);
            ASSERT_EQ(sealed, expected);

            // A cipher object carries its position and running tag, so each piece size needs a
            // fresh opener.
            StreamAead opener(StreamAead::Direction::Open, std::span<const std::uint8_t, 32>(key.data(), 32),
                              std::span<const std::uint8_t, 12>(nonce.data(), 12), ad);
            std::vector<std::uint8_t> plain(size);
            for (size_t at = 0; at < size; at += piece) {
                const size_t n = std::min(piece, size - at);
                opener.update({sealed.data() + at, n}, {plain.data() + at, n});
            }
            EXPECT_TRUE(opener.finishOpen(std::span<const std::uint8_t, 16>(sealed.data() + size, 16)));
            EXPECT_EQ(plain, message);
        }
    }
}

TEST(StreamAeadTest, OpenRejectsAFlippedByteOrOtherAssociatedData) {
    const auto key = randomBytes(32);
    const auto nonce = randomBytes(12);
    const auto message = randomBytes(300);
    auto sealed = sealInPieces(message, 128, key, nonce, "a:b");
    const auto opens = [&](const std::vector<std::uint8_t>& bytes, std::string_view ad) {
        StreamAead opener(StreamAead::Direction::Open, std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 12>(nonce.data(), 12), ad);
        std::vector<std::uint8_t> plain(300);
        // 300 is not a multiple of 64, which is allowed here because this one piece is also the
        // last.
        opener.update({bytes.data(), 300}, plain);
        return opener.finishOpen(std::span<const std::uint8_t, 16>(bytes.data() + 300, 16));
    };
    EXPECT_TRUE(opens(sealed, "a:b"));
    EXPECT_FALSE(opens(sealed, "a:c"));
    // Byte 150 lies in the ciphertext (0 to 299), not in the tag (300 to 315), so this shows that
    // the tag covers the message.
    sealed[150] ^= 1;
    EXPECT_FALSE(opens(sealed, "a:b"));
}

TEST(StreamAeadTest, RefusesAPieceAfterOneThatEndedInsideABlock) {
    const auto key = randomBytes(32);
    const auto nonce = randomBytes(12);
    StreamAead cipher(StreamAead::Direction::Seal, std::span<const std::uint8_t, 32>(key.data(), 32),
                      std::span<const std::uint8_t, 12>(nonce.data(), 12), "");
    std::vector<std::uint8_t> buffer(100);
    // Ten bytes end inside the first 64-byte block. The call itself is valid, in place too; only a
    // further piece must throw.
    cipher.update({buffer.data(), 10}, {buffer.data(), 10});
    EXPECT_ANY_THROW(cipher.update({buffer.data(), 10}, {buffer.data(), 10}));
}

} // namespace
} // namespace brimvale::backup

// SPDX-License-Identifier: MIT
#include "vault/recovery_phrase.h"

#include "support/sodium_init.h"

#include <sodium.h>

#include <bitset>

namespace brimvale::vault {

// Builds a recovery phrase of distinct words drawn from this list of 150. The drawing loop takes
// 16-bit values from a function passed in, discards those that would skew the choice or repeat a
// word, and goes on until kPhraseWords words are found. The overload without arguments supplies
// libsodium's random generator as that function.
const std::array<std::string_view, 150> kRecoveryWords = {
    "amber",     "arch",       "atlas",    "aurora",     "bamboo",  "beacon",  "cobalt",    "compass",
    "delta",     "echo",       "ember",    "forest",     "harbor",  "iris",    "ivory",     "lantern",
    "lemon",     "lighthouse", "meadow",   "mirror",     "nimbus",  "oak",     "obsidian",  "orbit",
    "paper",     "quartz",     "quill",    "raven",      "river",   "ruby",    "rust",      "saffron",
    "sapphire",  "shadow",     "silver",   "spruce",     "summer",  "thunder", "topaz",     "velvet",
    "violet",    "whisper",    "willow",   "winter",     "zephyr",  "archive", "aisle",     "anchor",
    "anvil",     "arrow",      "aspen",    "autumn",     "basil",   "biscuit", "branch",    "breeze",
    "cabin",     "candle",     "canvas",   "canyon",     "cedar",   "cherry",  "cipher",    "citrus",
    "clover",    "coral",      "cosmic",   "cradle",     "crimson", "crystal", "denim",     "desert",
    "dune",      "dusk",       "feather",  "fjord",      "flame",   "frost",   "galaxy",    "garden",
    "garnet",    "ginger",     "glacier",  "golden",     "granite", "horizon", "jade",      "jasmine",
    "journey",   "jungle",     "kelp",     "kindle",     "lake",    "leaf",    "leopard",   "lotus",
    "lunar",     "marble",     "marigold", "mineral",    "mistral", "morning", "mosaic",    "mountain",
    "mulberry",  "nectar",     "nestle",   "north",      "ocean",   "olive",   "opal",      "orchid",
    "otter",     "pagoda",     "paloma",   "parchment",  "pebble",  "peony",   "petal",     "phoenix",
    "pine",      "plum",       "poppy",    "prairie",    "rainbow", "reef",    "rose",      "sand",
    "satin",     "scarlet",    "sienna",   "silk",       "slate",   "snow",    "solar",     "sprout",
    "starlight", "storm",      "sunset",   "sycamore",   "tide",    "tulip",   "turquoise", "umber",
    "valley",    "vapor",      "verdant",  "vermillion", "vine",    "wave",
};

// The loop ends only if draw16 keeps delivering new usable values; a source that repeats one value
// would never finish. As words are not repeated, kPhraseWords may not exceed the list size.
std::vector<std::string> generateRecoveryPhrase(const std::function<std::uint16_t()>& draw16) {
    constexpr std::uint32_t kCount = kRecoveryWords.size();
    // The largest multiple of the list size that fits in 16 bits: values at
    // or above it would favour the first words.
    constexpr std::uint32_t kLimit = (65536 / kCount) * kCount;
    // 65536 / 150 is 436, and 436 * 150 is 65400. The remaining 136 values would give the indices
    // 0 to 135 one extra chance each. A list of another size generally changes this number.
    static_assert(kLimit == 65400);
    std::vector<std::string> words;
    words.reserve(kPhraseWords);
    std::bitset<kCount> taken;
    while (words.size() < kPhraseWords) {
        const std::uint32_t value = draw16();
        if (value >= kLimit) continue;
        // The highest accepted value, 65399, gives index 149, the last word.
        const size_t index = value % kCount;
        if (taken[index]) continue;
        taken[index] = true;
        words.emplace_back(kRecoveryWords[index]);
    }
    return words;
}

std::vector<std::string> generateRecoveryPhrase() {
    // Comes before the first draw, because libsodium has to be initialised before its generator is
    // used.
    ensureSodium();
    return generateRecoveryPhrase([] {
        std::uint16_t value = 0;
        randombytes_buf(&value, sizeof value);
        return value;
    });
}

} // namespace brimvale::vault

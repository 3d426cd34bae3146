// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace brimvale::host {

// FNV-1a with a seed folded in; the generator and the lookup share it so a
// table built at compile time is read with the same function at run time.
constexpr std::uint32_t seededHash(std::string_view key, std::uint32_t seed) {
    std::uint32_t h = 2166136261u ^ (seed * 16777619u);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

} // namespace brimvale::host

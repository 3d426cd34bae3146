// SPDX-License-Identifier: MIT
#include "support/ids.h"

#include "support/sodium_init.h"

#include <sodium.h>

#include <cstdint>
#include <cstdio>

namespace brimvale {

// Makes random ids from libsodium's generator and decides whether a name can stand as a single
// path component.
std::string newId() {
    ensureSodium();
    std::uint8_t b[16];
    randombytes_buf(b, sizeof b);
    // Version 4 fills the high nibble of byte 6, and the variant the top two bits of byte 8: 0xFF
    // becomes 0x4F and 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 36 characters and the closing NUL.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

} // namespace brimvale

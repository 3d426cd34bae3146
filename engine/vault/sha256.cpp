// SPDX-License-Identifier: MIT
#include "vault/sha256.h"

#include "support/sha256.h"

namespace brimvale::vault {

// Hands either kind of byte view to the shared sha256Hex as characters, so equal bytes give equal
// text.
std::string sha256HexOfBytes(std::span<const std::uint8_t> bytes) {
    return sha256Hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string sha256HexOfBytes(std::string_view bytes) {
    return sha256Hex(bytes);
}

} // namespace brimvale::vault

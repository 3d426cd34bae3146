// SPDX-License-Identifier: MIT
#include "support/base64.h"

#include <sodium.h>

namespace brimvale::base64 {

// Converts between bytes and base64 text with libsodium, in the standard alphabet with padding.
// The encode overloads end in the pointer form, while decode gives nothing unless the whole text
// is valid.
std::string encode(const std::uint8_t* data, size_t size) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string encode(std::string_view bytes) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string encode(const std::vector<std::uint8_t>& bytes) {
    return encode(bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    // Four characters give three bytes; the extra 3 keep the buffer from being empty for a short
    // text.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, sodium stops at the first foreign character and still reports success.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

} // namespace brimvale::base64

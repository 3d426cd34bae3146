// SPDX-License-Identifier: MIT
#include "support/secret_bytes.h"

#include <sodium.h>

#include <cstring>
#include <memory>

namespace brimvale {

// Holds bytes in a heap block that is zeroed on creation and wiped before it is freed.
// Construction, move and destruction keep one rule: a null pointer goes with size zero. The
// destructor and move assignment both free through release().
SecretBytes::SecretBytes(size_t size)
    : m_data(size ? std::allocator<std::uint8_t>{}.allocate(size) : nullptr), m_size(size) {
    if (m_data) std::memset(m_data, 0, size);
}

SecretBytes::SecretBytes(const std::uint8_t* data, size_t size) : SecretBytes(size) {
    if (size) std::memcpy(m_data, data, size);
}

SecretBytes::~SecretBytes() { release(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test a self-move would wipe the bytes it is meant to keep.
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void SecretBytes::release() noexcept {
    if (m_data) {
        // Unlike a plain memset, this call is not optimised away just before the memory is freed.
        sodium_memzero(m_data, m_size);
        std::allocator<std::uint8_t>{}.deallocate(m_data, m_size);
    }
    m_data = nullptr;
    m_size = 0;
}

void wipe(std::string& text) noexcept {
    // Bytes beyond the current length may remain from earlier, longer contents, so the capacity
    // counts here.
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
    text.clear();
}

} // namespace brimvale

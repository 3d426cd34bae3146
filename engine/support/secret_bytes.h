// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brimvale {

// Owns key material: move-only, wiped with sodium_memzero when destroyed or
// overwritten. Deliberately has no stream operator and no conversion to text.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size);
    SecretBytes(const std::uint8_t* data, size_t size);
    ~SecretBytes();

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::uint8_t* data() noexcept { return m_data; }
    const std::uint8_t* data() const noexcept { return m_data; }
    size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

private:
    void release() noexcept;
    std::uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Overwrites a string's whole allocation (not only its length) with zeros.
void wipe(std::string& text) noexcept;

} // namespace brimvale

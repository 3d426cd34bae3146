// SPDX-License-Identifier: MIT
#include "support/bulk_memory.h"

#include <cstdint>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace brimvale {

// Shrinks the range to whole aligned units before each madvise call, so partly covered units at
// the edges are left out.
void adviseBulkFill(void* data, std::size_t size) {
#ifdef __linux__
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto inside = [&](std::uintptr_t unit) {
        // Start rounds up and end rounds down: unit 4096, start 5000 and size 10000 give 8192 to
        // 12288.
        return std::pair{(start + unit - 1) & ~(unit - 1), (start + size) & ~(unit - 1)};
    };
    if (const auto [from, to] = inside(std::uintptr_t{2} << 20); to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (const auto [from, to] = inside(4096); size >= (std::size_t{1} << 20) && to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
#else
    (void)data;
    (void)size;
#endif
}

} // namespace brimvale

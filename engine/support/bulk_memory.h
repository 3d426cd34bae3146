// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace brimvale {

// Tells the kernel that `size` bytes from `data` are about to be filled
// front to back: huge pages where it gives them on request, and otherwise
// every page mapped in one call instead of a fault per page (a megabyte or
// more only). Advice only: where the kernel refuses, the faults come as
// before.
void adviseBulkFill(void* data, std::size_t size);

} // namespace brimvale

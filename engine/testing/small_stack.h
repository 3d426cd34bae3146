// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>

namespace brimvale::testing {

// Runs `work` on a thread with a stack of `stackBytes` (command threads are
// this small on some systems) and waits for it; an exception from `work` is
// thrown again here. Unbounded recursion on outside input dies here.
void runOnSmallStack(const std::function<void()>& work, size_t stackBytes = size_t(1) << 20);

} // namespace brimvale::testing

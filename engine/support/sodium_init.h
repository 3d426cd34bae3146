// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {

// Initialises libsodium once, thread-safely; throws when it cannot start
// (no usable random source). Call before any libsodium function that needs it.
void ensureSodium();

} // namespace brimvale

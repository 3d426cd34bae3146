// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {

// Starts libsodium; throws when it cannot (no usable random source). The
// engine calls it while it is built, so a machine without one fails at
// start-up rather than at the first key or id. Safe to call again from any
// thread.
void initCrypto();

// The same once-only start for code that may run without an engine (the
// service, tools, tests) before its first libsodium call.
inline void ensureSodium() {
    initCrypto();
}

} // namespace brimvale

// SPDX-License-Identifier: MIT
#include "support/sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace brimvale {

// Runs sodium_init once, on the first call, and throws if it failed.
void initCrypto() {
    // The result is cached, so after a failure later calls throw without trying again.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium failed to initialise");
}

} // namespace brimvale

// SPDX-License-Identifier: MIT
// The zip of a sync base or cloud snapshot, after decryption.
#include "fuzz_input.h"
#include "support/errors.h"
#include "sync/base_archive.h"

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    try {
        (void)sync::readArchive({data, size}, true);
    } catch (const Error&) {
        // not a zip archive: refused
    }
    return 0;
}

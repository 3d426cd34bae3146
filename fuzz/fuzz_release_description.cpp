// SPDX-License-Identifier: MIT
// What the update endpoint answers and what it points at: the release
// description, a configured public key and a bundle's signature file.
#include "fuzz_input.h"
#include "support/errors.h"
#include "testing/temp_dir.h"
#include "update/minisign.h"
#include "update/update_offer.h"

#include <fstream>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const testing::TempDir dir;
    static const std::string bundle = [] {
        const std::string path = dir.file("bundle.tar.gz");
        std::ofstream(path, std::ios::binary) << "bundle";
        return path;
    }();
    const std::string input(fuzz::text(data, size));
    try {
        (void)update::parseDescription(input, {"linux", "x86_64"}, "1.0.0").toJson();
    } catch (const Error&) {
    }
    try {
        (void)update::parsePublicKey(input);
    } catch (const Error&) {
    }
    update::PublicKey key;
    key.keyId.fill(1);
    key.key.fill(2);
    try {
        update::verifyFile(key, input, bundle);
    } catch (const Error&) {
        // every damaged or foreign signature is refused
    }
    return 0;
}

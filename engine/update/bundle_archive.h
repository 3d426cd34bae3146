// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace brimvale::update {

struct UnpackLimits {
    std::uint64_t maxTotalBytes = std::uint64_t{2} * 1024 * 1024 * 1024;
    std::uint64_t maxEntries = 100'000;
};

// Unpacks a .tar.gz bundle into `destination` (created; must not exist),
// dropping the bundle's single top-level directory. The whole archive is
// checked first and nothing is written unless every entry is a plain file or
// directory with a relative name free of "..", no name repeats, one top-level
// directory holds everything and the sizes stay within the limits. Throws
// Error "UpdateError" on a refused archive and IoError on a write failure;
// on any failure `destination` is removed.
void unpackBundle(const std::string& archivePath, const std::string& destination,
                  const UnpackLimits& limits = {});

} // namespace brimvale::update

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace brimvale::host {

// One file of the page, compressed with brotli at build time.
struct EmbeddedAsset {
    std::string_view key;        // absolute URL path, "/index.html"
    std::string_view compressed; // brotli bytes
    size_t size;                 // size once decompressed
};

// Exact lookup through the build-time perfect hash; nothing when absent.
const EmbeddedAsset* findEmbeddedAsset(std::string_view key);
std::span<const EmbeddedAsset> embeddedAssets();

// The original bytes; throws std::runtime_error on corrupt data.
std::string decompressAsset(const EmbeddedAsset& asset);

} // namespace brimvale::host

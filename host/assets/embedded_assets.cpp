// SPDX-License-Identifier: MIT
#include "embedded_assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace brimvale::host {

std::string decompressAsset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    size_t outSize = out.size();
    if (BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                                &outSize, reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        outSize != asset.size)
        throw std::runtime_error("corrupt embedded asset " + std::string(asset.key));
    return out;
}

} // namespace brimvale::host

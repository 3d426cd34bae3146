// SPDX-License-Identifier: MIT
#pragma once

#include "support/sha256.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace brimvale::content {

// SHA-256 as 64 lowercase hex digits.
using brimvale::sha256Hex;

// Stores image bytes as "media/<sha256>.<ext>" in the library and returns
// that reference; equal bytes with the same extension are written once.
// InvalidArgument "Invalid image ext: <ext>" unless ext is 2-5 of [a-z0-9].
std::string saveImageBlob(const std::string& libraryPath, std::string_view bytes, const std::string& ext);

// The address a view shows for an image value: media references become the
// host's local-file URL below the cached library path; anything else passes.
std::string resolveImageUrl(const std::string& reference);

// The host's URL for an absolute local path: "asset://localhost/" and the
// path percent-encoded as one URI component.
std::string localFileUrl(const std::string& absolutePath);

} // namespace brimvale::content

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::sync {

// Checks for names that arrive from the service or an archive, made before
// any path is built from them.

// A record id: a lowercase canonical UUID, or the older "id-<ms>-<n>" form.
bool isRecordId(std::string_view id);

// 64 lowercase hex digits.
bool isMediaHash(std::string_view hash);

// "<64 hex>.<2 to 5 of a-z0-9>": the hash part, or nothing.
std::optional<std::string> mediaHashOfFileName(std::string_view name);

// The extension of a downloaded media object by its first bytes (png, jpg,
// gif, webp, bmp, else bin).
std::string mediaExtensionOf(std::string_view bytes);

} // namespace brimvale::sync

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brimvale::content {

// The address a link, a video or an entry's source may point to: http, https
// or mailto only, in normalised form; relative addresses resolve against a
// placeholder origin under ".invalid". Nothing for anything else.
std::optional<std::string> safeLinkUrl(std::string_view address);

} // namespace brimvale::content

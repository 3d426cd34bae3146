// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brimvale::log {

// One line per event, beginning with its bracketed area tag:
//   log::line("[auth]", "session expired, reason = refresh_failed");
// writes "[auth] session expired, reason = refresh_failed". Never pass
// secrets, tokens, keys, passwords or phrases.
void line(std::string_view tag, std::string_view message);

// A tag-less line that already carries its tag ("[settings] ... refused").
void raw(std::string_view text);

// Replaces where lines go (standard error by default); for tests. Returns the
// previous sink.
using Sink = std::function<void(const std::string&)>;
Sink setSink(Sink sink);

} // namespace brimvale::log

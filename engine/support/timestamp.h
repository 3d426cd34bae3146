// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::timestamp {

using Clock = std::chrono::system_clock;

// "2026-12-15T04:22:47.123Z": UTC, milliseconds, as Date.toISOString().
std::string format(Clock::time_point when);
std::string now();

// Reads the same form (and tolerates a missing fraction or other digit counts
// after the seconds); nothing when the text is not such a timestamp.
std::optional<Clock::time_point> parse(std::string_view text);

} // namespace brimvale::timestamp

// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::json {

// Keys keep the order they were written in; every record relies on it.
using Json = nlohmann::ordered_json;

// The text JSON.stringify(value, null, 2) gives in a browser: two-space
// indentation, no trailing newline, numbers as JavaScript prints them,
// non-ASCII unescaped, control characters as lowercase \u00xx. Invalid UTF-8
// is replaced by U+FFFD rather than failing.
std::string toText(const Json& value);

// The same without any white space, as JSON.stringify(value).
std::string toCompactText(const Json& value);

// Appends the text as a JSON string, exactly as the two writers above write
// one: for list items written piece by piece.
void appendQuoted(std::string& out, std::string_view text);

// A value that stands for JSON text already written: toCompactText copies
// the text as it is and toText lays it out, so a long answer made of stored
// pieces is never built as values. The text must be what toCompactText wrote
// for some value. Only the writers read it; to anything else it is opaque.
Json rawFragment(std::string_view compactText);
// The array whose items are these texts, each what toCompactText wrote.
Json rawFragmentArray(const std::vector<std::string_view>& compactItems);
bool isRawFragment(const Json& value);

// JavaScript's Number.prototype.toString for a double ("1", "0.1", "1e+21",
// "1e-7"); NaN and infinities give "null" as JSON.stringify does.
std::string numberText(double value);

// Nesting accepted from text. Copying, comparing and writing a value recurse
// once per level, so deeper text from outside (a command's arguments, a
// file, a response) could end a thread with a stack overflow.
constexpr size_t kMaxDepth = 512;

// Whether arrays and objects in the text nest deeper than `limit`; a cheap
// scan that does not check the rest of the syntax.
bool nestsDeeperThan(std::string_view text, size_t limit);

// Parses text; nothing on any syntax error or for arrays and objects nested
// deeper than kMaxDepth. `error`, when given, receives the reason.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr);

} // namespace brimvale::json

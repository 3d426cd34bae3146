// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace brimvale::service {

// The address as stored: well-formed UTF-8 in NFC, so composed and decomposed
// spellings are one address. Nothing when the text is not UTF-8 or holds a
// character a reader cannot see or tell from a space (spaces, controls,
// format characters such as U+200B, unassigned or private-use code points).
std::optional<std::string> normalizedEmail(const std::string& text);

// What accounts are found by: the Unicode case fold of a normalized address,
// local part and domain alike, in NFC. For ASCII this is plain lower case.
std::string emailKey(const std::string& normalized);

} // namespace brimvale::service

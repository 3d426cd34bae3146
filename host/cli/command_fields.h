// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace brimvale::cli {

// The argument fields each engine command reads, for `brimvale-cli commands`.
// A trailing "?" marks an optional field. nullptr for a command not listed
// here (the test of this table catches one that was forgotten).
const std::vector<std::string>* commandFields(const std::string& name);

// "name field field?" — one line of the listing.
std::string describeCommand(const std::string& name);

} // namespace brimvale::cli

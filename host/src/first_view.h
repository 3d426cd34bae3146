// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale::host {

// How many entries a list the page's first view asks the tree for
// (FIRST_SCREEN_ENTRIES in ui/src/bridge/library.ts): the host reads exactly
// that call ahead, so the two must agree.
inline constexpr int kFirstScreenEntries = 40;

} // namespace brimvale::host

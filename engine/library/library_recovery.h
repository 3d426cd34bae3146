// SPDX-License-Identifier: MIT
#pragma once

#include "library/library_context.h"

namespace brimvale::library {

// Run when a library is opened, to finish what a process killed mid-change
// left behind: temporary and kept copies go, an entry found both live and in
// the recycle bin keeps the copy the interrupted change was writing, and the
// manifest's counters are recounted.
void recoverLibrary(const LibraryContext& library);

} // namespace brimvale::library

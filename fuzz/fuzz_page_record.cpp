// SPDX-License-Identifier: MIT
// Record files as found on disk or received: normalisation of whatever JSON
// they hold, and the summaries and repairs built on it.
#include "fuzz_input.h"
#include "library/page_record.h"

#include <cstdlib>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const auto raw = fuzz::jsonInput(data, size);
    if (!raw) return 0;
    json::Json page = library::normalizePage(*raw);
    // A normalised record is already in its canonical form.
    if (library::normalizePage(page) != page) std::abort();
    (void)library::pageSummary(page, false);
    (void)library::pageSummary(page, true);
    (void)library::hasLegacyMergeText(page);
    (void)library::repairLegacyMergeText(page);
    (void)json::toText(page);
    return 0;
}

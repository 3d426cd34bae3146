// SPDX-License-Identifier: MIT
// Record files as found on disk or received: the quick key scan, the parse
// without the document, and normalisation of whatever JSON they hold.
#include "fuzz_input.h"
#include "library/page_record.h"
#include "library/record_scan.h"

#include <cstdlib>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text = fuzz::text(data, size);
    (void)library::scanRecordKeys(text);
    (void)library::scanRecordKeys(text, true);
    (void)library::parseWithoutDocument(text);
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

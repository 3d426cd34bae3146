// SPDX-License-Identifier: MIT
// Stored documents ({"ops": [...]}) come from record files and peers: any
// JSON must read as HTML, text and the entry's text without harm.
#include "content/rich_text.h"
#include "fuzz_input.h"
#include "library/page_record.h"

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const auto document = fuzz::jsonInput(data, size);
    if (!document) return 0;
    const std::string html = content::documentToHtml(*document);
    (void)content::documentToPlainText(*document);
    (void)library::documentTextWithEmbeds(*document);
    (void)content::documentToHtml(content::htmlToDocument(html));
    return 0;
}

// SPDX-License-Identifier: MIT
// Pasted and imported HTML: to a document, back to HTML and to plain text.
#include "content/html_input.h"
#include "content/rich_text.h"
#include "fuzz_input.h"

#include <cstdlib>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view html = fuzz::text(data, size);
    const json::Json document = content::htmlToDocument(html);
    if (!document.is_object() || !document.contains("ops") || !document["ops"].is_array()) std::abort();
    // What the converter writes it must read back without harm.
    const std::string shown = content::documentToHtml(document);
    (void)content::htmlToDocument(shown);
    (void)content::documentToPlainText(document);
    (void)content::htmlToPlainText(html);
    if (content::restoreCharacters(content::protectCharacters(html)) != html) std::abort();
    (void)content::limitHtmlNesting(html, 8);
    return 0;
}

// SPDX-License-Identifier: MIT
#include "library/slug.h"

#include "content/plain_text.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "support/utf8_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <vector>

namespace brimvale::library {

namespace {

// Turns a title into a route name, and picks a variant of it that no live entry uses. slugify
// works on UTF-16 text through ICU and hands back UTF-8. uniqueSlug builds numbered candidates
// from that result, then asks the listing index for the first free one under the library lock,
// which covers the look-up alone.
constexpr int32_t kMaxSlugUnits = 80;

bool keeps(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || c == '-' ||
           text::isJsWhiteSpace(static_cast<char32_t>(c));
}

} // namespace

std::string slugify(std::string_view title) {
    const std::string trimmed = content::trimSpace(title);
    icu::UnicodeString lower =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    // The root locale makes the result independent of the machine's settings; Turkish rules would
    // turn "I" into a dotless i.
    lower.toLower(icu::Locale::getRoot());

    icu::UnicodeString slug;
    bool lastDash = false;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        i += U16_LENGTH(c);
        // A dropped character leaves lastDash as it is, so "a - ! - b" gives "a-b": the dashes on
        // both sides of "!" count as one run.
        if (!keeps(c)) continue;
        if (c == '-' || text::isJsWhiteSpace(static_cast<char32_t>(c))) {
            if (!lastDash) slug.append(static_cast<char16_t>('-'));
            lastDash = true;
            continue;
        }
        slug.append(c);
        lastDash = false;
    }
    if (slug.length() > kMaxSlugUnits) {
        // A pair cut in half would be a lone surrogate: drop its first half.
        const int32_t cut = U16_IS_LEAD(slug.charAt(kMaxSlugUnits - 1)) ? kMaxSlugUnits - 1 : kMaxSlugUnits;
        slug.truncate(cut);
    }
    if (slug.isEmpty()) return "untitled";
    std::string out;
    slug.toUTF8String(out);
    return out;
}

std::string uniqueSlug(const LibraryContext& library, std::string_view title,
                       const std::optional<std::string>& ignoreId) {
    const std::string base = slugify(title);
    std::vector<std::string> candidates{base};
    // The suffix goes on after the cut to 80 units, so a numbered slug may be longer than that.
    for (int n = 2; n <= 999; ++n)
        candidates.push_back(base + "-" + std::to_string(n));
    {
        auto lock = lockLibrary(library.path);
        if (auto free = listingIndex(library.path).firstFreeLiveSlug(candidates, ignoreId)) return *free;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return base + "-" + std::to_string(ms);
}

} // namespace brimvale::library

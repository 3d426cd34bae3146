// SPDX-License-Identifier: MIT
#include "library/slug.h"

#include "content/plain_text.h"
#include "library/file_layer.h"
#include "library/record_scan.h"
#include "library/storage_paths.h"
#include "support/json_text.h"
#include "support/utf8_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <chrono>
#include <unordered_set>

namespace brimvale::library {

namespace {

constexpr int32_t kMaxSlugUnits = 80;

bool keeps(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || c == '-' ||
           text::isJsWhiteSpace(static_cast<char32_t>(c));
}

// base, or base + "-" + digits.
bool inFamily(const std::string& slug, const std::string& base) {
    if (slug.compare(0, base.size(), base) != 0) return false;
    if (slug.size() == base.size()) return true;
    if (slug.size() < base.size() + 2 || slug[base.size()] != '-') return false;
    return slug.find_first_not_of("0123456789", base.size() + 1) == std::string::npos;
}

} // namespace

std::string slugify(std::string_view title) {
    const std::string trimmed = content::trimSpace(title);
    icu::UnicodeString lower =
        icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
    lower.toLower(icu::Locale::getRoot());

    icu::UnicodeString slug;
    bool lastDash = false;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        i += U16_LENGTH(c);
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
    const std::string dir = library.path + "/" + StoragePaths::pages;
    std::unordered_set<std::string> taken;
    for (const auto& name : fsListFiles(dir)) {
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        std::optional<std::string> text;
        try {
            text = fsReadText(dir + "/" + name);
        } catch (const std::exception&) {
        }
        if (!text) continue;
        auto keys = scanRecordKeys(*text, true);
        // Only slugs of the base's family can collide; only those records
        // need to prove they parse.
        if (!keys || !keys->slug || !inFamily(*keys->slug, base)) continue;
        if (!keys->complete) keys = scanRecordKeys(*text);
        if (!keys || !keys->slug) continue;
        if (ignoreId && keys->id == *ignoreId) continue;
        taken.insert(std::move(*keys->slug));
    }
    if (!taken.count(base)) return base;
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return base + "-" + std::to_string(ms);
}

} // namespace brimvale::library

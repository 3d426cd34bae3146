// SPDX-License-Identifier: MIT
#include "service/email_identity.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <stdexcept>
#include <vector>

namespace brimvale::service {
namespace {

// Turns an email address into the form that is stored and the key it is found by, using ICU on
// UTF-16 text. normalizedEmail converts, composes, then checks the characters; emailKey adds case
// folding to the same steps. Input that is not well-formed UTF-8 is reported through an empty
// optional, while a failing normalization, folding or conversion back throws std::runtime_error.
std::optional<std::u16string> toUtf16(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // The first pass has no buffer and only measures. An overflow status is therefore expected,
    // and any other failure means malformed input.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<size_t>(length), u'\0');
    // ICU functions return at once when the status already holds a failure, so the overflow has to
    // be cleared before the second pass.
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::string toUtf8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Measures first, then writes, as toUtf16 does. An unpaired surrogate makes the second pass
    // fail and throw.
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    std::string out(static_cast<size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("UTF-16 to UTF-8 failed");
    return out;
}

std::u16string nfc(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no NFC data");
    // NFC grows text by at most a factor of three.
    std::u16string out(text.size() * 3 + 1, u'\0');
    const int32_t length = unorm2_normalize(normalizer, text.data(), static_cast<int32_t>(text.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("NFC normalization failed");
    // Cuts the oversized buffer to what was written: e followed by U+0301 gets 7 units and keeps
    // 1.
    out.resize(static_cast<size_t>(length));
    return out;
}

std::u16string caseFolded(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // Full case folding grows text by at most a factor of three (ß -> ss, ΐ -> three).
    std::u16string out(text.size() * 3 + 1, u'\0');
    const int32_t length = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) throw std::runtime_error("case folding failed");
    out.resize(static_cast<size_t>(length));
    return out;
}

bool invisibleOrSpace(UChar32 c) {
    // Unassigned depends on the Unicode data of the ICU in use, so a newer character is refused
    // until that data knows it.
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return true;
    default:
        break;
    }
    // Also the fillers and variation selectors that render as nothing.
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

} // namespace

std::optional<std::string> normalizedEmail(const std::string& text) {
    const auto utf16 = toUtf16(text);
    if (!utf16) return std::nullopt;
    const std::u16string composed = nfc(*utf16);
    for (int32_t i = 0; i < static_cast<int32_t>(composed.size());) {
        UChar32 c = 0;
        // Moves i by one or two units, so a surrogate pair is tested as one character. The loop
        // header has no step of its own for this reason.
        U16_NEXT(composed.data(), i, static_cast<int32_t>(composed.size()), c);
        if (invisibleOrSpace(c)) return std::nullopt;
    }
    return toUtf8(composed);
}

std::string emailKey(const std::string& normalized) {
    const auto utf16 = toUtf16(normalized);
    // Text that is not UTF-8 comes back unchanged as its own key.
    if (!utf16) return normalized;
    return toUtf8(nfc(caseFolded(nfc(*utf16))));
}

} // namespace brimvale::service

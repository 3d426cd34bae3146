// SPDX-License-Identifier: MIT
#include "service/extraction/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace brimvale::service::extraction {
namespace {

// Finds the charset of a page's bytes and converts them to UTF-8 with ICU. detectEncoding takes
// the first answer from the byte order mark, the content type, the markup, a UTF-8 validity check
// and finally a statistical guess. Charset names from the header, the markup and the detector go
// through decoderForLabel, so an unknown label from the header or markup counts as no answer and
// the next source is tried. decodeToUtf8 then strips the mark and converts, and returns the bytes
// unchanged when ICU can't do the conversion.
std::string lowerTrim(std::string_view text) {
    std::string out;
    // Whitespace and quotes go wherever they stand, not just at the ends, so a quoted "GB 2312"
    // becomes gb2312.
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '"' && c != '\'')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Browser labels and the ICU decoder that reads them as browsers do.
const std::unordered_map<std::string, std::string>& labels() {
    // Built once on the first call and shared afterwards. Keys must be lower case without spaces
    // or quotes, because lookups pass through lowerTrim.
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        const auto add = [&t](std::initializer_list<const char*> names, const char* decoder) {
            for (const char* n : names)
                t.emplace(n, decoder);
        };
        add({"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"},
            "UTF-8");
        add({"utf-16", "utf-16le", "unicode", "ucs-2", "csunicode", "iso-10646-ucs-2", "unicodefeff"},
            "UTF-16LE");
        add({"utf-16be", "unicodefffe"}, "UTF-16BE");
        // Latin-1 and ASCII labels get windows-1252, which has printable characters such as curly
        // quotes in 0x80 to 0x9F where ISO 8859-1 has controls.
        add({"ascii", "us-ascii", "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "latin1", "l1",
             "cp1252", "windows-1252", "x-cp1252", "cp819", "ibm819", "iso-ir-100", "csisolatin1",
             "ansi_x3.4-1968", "iso_8859-1:1987"},
            "windows-1252");
        // GB2312 and GBK pages are read with the larger GB18030, so characters beyond the declared
        // set still decode.
        add({"gbk", "gb2312", "x-gbk", "chinese", "csgb2312", "csiso58gb231280", "gb_2312", "gb_2312-80",
             "iso-ir-58", "gb18030", "cp936", "windows-936", "euc-cn"},
            "GB18030");
        add({"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}, "Big5-HKSCS");
        add({"shift_jis", "shift-jis", "sjis", "ms932", "ms_kanji", "windows-31j", "x-sjis", "csshiftjis",
             "cp932"},
            "windows-31j");
        add({"euc-jp", "cseucpkdfmtjapanese", "x-euc-jp"}, "EUC-JP");
        add({"iso-2022-jp", "csiso2022jp"}, "ISO-2022-JP");
        add({"euc-kr", "cseuckr", "csksc56011987", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
             "ksc5601", "ksc_5601", "windows-949", "cp949", "uhc"},
            "windows-949");
        add({"koi8-r", "koi8", "koi", "cskoi8r", "koi8_r"}, "KOI8-R");
        add({"koi8-u", "koi8-ru"}, "KOI8-U");
        add({"iso-8859-9", "latin5", "l5", "iso8859-9", "iso88599", "windows-1254", "cp1254", "x-cp1254",
             "iso-ir-148", "csisolatin5"},
            "windows-1254");
        add({"tis-620", "iso-8859-11", "windows-874", "dos-874", "iso8859-11", "iso885911"}, "windows-874");
        add({"macintosh", "mac", "x-mac-roman", "csmacintosh"}, "macintosh");
        add({"x-mac-cyrillic", "x-mac-ukrainian"}, "x-mac-cyrillic");
        add({"ibm866", "866", "cp866", "csibm866"}, "ibm-866");
        for (int n = 1250; n <= 1258; ++n) {
            // These two are already in the table, together with their Latin-1 and Latin-5 labels.
            if (n == 1252 || n == 1254) continue;
            const std::string name = "windows-" + std::to_string(n);
            t.emplace(name, name);
            t.emplace("cp" + std::to_string(n), name);
            t.emplace("x-cp" + std::to_string(n), name);
        }
        // 1, 9 and 11 are left out because their labels map to windows-1252, windows-1254 and
        // windows-874 above.
        for (int n : {2, 3, 4, 5, 6, 7, 8, 10, 13, 14, 15, 16}) {
            const std::string name = "iso-8859-" + std::to_string(n);
            t.emplace(name, name);
            t.emplace("iso8859-" + std::to_string(n), name);
            t.emplace("iso8859" + std::to_string(n), name);
            t.emplace("iso_8859-" + std::to_string(n), name);
        }
        add({"latin2", "l2"}, "iso-8859-2");
        add({"cyrillic", "csisolatincyrillic"}, "iso-8859-5");
        add({"arabic", "asmo-708", "ecma-114"}, "iso-8859-6");
        add({"greek", "greek8", "elot_928", "ecma-118"}, "iso-8859-7");
        add({"hebrew", "visual", "iso-8859-8-i", "logical"}, "iso-8859-8");
        add({"latin9", "l9"}, "iso-8859-15");
        return t;
    }();
    return table;
}

// Returns the value after name and an equals sign, with spaces allowed around the sign, or an
// empty view if there is none. The comparison is case-sensitive, so callers pass lowered text. The
// result points into tag and is valid only as long as the text behind it.
std::string_view attributeValue(std::string_view tag, std::string_view name) {
    size_t at = 0;
    while ((at = tag.find(name, at)) != std::string_view::npos) {
        // The name must follow a space, quote or semicolon, so the charset inside data-charset is
        // passed over.
        const bool startOk = at > 0 && (std::isspace(static_cast<unsigned char>(tag[at - 1])) ||
                                        tag[at - 1] == '"' || tag[at - 1] == '\'' || tag[at - 1] == ';');
        size_t i = at + name.size();
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        if (!startOk || i >= tag.size() || tag[i] != '=') {
            at += name.size();
            continue;
        }
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            const char quote = tag[i];
            // Without a closing quote the value runs to the end of the tag.
            const size_t end = tag.find(quote, i + 1);
            return tag.substr(i + 1, (end == std::string_view::npos ? tag.size() : end) - i - 1);
        }
        size_t end = i;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>' &&
               tag[end] != ';' && tag[end] != '/')
            ++end;
        return tag.substr(i, end - i);
    }
    return {};
}

std::string charsetParameter(std::string_view text) {
    return std::string(attributeValue(text, "charset"));
}

// The charset a <meta> or XML declaration in the first bytes names; the
// same prescan browsers make, comments skipped.
std::string declaredInMarkup(const std::string& bytes) {
    const size_t limit = std::min<size_t>(bytes.size(), 4096);
    std::string head = bytes.substr(0, limit);
    // Lets the tag and attribute searches below compare in lower case only.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head.rfind("<?xml", 0) == 0) {
        const size_t end = head.find("?>");
        // If the declaration is never closed, end is npos and the whole head is searched.
        const std::string_view decl = std::string_view(head).substr(0, end);
        const auto encoding = attributeValue(decl, "encoding");
        if (!encoding.empty()) return std::string(encoding);
    }
    size_t i = 0;
    while ((i = head.find('<', i)) != std::string::npos) {
        if (head.compare(i, 4, "<!--") == 0) {
            const size_t end = head.find("-->", i + 4);
            // Everything after an unclosed comment belongs to it, so no declaration can follow.
            if (end == std::string::npos) break;
            i = end + 3;
            continue;
        }
        if (head.compare(i, 5, "<meta") != 0) {
            ++i;
            continue;
        }
        const size_t end = head.find('>', i);
        const std::string_view tag =
            std::string_view(head).substr(i, (end == std::string::npos ? head.size() : end) - i);
        // Steps past this tag before looking at it, so the loop goes on correctly when the tag
        // names no charset.
        i = end == std::string::npos ? head.size() : end;
        // The search ignores quoting, so it also finds a charset inside a content attribute. For
        // content="text/html; charset=gbk" it returns gbk with the closing quote attached, which
        // lowerTrim removes later.
        const auto direct = attributeValue(tag, "charset");
        if (!direct.empty()) return std::string(direct);
        if (attributeValue(tag, "http-equiv") == "content-type") {
            const auto content = attributeValue(tag, "content");
            const std::string fromContent = charsetParameter(content);
            if (!fromContent.empty()) return fromContent;
        }
    }
    return "";
}

// Checks the structure of each sequence and the value it decodes to. detectEncoding relies on this
// strictness, since text in older charsets seldom passes: 中 in GBK is D6 D0, and D0 is no
// continuation byte.
bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        std::uint32_t cp = 0;
        // The lead byte's high bits give the length and its low bits start the value. E4 B8 AD
        // starts with 4, grows to 0x138 and ends as 0x4E2D.
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        if (i + len > n) return true; // a character cut by the size limit
        for (size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses values written in more bytes than they need, such as C0 80 for zero, and also
        // surrogates and values above the Unicode range.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Lets unique_ptr close the ICU handle on each return path, early ones included.
struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// A guess from the bytes for pages that declare nothing: the detector's
// answer when it names a charset browsers accept, else windows-1252.
std::string guess(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status)) return "windows-1252";
    // At most the first 64 KB are examined, which bounds the cost on large pages.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(bytes.size(), 64 * 1024));
    ucsdet_setText(detector.get(), bytes.data(), length, &status);
    ucsdet_enableInputFilter(detector.get(), true); // markup does not vote
    // The match and its name belong to the detector and are valid only while it is open. The
    // decoder name returned below is a separate string.
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || !match) return "windows-1252";
    const char* name = ucsdet_getName(match, &status);
    if (U_FAILURE(status) || !name) return "windows-1252";
    // Single-byte Latin charsets are too alike to tell apart from a short
    // text; browsers in Western locales settle on windows-1252 as well.
    const std::string decoder = decoderForLabel(name);
    // Only these decoders are accepted from a guess. ISO-8859-2, for example, has a table entry
    // but is not listed, so it ends as windows-1252.
    for (const char* distinct : {"GB18030", "windows-31j", "EUC-JP", "ISO-2022-JP", "windows-949",
                                 "Big5-HKSCS", "windows-1251", "KOI8-R", "iso-8859-5", "windows-1256",
                                 "iso-8859-6", "windows-1253", "iso-8859-7", "windows-1255", "iso-8859-8"})
        if (decoder == distinct) return decoder;
    return "windows-1252";
}

} // namespace

std::string decoderForLabel(const std::string& label) {
    const auto it = labels().find(lowerTrim(label));
    return it == labels().end() ? "" : it->second;
}

std::string detectEncoding(const std::string& bytes, const std::string& contentType) {
    // A byte order mark outranks whatever the header or the markup says.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return "UTF-8";
    if (bytes.rfind("\xFE\xFF", 0) == 0) return "UTF-16BE";
    if (bytes.rfind("\xFF\xFE", 0) == 0) return "UTF-16LE";
    std::string lowered = contentType;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // attributeValue needs lowered text, hence the copy: "text/html; Charset=GB2312" yields gb2312
    // and so GB18030.
    if (const std::string fromHeader = decoderForLabel(charsetParameter(lowered)); !fromHeader.empty())
        return fromHeader;
    std::string fromMarkup = decoderForLabel(declaredInMarkup(bytes));
    // A page that is already in the bytes it names cannot be UTF-16.
    if (fromMarkup == "UTF-16LE" || fromMarkup == "UTF-16BE") fromMarkup = "UTF-8";
    if (!fromMarkup.empty()) return fromMarkup;
    // Plain ASCII with no declaration also ends here as UTF-8 and never reaches the detector.
    if (isValidUtf8(bytes)) return "UTF-8";
    return guess(bytes);
}

std::string decodeToUtf8(const std::string& bytes, const std::string& contentType) {
    const std::string encoding = detectEncoding(bytes, contentType);
    size_t skip = 0;
    // The mark is skipped only if it fits the chosen encoding; otherwise it would stay in the text
    // as U+FEFF.
    if (encoding == "UTF-8" && bytes.rfind("\xEF\xBB\xBF", 0) == 0) skip = 3;
    if ((encoding == "UTF-16BE" && bytes.rfind("\xFE\xFF", 0) == 0) ||
        (encoding == "UTF-16LE" && bytes.rfind("\xFF\xFE", 0) == 0))
        skip = 2;
    const char* source = bytes.data() + skip;
    const size_t sourceLength = bytes.size() - skip;
    // Valid UTF-8 needs no converter. Malformed UTF-8 goes on through ICU, so that its bad bytes
    // are replaced.
    if (encoding == "UTF-8" && isValidUtf8(std::string(source, sourceLength)))
        return std::string(source, sourceLength);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> from(ucnv_open(encoding.c_str(), &status));
    if (U_FAILURE(status)) return bytes;
    std::unique_ptr<UConverter, ConverterCloser> to(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status)) return bytes;
    // Invalid input turns into U+FFFD in both directions.
    ucnv_setToUCallBack(from.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    // Sized for each source byte becoming three, as a substituted U+FFFD does: 100 bytes get 316.
    // If the room ran out, ICU would report a failure and the input would be returned.
    std::string out(sourceLength * 3 + 16, '\0');
    char* target = out.data();
    const char* in = source;
    UChar pivot[1024];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    // Converts the whole input in one call, through UTF-16 in the pivot buffer, which ICU refills
    // as it goes. Both pivot pointers start at its beginning, meaning empty. The two true flags
    // reset the converters and mark the end of input, so a character cut off at the end is handled
    // now and not kept waiting.
    ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &in, source + sourceLength, pivot,
                   &pivotSource, &pivotTarget, pivot + 1024, true, true, &status);
    if (U_FAILURE(status)) return bytes;
    // ICU has moved target past the last byte written, so the distance from the start is the real
    // length.
    out.resize(static_cast<size_t>(target - out.data()));
    return out;
}

} // namespace brimvale::service::extraction

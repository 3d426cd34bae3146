// SPDX-License-Identifier: MIT
#include "content/safe_link.h"

#include "content/plain_text.h"
#include "support/http_client.h"
#include "support/utf8_text.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace brimvale::content {
namespace {

// Turns an address into a normalised http, https or mailto address, or into nothing. safeLinkUrl
// first drops white space and control characters, then picks the route by scheme: mailto is
// rebuilt by string handling, while http, https and relative addresses go through a libcurl URL
// handle. Cleaning has to come first, because the line break in "java\nscript:" would otherwise
// stop schemeOf and make the address look relative. Each part is then percent-encoded with its own
// character set and the parts are joined again.
constexpr const char* kPlaceholderOrigin = "https://placeholder.invalid/";

// Lets unique_ptr release the handle on every early return of resolveHttp.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns the string curl_url_get allocates, which has to go back through curl_free. Null is fine
// there, so a failed call needs no special case.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// The scheme of an absolute address ("letter, then letters, digits, + - ."
// before the first ":"), lower-cased; nothing for a relative one.
std::optional<std::string> schemeOf(const std::string& address) {
    // The character functions are undefined for negative values, hence the cast to unsigned char.
    // "#top" and "//other.org/x" end here as relative.
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return std::nullopt;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') {
            std::string scheme = address.substr(0, i);
            for (char& s : scheme)
                s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
            return scheme;
        }
        // In "notes/a:b" the slash ends the search, so the later colon does not make a scheme.
        // "example.com:8080" does reach its colon, so its scheme is "example.com" and safeLinkUrl
        // refuses it.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

// Percent-encoding as a browser's URL parser writes it: the bytes of each
// part's set become upper-case escapes; escapes already written stay as
// they are.
enum class Part { Opaque, Path, Query, Fragment, UserInfo };

// Tells whether a byte has to be escaped in the given part. "%" is in none of the sets, which is
// what leaves existing escapes alone.
bool encodedIn(Part part, unsigned char c) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (part) {
    case Part::Opaque:
        return false;
    case Part::Query: // as for http and https
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Part::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    // The path and the user info share the set below; the user info then adds the characters that
    // would end or split it, such as "/", ":" and "@".
    case Part::Path:
    case Part::UserInfo:
        break;
    }
    if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
        c == '}')
        return true;
    return part == Part::UserInfo && (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
                                      c == '\\' || c == ']' || c == '^' || c == '|');
}

// http::percentEncode takes the characters to keep, so the set from encodedIn is turned round
// here. Bytes from 0x7F up are never listed. As "%" is listed, "a%2fb" does not become "a%252fb".
std::string encodePart(std::string_view text, Part part) {
    std::string kept;
    for (unsigned char c = 0x20; c < 0x7F; ++c)
        if (!encodedIn(part, c)) kept += static_cast<char>(c);
    return http::percentEncode(text, kept);
}

// A mailto address has an opaque path, then an optional query and fragment.
std::string normaliseMailto(const std::string& address) {
    // Skips the seven characters of "mailto:", which the caller has already matched in any letter
    // case.
    std::string rest = address.substr(7);
    std::string fragment;
    // The fragment is cut off before the query is looked for, so a "?" after the "#" stays in the
    // fragment.
    if (const size_t hash = rest.find('#'); hash != std::string::npos) {
        fragment = "#" + encodePart(std::string_view(rest).substr(hash + 1), Part::Fragment);
        rest.resize(hash);
    }
    std::string query;
    // Encoding goes byte by byte so that a quote can bypass Part::Query, which would write %27.
    // Multi-byte characters come out the same, since each of their bytes is escaped separately.
    if (const size_t mark = rest.find('?'); mark != std::string::npos) {
        // Outside http and https a single quote stays as written.
        for (const char c : rest.substr(mark + 1))
            query += c == '\'' ? std::string(1, c) : encodePart(std::string_view(&c, 1), Part::Query);
        query = "?" + query;
        rest.resize(mark);
    }
    return "mailto:" + encodePart(rest, Part::Opaque) + query + fragment;
}

// For http and https a backslash before the query is a slash.
std::string slashesBeforeQuery(std::string address) {
    const size_t end = address.find_first_of("?#");
    for (size_t i = 0; i < address.size() && i < end; ++i)
        if (address[i] == '\\') address[i] = '/';
    return address;
}

// Host names compare without case; an international one is written in its
// ASCII (punycode) form, mapped as browsers map it.
std::optional<std::string> asciiHost(std::string host) {
    const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        char* converted = nullptr;
        // A host that cannot be converted makes the whole address refused. On success the result
        // is copied before idn2_free releases it.
        if (idn2_to_ascii_8z(host.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
            return std::nullopt;
        host = converted;
        idn2_free(converted);
    }
    // Needed for plain ASCII hosts, which skip the conversion above: "Example.COM" becomes
    // "example.com".
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Nothing stands for a missing part as well as for a failed call, so callers treat the two alike.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    CurlText text;
    const CURLUcode code = curl_url_get(url, which, &text.text, flags);
    if (code != CURLUE_OK || !text.text) return std::nullopt;
    return std::string(text.text);
}

std::optional<std::string> resolveHttp(const std::string& address, bool relative) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    if (relative && curl_url_set(url.get(), CURLUPART_URL, kPlaceholderOrigin, 0) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, slashesBeforeQuery(address).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // The scheme is read back from the handle, since a relative address brings none of its own.
    const auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    auto host = part(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    host = asciiHost(*host);
    if (!host) return std::nullopt;

    std::string out = *scheme + "://";
    const auto user = part(url.get(), CURLUPART_USER);
    const auto password = part(url.get(), CURLUPART_PASSWORD);
    // The "@" is written only when there is a user or a password, so empty credentials leave
    // nothing behind.
    if ((user && !user->empty()) || (password && !password->empty())) {
        out += encodePart(user.value_or(""), Part::UserInfo);
        if (password && !password->empty()) out += ":" + encodePart(*password, Part::UserInfo);
        out += "@";
    }
    out += *host;
    // The flag hides the scheme's default port: 443 disappears for https, 8080 stays.
    if (const auto port = part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) out += ":" + *port;
    const auto path = part(url.get(), CURLUPART_PATH);
    // An empty path is written as "/", so equal addresses with and without the final slash match.
    out += path && !path->empty() ? encodePart(*path, Part::Path) : "/";
    if (const auto query = part(url.get(), CURLUPART_QUERY)) out += "?" + encodePart(*query, Part::Query);
    if (const auto fragment = part(url.get(), CURLUPART_FRAGMENT))
        out += "#" + encodePart(*fragment, Part::Fragment);
    return out;
}

} // namespace

std::optional<std::string> safeLinkUrl(std::string_view address) {
    if (address.empty()) return std::nullopt;
    std::string cleaned;
    cleaned.reserve(address.size());
    for (size_t pos = 0; pos < address.size();) {
        const size_t start = pos;
        const char32_t cp = text::nextCodePoint(address, pos);
        if (cp < 32 || cp == 127 || text::isJsWhiteSpace(cp)) continue;
        cleaned.append(address.substr(start, pos - start));
    }
    if (cleaned.empty()) return std::nullopt;
    const auto scheme = schemeOf(cleaned);
    if (!scheme) return resolveHttp(cleaned, true);
    if (*scheme == "mailto") return normaliseMailto(cleaned);
    if (*scheme != "http" && *scheme != "https") return std::nullopt;
    return resolveHttp(cleaned, false);
}

} // namespace brimvale::content

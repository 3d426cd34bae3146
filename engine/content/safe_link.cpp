// SPDX-License-Identifier: MIT
#include "content/safe_link.h"

#include "content/plain_text.h"
#include "support/utf8_text.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace brimvale::content {
namespace {

constexpr const char* kPlaceholderOrigin = "https://placeholder.invalid/";

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// The scheme of an absolute address ("letter, then letters, digits, + - ."
// before the first ":"), lower-cased; nothing for a relative one.
std::optional<std::string> schemeOf(const std::string& address) {
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return std::nullopt;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') {
            std::string scheme = address.substr(0, i);
            for (char& s : scheme)
                s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
            return scheme;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

// A mailto address has an opaque path: only bytes outside ASCII are encoded.
std::string normaliseMailto(const std::string& address) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "mailto:";
    for (unsigned char c : address.substr(7)) {
        if (c >= 0x80) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> resolveHttp(const std::string& address, bool relative) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const unsigned int flags = CURLU_URLENCODE;
    if (relative && curl_url_set(url.get(), CURLUPART_URL, kPlaceholderOrigin, 0) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(), flags) != CURLUE_OK) return std::nullopt;
    CurlText scheme;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) return std::nullopt;
    const std::string s = scheme.text;
    if (s != "http" && s != "https") return std::nullopt;
    CurlText host;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !*host.text)
        return std::nullopt;
    // Host names compare without case; the normal form is lower case.
    std::string lowerHost = host.text;
    for (char& c : lowerHost)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (curl_url_set(url.get(), CURLUPART_HOST, lowerHost.c_str(), 0) != CURLUE_OK) return std::nullopt;
    CurlText text;
    if (curl_url_get(url.get(), CURLUPART_URL, &text.text, 0) != CURLUE_OK) return std::nullopt;
    return std::string(text.text);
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

// SPDX-License-Identifier: MIT
#include "service/page_fetcher.h"

#include "service/route_support.h"
#include "support/errors.h"
#include "support/http_client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace brimvale::service {
namespace {

// Fetches a page over http or https while keeping the request away from restricted addresses. For
// each hop fetchPage has checkUrl parse the URL, resolveChecked turn its host into one permitted
// address, and the HTTP client connect to exactly that address. A redirect starts the same
// sequence again, so its target passes the same checks. All hops draw on one deadline, and
// failures leave as HttpError with a status and a message. The small deleter types here release
// what libcurl and the resolver allocate, also when an exception is thrown.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string that curl_url_get allocates through &p. A call that fails leaves p null, which
// curl_free accepts.
struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};
struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Takes the address in network byte order, as inet_pton writes it.
bool restrictedV4(const std::uint8_t a[4]) {
    const auto in = [&](int prefixBits, std::uint32_t net) {
        const std::uint32_t value = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) |
                                    (std::uint32_t(a[2]) << 8) | std::uint32_t(a[3]);
        const std::uint32_t mask = prefixBits == 0 ? 0 : ~std::uint32_t(0) << (32 - prefixBits);
        return (value & mask) == (net & mask);
    };
    return in(8, 0x00000000) ||  // "this" network
           in(8, 0x0A000000) ||  // 10/8
           in(10, 0x64400000) || // 100.64/10
           in(8, 0x7F000000) ||  // loopback
           in(16, 0xA9FE0000) || // link-local
           in(12, 0xAC100000) || // 172.16/12
           in(24, 0xC0000000) || // 192.0.0/24
           in(24, 0xC0000200) || // TEST-NET-1
           in(16, 0xC0A80000) || // 192.168/16
           in(15, 0xC6120000) || // benchmarking
           in(24, 0xC6336400) || // TEST-NET-2
           in(24, 0xCB007100) || // TEST-NET-3
           in(4, 0xE0000000) ||  // multicast
           in(4, 0xF0000000);    // reserved and broadcast
}

bool restrictedV6(const std::uint8_t a[16]) {
    static const std::uint8_t zero[16] = {};
    if (std::memcmp(a, zero, 16) == 0) return true;                      // ::
    if (std::memcmp(a, zero, 15) == 0 && a[15] == 1) return true;        // ::1
    if (std::memcmp(a, zero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) // ::ffff:a.b.c.d
        return restrictedV4(a + 12);
    if (std::memcmp(a, zero, 12) == 0) return restrictedV4(a + 12); // deprecated IPv4-compatible
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && std::memcmp(a + 4, zero, 8) == 0)
        return restrictedV4(a + 12);                                               // NAT64 64:ff9b::/96
    // The mask 0xFE ignores the lowest bit, so both fc and fd match. In the next two tests 0xC0
    // keeps the top two bits of the second byte: 10 covers fe80 to febf, 11 covers fec0 to feff.
    if ((a[0] & 0xFE) == 0xFC) return true;                                        // fc00::/7
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;                        // fe80::/10
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return true;                        // fec0::/10
    if (a[0] == 0xFF) return true;                                                 // multicast
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return true; // documentation
    return false;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

struct Target {
    std::string url;
    std::string host; // without brackets
    long port = 0;
};

// Parses the URL and refuses what cannot be fetched. With flags 0 curl guesses no scheme, so a
// bare "example.com" is answered with 400.
Target checkUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw HttpError{400, "网址格式不正确"};
    CurlText scheme, host, port, normalized;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK)
        throw HttpError{400, "网址格式不正确"};
    const std::string s = lower(scheme.p);
    if (s != "http" && s != "https") throw HttpError{400, "只支持 http 和 https 网址"};
    if (curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !*host.p)
        throw HttpError{400, "网址缺少主机名"};
    Target target;
    target.host = host.p;
    // curl returns an IPv6 host as "[::1]", but getaddrinfo expects it without brackets.
    if (target.host.size() > 2 && target.host.front() == '[')
        target.host = target.host.substr(1, target.host.size() - 2);
    // With this flag curl reports the scheme's default port when the URL names none, so the pinned
    // entry in fetchPage always has a port.
    curl_url_get(u.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT);
    target.port = port.p ? std::atol(port.p) : (s == "https" ? 443 : 80);
    curl_url_get(u.get(), CURLUPART_URL, &normalized.p, 0);
    // The request uses curl's own rendering of the URL that was just checked, so both come from
    // the same parse.
    target.url = normalized.p ? normalized.p : url;
    return target;
}

// The address to connect to: every address of the name must be allowed, so
// that no choice of curl's lands on a refused one.
std::string resolveChecked(const Target& target, bool allowPrivate) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(target.host.c_str(), nullptr, &hints, &raw) != 0 || !raw)
        throw HttpError{502, "无法解析主机名：" + target.host};
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    std::string chosen;
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                      sizeof text);
        else if (a->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                      sizeof text);
        else
            continue;
        if (!allowPrivate && isRestrictedAddress(text)) throw HttpError{400, "不允许抓取本机或内网地址"};
        // The first usable address in the resolver's order wins. IPv6 gets brackets because its
        // colons would otherwise blend with those of the host:port:address entry.
        if (chosen.empty()) chosen = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    }
    if (chosen.empty()) throw HttpError{502, "无法解析主机名：" + target.host};
    return chosen;
}

} // namespace

bool isRestrictedAddress(const std::string& ip) {
    std::uint8_t v4[4], v6[16];
    if (inet_pton(AF_INET, ip.c_str(), v4) == 1) return restrictedV4(v4);
    if (inet_pton(AF_INET6, ip.c_str(), v6) == 1) return restrictedV6(v6);
    // inet_pton takes only the full four-part IPv4 form, so a short form such as "127.1" also ends
    // up here.
    return true;
}

FetchedPage fetchPage(const std::string& url, const FetchLimits& limits) {
    // Set once, before the loop, so redirects share the time instead of each getting a new
    // allowance. The steady clock is unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
    std::string current = url;
    // The <= allows one request more than maxRedirects: with 5 there are up to six, and a redirect
    // from the sixth ends in the 502 below the loop.
    for (int hop = 0; hop <= limits.maxRedirects; ++hop) {
        const Target target = checkUrl(current);
        const std::string address = resolveChecked(target, limits.allowPrivate);
        // Measured after name resolution, so a slow lookup shortens the time left for the
        // transfer.
        const auto leftMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (leftMs <= 0) throw HttpError{504, "抓取网页超时"};

        http::Request request;
        request.url = target.url;
        request.allowPlainHttp = true;
        request.pinnedResolve = target.host + ":" + std::to_string(target.port) + ":" + address;
        request.headers = {{"Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5"},
                           {"User-Agent", "BrimvaleService/1.0 (page ingest)"}};
        request.totalTimeoutMs = static_cast<long>(leftMs);
        // Keeps the value between 1 and 10 seconds: 15000 ms left gives 10, 2500 gives 2, and 400
        // would round down to 0 but is raised to 1.
        request.connectTimeoutSeconds =
            std::max<long>(1, std::min<long>(10, static_cast<long>(leftMs / 1000)));
        request.maxResponseBytes = limits.maxBytes;
        http::Response response;
        try {
            response = http::send(request);
        } catch (const NetworkError& e) {
            if (e.kind() == NetworkError::Kind::TooLarge) throw HttpError{400, "网页超过大小限制"};
            if (e.kind() == NetworkError::Kind::TimedOut) throw HttpError{504, "抓取网页超时"};
            throw HttpError{502, std::string("无法抓取该网页：") + e.what()};
        }

        const long status = response.status;
        if (status >= 300 && status < 400) {
            if (response.redirectUrl.empty()) throw HttpError{502, "网页重定向缺少目标"};
            current = response.redirectUrl;
            // The target is not requested directly: it returns to checkUrl and resolveChecked at
            // the top of the loop and uses up one hop.
            continue;
        }
        if (status < 200 || status > 299) throw HttpError{502, "网页返回了 HTTP " + std::to_string(status)};
        FetchedPage page{target.url, response.header("content-type").value_or(""), std::move(response.body)};
        const std::string mime = lower(page.contentType.substr(0, page.contentType.find(';')));
        // A missing type is accepted. Searching for "html" anywhere admits application/xhtml+xml,
        // and "text/" must come first, so text/plain passes while application/pdf gets a 400.
        if (!mime.empty() && mime.find("html") == std::string::npos && mime.rfind("text/", 0) != 0)
            throw HttpError{400, "不支持的网页类型：" + mime};
        return page;
    }
    throw HttpError{502, "网页重定向次数过多"};
}

} // namespace brimvale::service

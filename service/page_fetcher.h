// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace brimvale::service {

struct FetchLimits {
    std::uint64_t maxBytes = 5 * 1024 * 1024;
    long timeoutSeconds = 15; // for the whole fetch, redirects included
    bool allowPrivate = false;
    int maxRedirects = 5;
};

struct FetchedPage {
    std::string finalUrl;
    std::string contentType;
    std::string body;
};

// Fetches a web page for ingest: http and https only, within the size and
// time limits, following redirects by hand so that every hop is checked. Each
// host is resolved once and the connection pinned to the checked address, so
// a name cannot switch to a private address between check and connect.
// Throws HttpError with the answer for the client.
//
// Not support/http_client: that client refuses plain http outside loopback
// (right for the service API, wrong for arbitrary web pages) and has no size
// or total time limit.
FetchedPage fetchPage(const std::string& url, const FetchLimits& limits);

// True for addresses a fetch must not reach unless allowed: loopback,
// private, link-local, carrier-grade NAT, unspecified, multicast, reserved,
// and IPv6 unique-local or IPv4-mapped forms of these. Unparseable text is
// restricted too.
bool isRestrictedAddress(const std::string& ip);

} // namespace brimvale::service

// SPDX-License-Identifier: MIT
#pragma once

#include "support/http_client.h"
#include "support/json_text.h"

#include <optional>
#include <string>

namespace brimvale::update {

// Where this program runs, as the update endpoint names it ("linux", "x86_64").
struct Platform {
    std::string target;
    std::string arch;
    std::string key() const { return target + "-" + arch; }
};

// The running machine's platform.
Platform currentPlatform();

// A newer build the update endpoint offers for this platform.
struct Offer {
    std::string currentVersion;
    std::string version;
    std::string date;      // publication date as the description gives it, may be empty
    std::string body;      // release notes, may be empty
    std::string url;       // the bundle
    std::string signature; // base64 of the bundle's minisign signature file
    // What the page sees: {currentVersion, version, date, body}.
    json::Json toJson() const;
};

// The endpoint with {{target}}, {{arch}} and {{current_version}} filled in,
// in plain or percent-encoded form.
std::string fillEndpoint(const std::string& endpoint, const Platform& platform,
                         const std::string& currentVersion);

// The offer in a release description: a top-level url and signature, or the
// entry of platforms["<target>-<arch>"]. Throws Error "UpdateError" when the
// description is malformed or has no download for this platform.
Offer parseDescription(const std::string& text, const Platform& platform, const std::string& currentVersion);

// Asks the endpoint: nothing on 204, the offer on any other 2xx. Throws
// NetworkError when no answer comes and Error "UpdateError" on any other status
// or a description that does not fit.
std::optional<Offer> checkForUpdate(const std::string& endpoint, const Platform& platform,
                                    const std::string& currentVersion, const http::Headers& headers);

} // namespace brimvale::update

// SPDX-License-Identifier: MIT
#include "update/update_offer.h"

#include "support/errors.h"

#include <sys/utsname.h>

namespace brimvale::update {

using json::Json;

namespace {

// Asks an update endpoint whether a newer build exists and turns the answer into an Offer.
// checkForUpdate fills the URL template, sends the request and hands the body to parseDescription,
// which picks the download for one platform. Versions are not compared here: the endpoint says
// there is nothing new by answering 204. The signature is only carried along, not verified.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a value that contains the placeholder is not
    // expanded again and the loop ends.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

// Percent-encoded placeholders may use either case for the hex digits.
void replacePlaceholder(std::string& text, const std::string& name, const std::string& value) {
    replaceAll(text, "{{" + name + "}}", value);
    for (const char* open : {"%7B%7B", "%7b%7b"})
        for (const char* close : {"%7D%7D", "%7d%7d"})
            replaceAll(text, std::string(open) + name + close, value);
}

// A missing member and one of another type both give an empty string, so {"version": 2} counts as
// having no version.
std::string stringMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Platform currentPlatform() {
    utsname info{};
    // When uname fails, x86_64 is assumed. The aliases below map to one spelling, so an arm64
    // machine looks up "linux-aarch64".
    std::string arch = uname(&info) == 0 ? info.machine : "x86_64";
    if (arch == "amd64") arch = "x86_64";
    if (arch == "arm64") arch = "aarch64";
    return Platform{"linux", arch};
}

Json Offer::toJson() const {
    return Json{{"currentVersion", currentVersion}, {"version", version}, {"date", date}, {"body", body}};
}

std::string fillEndpoint(const std::string& endpoint, const Platform& platform,
                         const std::string& currentVersion) {
    std::string url = endpoint;
    // Values are encoded before insertion, so a character such as "+" in a version cannot change
    // the URL's meaning.
    replacePlaceholder(url, "target", http::percentEncode(platform.target));
    replacePlaceholder(url, "arch", http::percentEncode(platform.arch));
    replacePlaceholder(url, "current_version", http::percentEncode(currentVersion));
    return url;
}

Offer parseDescription(const std::string& text, const Platform& platform, const std::string& currentVersion) {
    const auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        throw Error("UpdateError", "the release description is not a JSON object");
    const Json& description = *parsed;
    Offer offer;
    offer.currentVersion = currentVersion;
    offer.version = stringMember(description, "version");
    if (offer.version.empty()) throw Error("UpdateError", "the release description has no version");
    offer.body = stringMember(description, "notes");
    offer.date = stringMember(description, "pub_date");

    // With a platforms map only this platform's entry counts: a top-level URL
    // beside it may be a build for another machine.
    const Json* entry = &description;
    const auto platforms = description.find("platforms");
    if (platforms != description.end()) {
        // Dropped before the map is examined: if it is no object or lacks this platform, url and
        // signature stay empty and the release is refused below.
        entry = nullptr;
        if (platforms->is_object()) {
            const auto it = platforms->find(platform.key());
            if (it != platforms->end() && it->is_object()) entry = &*it;
        }
    }
    if (entry) {
        offer.url = stringMember(*entry, "url");
        offer.signature = stringMember(*entry, "signature");
    }
    if (offer.url.empty() || offer.signature.empty())
        throw Error("UpdateError",
                    "the release " + offer.version + " has no download and signature for " + platform.key());
    return offer;
}

std::optional<Offer> checkForUpdate(const std::string& endpoint, const Platform& platform,
                                    const std::string& currentVersion, const http::Headers& headers) {
    http::Request request;
    request.url = fillEndpoint(endpoint, platform, currentVersion);
    request.headers = headers;
    request.headers.emplace_back("Accept", "application/json");
    // Caps the description at 1 MiB and the whole exchange at one minute.
    request.maxResponseBytes = 1024 * 1024;
    request.totalTimeoutMs = 60'000;
    const http::Response response = http::send(request);
    // Must come before the range test, which 204 would pass; its empty body would then fail to
    // parse.
    if (response.status == 204) return std::nullopt;
    if (response.status < 200 || response.status > 299)
        throw Error("UpdateError", "the update check failed with status " + std::to_string(response.status));
    return parseDescription(response.body, platform, currentVersion);
}

} // namespace brimvale::update

// SPDX-License-Identifier: MIT
#include "support/http_client.h"

#include "support/errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace brimvale::http {
namespace {

// Sends one HTTP request through libcurl and returns the status, headers and body, or throws
// NetworkError when the transfer fails or is refused. send() checks the address, sets the options
// on a fresh handle and runs the transfer. Meanwhile onHeader fills the header list, and onBody
// either collects the body or passes each piece to the caller's chunk function. A BodySink carries
// the limit and progress between onBody and send(), which reads its flags afterwards to choose the
// error.
void ensureCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string from curl_url_get, which has to be released with curl_free.
struct CurlString {
    char* p = nullptr;
    ~CurlString() { curl_free(p); }
};

std::string lower(std::string s) {
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Judges the text alone, with no name lookup, so a name that merely resolves to a loopback address
// is refused.
bool isLoopbackHost(std::string host) {
    host = lower(host);
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    size_t pos = 0;
    while (pos <= host.size()) {
        const size_t dot = host.find('.', pos);
        const std::string part = host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

// Lives on the stack of send() and borrows its pointers, so it is valid for one transfer only.
struct BodySink {
    std::string* body;
    std::uint64_t limit; // 0: none
    const Request* request = nullptr;
    CURL* curl = nullptr;
    std::uint64_t received = 0;
    bool started = false;
    bool tooLarge = false;
};

bool startStream(BodySink& sink) {
    // Set before the receiver is asked, so onBodyStart runs at most once even when it refuses.
    sink.started = true;
    if (!sink.request->onBodyStart) return true;
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    // curl reports a negative length when the size is unknown, which the receiver gets as nothing;
    // zero is a real length.
    curl_off_t length = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return sink.request->onBodyStart(static_cast<int>(status),
                                     length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                                 : std::nullopt);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    // Tested before the piece is used: with limit 10 and 8 bytes received, 4 more are refused
    // whole, while 2 more pass.
    if (sink->limit && sink->received + n > sink->limit) {
        sink->tooLarge = true;
        return 0; // ends the transfer
    }
    sink->received += n;
    if (sink->request->onBodyChunk) {
        // Started at the first piece, when the status and headers have already arrived.
        if (!sink->started && !startStream(*sink)) return 0;
        // Any count other than n makes curl end the transfer with a write error.
        return sink->request->onBodyChunk(std::string_view(data, n)) ? n : 0;
    }
    sink->body->append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<Headers*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers->clear(); // a new response (after 100-continue)
    // The blank line that ends the headers has no colon and is skipped.
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        const auto end = value.find_last_not_of(" \t\r\n");
        // "Content-Type: text/html" with its line end is kept as "content-type" and "text/html"; a
        // value of blanks alone becomes empty.
        value = start == std::string::npos ? "" : value.substr(start, end - start + 1);
        headers->emplace_back(lower(line.substr(0, colon)), value);
    }
    return size * count;
}

// http or https with a host, whatever the host.
bool isWebUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    CurlString scheme, host;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK)
        return false;
    const std::string s = lower(scheme.p);
    return s == "http" || s == "https";
}

} // namespace

// Stored names are already lower case, so only the wanted one is lowered. Of repeated headers the
// first wins.
std::optional<std::string> Response::header(std::string_view name) const {
    const std::string wanted = lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == wanted) return v;
    return std::nullopt;
}

// Accepts https for any host and plain http for loopback hosts only; text that curl cannot parse
// is refused.
bool isAllowedUrl(const std::string& url) {
    ensureCurl();
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    CurlString scheme, host;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK)
        return false;
    const std::string s = lower(scheme.p);
    if (s == "https") return true;
    return s == "http" && isLoopbackHost(host.p);
}

std::string percentEncode(std::string_view text, std::string_view alsoKeep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a two-byte UTF-8 letter becomes two escapes. Unsigned values keep
    // both hex indexes within 0 to 15: a space, 0x20, gives "%20".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            alsoKeep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Response send(const Request& request) {
    ensureCurl();
    // allowPlainHttp widens the rule to http on any host, not to other schemes.
    if (!isAllowedUrl(request.url) && !(request.allowPlainHttp && isWebUrl(request.url)))
        throw NetworkError("refused address (https required outside loopback): " + request.url);
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw NetworkError("cannot start an HTTP request");
    CURL* c = curl.get();

    Response response;
    // Zeroed so that an empty first byte means curl left no detail.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for time-outs, which does not suit a program with threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    // No total time-out (model answers take long), but give up on a stalled peer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Below 1 byte a second for 600 seconds, curl ends the transfer with its time-out error.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 600L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    BodySink sink{&response.body, request.maxResponseBytes, &request, c};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Lets curl refuse by the announced length before the body arrives; onBody still counts the
    // bytes for answers that announce none.
    if (request.maxResponseBytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    if (request.totalTimeoutMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    // curl keeps only the pointer, so the list must outlive the transfer.
    std::unique_ptr<curl_slist, SlistDeleter> resolveList;
    if (request.pinnedResolve) {
        resolveList.reset(curl_slist_append(nullptr, request.pinnedResolve->c_str()));
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolveList.get());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CUSTOMREQUEST changes just the method word; without this, curl would wait for a body that a
    // HEAD answer never has.
    if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    // curl adds "Expect: 100-continue" to large posts; the answer is needed whole anyway.
    headerList.reset(curl_slist_append(headerList.release(), "Expect:"));
    for (const auto& [name, value] : request.headers) {
        // curl reads "Name:" as an order to leave the header out, and "Name;" as a header with no
        // value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Released before the append, because the append returns the same list head and reset
        // would otherwise free the list it is given.
        headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    // A form takes precedence over a plain body when both are set.
    if (request.form) {
        mime.reset(curl_mime_init(c));
        for (const auto& part : *request.form) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
            if (!part.fileName.empty()) curl_mime_filename(p, part.fileName.c_str());
            if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body) {
        // The size is explicit because the body may hold zero bytes. curl does not copy the data,
        // so the request must stay unchanged until the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    }

    const CURLcode rc = curl_easy_perform(c);
    // Tested before the general check, since a stop by onBody comes back as a plain write error
    // that would hide the cause.
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw NetworkError("answer larger than " + std::to_string(request.maxResponseBytes) + " bytes",
                           NetworkError::Kind::TooLarge);
    if (rc != CURLE_OK) {
        const std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        throw NetworkError("network request failed: " + reason, rc == CURLE_OPERATION_TIMEDOUT
                                                                    ? NetworkError::Kind::TimedOut
                                                                    : NetworkError::Kind::Failed);
    }
    // An answer without a body never reaches onBody, so its receiver gets the start call here.
    if (request.onBodyChunk && !sink.started && !startStream(sink))
        throw NetworkError("network request ended by its receiver");
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* redirect = nullptr;
    // Redirects are not followed here; the target goes back to the caller. The string belongs to
    // the handle, so it is copied.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        response.redirectUrl = redirect;
    return response;
}

} // namespace brimvale::http

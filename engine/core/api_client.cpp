// SPDX-License-Identifier: MIT
#include "core/api_client.h"

#include "core/token_store.h"
#include "support/errors.h"
#include "support/event_bus.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace brimvale::core {
namespace {

// Sends calls to the service over HTTP and turns an answer into JSON, an empty result or an
// exception. A call builds its address and goes out with the stored access token; on a 401 the
// token is renewed and the call is sent a second time. A failed renewal or a second 401 clears the
// tokens, emits "session-expired" and throws. Threads that need a renewal at the same moment meet
// in m_refreshInFlight, guarded by m_refreshMutex: one does the network call and the others wait
// for its result.
constexpr const char* kSessionExpiredDetail = "登录已过期，请重新登录";
constexpr const char* kNotSignedInDetail = "未登录";

// application/x-www-form-urlencoded, as URLSearchParams writes it.
std::string formEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 positive, as std::isalnum and the index into hex
    // both need. "é" is two UTF-8 bytes and becomes "%C3%A9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formDecode(const std::string& text) {
    // Pluses turn into spaces before the percent-escapes are decoded; the other way round, an
    // escaped plus would be lost. "a%2Bb+c" gives "a+b c".
    std::string plus = text;
    for (auto& c : plus)
        if (c == '+') c = ' ';
    int len = 0;
    // The length comes back separately because "%00" decodes to a zero byte, which would cut a
    // plain C string short.
    char* raw = curl_easy_unescape(nullptr, plus.c_str(), static_cast<int>(plus.size()), &len);
    if (!raw) return plus;
    std::string out(raw, static_cast<size_t>(len));
    curl_free(raw);
    return out;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

} // namespace

ApiClient::ApiClient(std::string baseUrl, TokenStore& tokens, EventBus& events)
    : m_baseUrl(std::move(baseUrl)), m_tokens(tokens), m_events(events) {}

std::string ApiClient::buildApiUrl(const std::string& path, const Query& query) const {
    std::string base = m_baseUrl;
    // Joins with a single slash: base "h/" and path "api/x" give "h/api/x".
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string full = base + (path.rfind('/', 0) == 0 ? path : "/" + path);

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    // libcurl only checks the address here; its parsed form is not used further. With no flags
    // set, an address without a scheme is refused.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, full.c_str(), 0) != CURLUE_OK)
        throw InvalidArgument("invalid service address: " + full);

    // The text is assembled here rather than by curl, which would rewrite
    // percent-escapes in lower case; parameters are form-encoded as
    // URLSearchParams writes them.
    std::string fragment;
    // The fragment is cut off first, so a question mark inside it is not taken for the start of
    // the query.
    if (const auto hash = full.find('#'); hash != std::string::npos) {
        fragment = full.substr(hash);
        full.resize(hash);
    }
    std::string existing;
    if (const auto mark = full.find('?'); mark != std::string::npos) {
        existing = full.substr(mark + 1);
        full.resize(mark);
    }
    // Existing parameters keep their raw text; a set replaces the first pair of
    // the same name and drops the others, as URLSearchParams.set does.
    std::vector<std::pair<std::string, std::string>> pairs; // decoded name, raw "name=value"
    size_t pos = 0;
    while (!existing.empty() && pos <= existing.size()) {
        const size_t amp = existing.find('&', pos);
        const std::string item =
            existing.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // An item without "=" is all name, since substr with npos takes the whole text. Empty
        // items, as in "a=1&&b=2", are dropped.
        if (!item.empty()) pairs.emplace_back(formDecode(item.substr(0, item.find('='))), item);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    for (const auto& [name, value] : query) {
        // A skipped value also leaves a parameter of that name already in the path as it was.
        if (!value || value->empty()) continue;
        const std::string encoded = formEncode(name) + "=" + formEncode(*value);
        bool placed = false;
        // Names are compared decoded. Setting a to 9 in "a=1&b=2&a=3" gives "a=9&b=2". A name
        // repeated in the query takes the same route, so its last non-empty value wins, at the
        // first one's place.
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->first != name) {
                ++it;
            } else if (!placed) {
                it->second = encoded;
                placed = true;
                ++it;
            } else {
                it = pairs.erase(it);
            }
        }
        if (!placed) pairs.emplace_back(name, encoded);
    }
    std::string q;
    for (const auto& [name, raw] : pairs) q += (q.empty() ? "" : "&") + raw;
    return full + (q.empty() ? "" : "?" + q) + fragment;
}

http::Response ApiClient::sendOnce(const std::string& path, const ApiOptions& options,
                                   const std::optional<std::string>& token) const {
    http::Request request;
    request.method = options.method;
    request.url = buildApiUrl(path, options.query);
    request.connectTimeoutSeconds = options.connectTimeoutSeconds;

    http::Headers headers{{"Accept", "application/json"}};
    // A form takes precedence: when both are set, the body is not sent.
    if (options.form) {
        request.form = options.form;
    } else if (options.body) {
        headers.emplace_back("Content-Type", "application/json");
        request.body = json::toCompactText(*options.body);
    }
    if (token) headers.emplace_back("Authorization", "Bearer " + *token);
    // Caller's headers win over the defaults, compared without regard to case.
    for (const auto& [name, value] : options.headers) {
        // Each earlier header of this name goes, Authorization included. The sizes are compared
        // first so that the index stays inside both names.
        for (auto it = headers.begin(); it != headers.end();) {
            bool same = it->first.size() == name.size();
            for (size_t i = 0; same && i < name.size(); ++i)
                same = std::tolower(static_cast<unsigned char>(it->first[i])) ==
                       std::tolower(static_cast<unsigned char>(name[i]));
            it = same ? headers.erase(it) : it + 1;
        }
        headers.emplace_back(name, value);
    }
    request.headers = std::move(headers);
    return http::send(request);
}

// Never returns normally. The tokens are cleared before the event, so a subscriber already finds
// the session gone.
void ApiClient::expireSession(const char* reason) {
    m_tokens.clear();
    m_events.emit("session-expired", json::Json{{"reason", reason}});
    throw ApiException(401, kSessionExpiredDetail);
}

std::optional<json::Json> ApiClient::apiRequest(const std::string& path, const ApiOptions& options) {
    std::optional<std::string> token;
    if (!options.noAuth) {
        token = m_tokens.accessToken();
        if (token && token->empty()) token.reset();
    }
    http::Response response = sendOnce(path, options, token);

    if (response.status == 401) {
        // Without a stored token there is nothing to renew. A call whose tokens another thread has
        // just cleared also ends here, without a second "session-expired".
        if (options.noAuth || !m_tokens.hasAccessToken()) throw ApiException(401, kNotSignedInDetail);
        // A renewal that finished while this call was in flight already
        // replaced the token; retry with it instead of renewing again.
        const auto current = m_tokens.accessToken();
        // Sent with A1 while the store now holds A2: the renewal is skipped and the call repeated
        // with A2.
        const bool renewedMeanwhile = token && current && !current->empty() && *current != *token;
        if (!renewedMeanwhile && !refreshAccessToken()) expireSession("refresh_failed");
        response = sendOnce(path, options, m_tokens.accessToken());
        if (response.status == 401) expireSession("retry_still_401");
    }

    if (response.status == 204) return std::nullopt;
    std::optional<json::Json> parsed;
    // Parsed before the status check because error answers may carry a JSON "detail" too.
    if (!response.body.empty()) parsed = json::parse(response.body);
    if (response.status < 200 || response.status > 299) {
        std::string detail = "请求失败 (" + std::to_string(response.status) + ")";
        if (parsed && parsed->is_object()) {
            const auto it = parsed->find("detail");
            if (it != parsed->end() && it->is_string()) detail = it->get<std::string>();
        }
        throw ApiException(response.status, detail);
    }
    return parsed;
}

// The first caller to take the lock becomes the leader and publishes a future; later ones copy it
// and block in get(). The renewal itself runs outside the lock.
bool ApiClient::refreshAccessToken() {
    std::shared_future<bool> result;
    std::optional<std::promise<bool>> leader;
    {
        std::lock_guard lock(m_refreshMutex);
        if (m_refreshInFlight) {
            result = *m_refreshInFlight;
        } else {
            leader.emplace();
            result = leader->get_future().share();
            m_refreshInFlight = result;
        }
    }
    if (leader) {
        bool ok = false;
        // An escaping exception would leave m_refreshInFlight set, and later callers would get
        // that dead future instead of a new renewal.
        try {
            ok = renewOnce();
        } catch (...) {
            ok = false;
        }
        {
            // Cleared before the result is published, so a caller arriving from now on starts a
            // new renewal; those already waiting hold their own copy of the future.
            std::lock_guard lock(m_refreshMutex);
            m_refreshInFlight.reset();
        }
        leader->set_value(ok);
    }
    return result.get();
}

// Uses http::send directly: an authorised apiRequest that met a 401 would call refreshAccessToken
// again, and the leader would wait for itself.
bool ApiClient::renewOnce() {
    const auto refresh = m_tokens.refreshToken();
    if (!refresh || refresh->empty()) return false;
    http::Request request;
    request.method = "POST";
    request.url = buildApiUrl("/api/auth/refresh");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::toCompactText(json::Json{{"refresh_token", *refresh}});
    const http::Response response = http::send(request);
    if (response.status < 200 || response.status > 299) return false;
    const auto parsed = json::parse(response.body);
    if (!parsed || !parsed->is_object()) return false;
    const auto it = parsed->find("access_token");
    if (it == parsed->end() || !it->is_string()) return false;
    // The refresh token is stored again unchanged; only the access token is taken from the answer.
    m_tokens.store(it->get<std::string>(), *refresh);
    return true;
}

} // namespace brimvale::core

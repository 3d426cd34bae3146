// SPDX-License-Identifier: MIT
#include "sync/sync_api.h"

#include "core/api_client.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/http_client.h"
#include "support/ids.h"
#include "sync/sync_names.h"
#include "vault/canonical_json.h"
#include "vault/envelope.h"

#include <algorithm>

namespace brimvale::sync::api {

using json::Json;

namespace {

// Turns each service endpoint into a plain function call and converts encrypted content to and
// from base64 fields. Requests go through get or post, which reduce any answer that is not an
// object to an empty one, so callers check fields and not the answer's shape. Request failures are
// not caught here and reach the caller as exceptions. Ids pass through segment, and media hashes
// through isMediaHash, before they enter a path. seal and open are counterparts and need the same
// key and associated data.
Json objectOrEmpty(const std::optional<Json>& answer) {
    return answer && answer->is_object() ? *answer : Json::object();
}

Json get(core::ApiClient& api, const std::string& path, const core::Query& query = {}) {
    core::ApiOptions options;
    options.query = query;
    return objectOrEmpty(api.apiRequest(path, options));
}

Json post(core::ApiClient& api, const std::string& path, const Json& body) {
    core::ApiOptions options;
    options.method = "POST";
    options.body = body;
    return objectOrEmpty(api.apiRequest(path, options));
}

// Checks the raw id before encoding it. An id of 200 bytes still passes; one of 201 throws before
// any request is sent.
std::string segment(const std::string& id) {
    if (!isPlainFileName(id) || id.size() > 200) throw Error("Error", "sync: 服务端返回了无效的编号");
    return http::percentEncode(id);
}

} // namespace

// The restore code passes no library id, because it learns the id from this answer.
Json syncState(core::ApiClient& api, const std::optional<std::string>& libraryId) {
    return get(api, "/api/sync/state", {{"libraryId", libraryId}});
}

// Query values are text, so a sequence number of 41 travels as "41".
Json listChangesets(core::ApiClient& api, const std::string& libraryId, long long afterSeq) {
    return get(api, "/api/sync/changesets",
               {{"libraryId", libraryId}, {"afterSeq", std::to_string(afterSeq)}});
}

Json fetchChangeset(core::ApiClient& api, const std::string& id) {
    return get(api, "/api/sync/changesets/" + segment(id));
}

Json fetchBase(core::ApiClient& api, const std::string& id) {
    return get(api, "/api/sync/base/" + segment(id));
}

Json postChangeset(core::ApiClient& api, const Json& body) {
    return post(api, "/api/sync/changesets", body);
}

Json postBase(core::ApiClient& api, const Json& body) {
    return post(api, "/api/sync/base", body);
}

// Malformed hashes are dropped one by one, and an answer without a list gives an empty vector, so
// every returned hash is accepted by fetchMedia.
std::vector<std::string> mediaHashes(core::ApiClient& api, const std::string& libraryId) {
    const Json answer = get(api, "/api/sync/media/hashes", {{"libraryId", libraryId}});
    std::vector<std::string> out;
    if (const auto it = answer.find("hashes"); it != answer.end() && it->is_array())
        for (const Json& hash : *it)
            if (hash.is_string() && isMediaHash(hash.get_ref<const std::string&>())) out.push_back(hash);
    return out;
}

// The hash enters the path without encoding, so this check alone decides what can stand there.
Json fetchMedia(core::ApiClient& api, const std::string& hash, const std::string& libraryId) {
    if (!isMediaHash(hash)) throw Error("Error", "sync: 无效的媒体哈希");
    return get(api, "/api/sync/media/" + hash, {{"libraryId", libraryId}});
}

// The answer is discarded; a failure shows only as an exception from the request.
void postMedia(core::ApiClient& api, const Json& body) {
    post(api, "/api/sync/media", body);
}

// A missing, non-text or empty salt all give nothing. A failed request throws instead, which lets
// restoreInfo tell "no backup" from "no connection".
std::optional<std::string> fetchBackupSalt(core::ApiClient& api) {
    const Json answer = get(api, "/api/backup/library/salt");
    const auto it = answer.find("salt");
    if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

void postSalt(core::ApiClient& api, const std::string& salt) {
    post(api, "/api/sync/salt", Json{{"salt", salt}});
}

// Items without a text id are left out, since fetchCloudSnapshot could not request them.
Json listCloudSnapshots(core::ApiClient& api) {
    const Json answer = get(api, "/api/backup/library/list");
    Json list = Json::array();
    if (const auto it = answer.find("snapshots"); it != answer.end() && it->is_array())
        for (const Json& item : *it)
            if (item.is_object() && item.contains("id") && item["id"].is_string()) list.push_back(item);
    const auto createdAt = [](const Json& item) {
        const auto it = item.find("createdAt");
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // The "> 0" puts the greater text first. Items without a createdAt compare as empty and go
    // last, and equal times keep the service's order.
    std::stable_sort(list.begin(), list.end(), [&createdAt](const Json& a, const Json& b) {
        return vault::compareCodeUnits(createdAt(a), createdAt(b)) > 0;
    });
    return list;
}

Json fetchCloudSnapshot(core::ApiClient& api, const std::string& id) {
    return get(api, "/api/backup/library/" + segment(id));
}

// sizeBytes counts the ciphertext before base64: 300 bytes give a size of 300 but 400 characters
// of text.
Sealed seal(std::span<const std::uint8_t> plaintext, const SecretBytes& key,
            std::string_view associatedData) {
    vault::Envelope envelope = vault::encryptEnvelope(plaintext, key, associatedData);
    Sealed out;
    out.sizeBytes = static_cast<long long>(envelope.ciphertext.size());
    out.ciphertextBase64 = base64::encode(envelope.ciphertext);
    out.nonceBase64 = base64::encode(envelope.nonce);
    return out;
}

SecretBytes open(const Json& record, const char* cipherField, const char* nonceField, const SecretBytes& key,
                 std::string_view associatedData) {
    // A missing or non-text field is read as empty text, so malformed records need no separate
    // branch.
    const auto text = [&record](const char* field) -> std::string {
        const auto it = record.find(field);
        return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto ciphertext = base64::decode(text(cipherField));
    const auto nonce = base64::decode(text(nonceField));
    // Both decoded values are optionals and must be tested before they are dereferenced below.
    // Decryption then fails unless the associated data equals what seal was given.
    if (!ciphertext || !nonce) throw vault::CryptoError("sync: 密文或 nonce 无效");
    return vault::decryptEnvelope(*ciphertext, *nonce, key, associatedData);
}

} // namespace brimvale::sync::api

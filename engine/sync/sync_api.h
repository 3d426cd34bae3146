// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"
#include "support/secret_bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::core {
class ApiClient;
}

// The service's sync, snapshot and salt endpoints, each one request through
// the one API client. Ids and hashes put into a path are checked first.
namespace brimvale::sync::api {

json::Json syncState(core::ApiClient& api, const std::optional<std::string>& libraryId);
json::Json listChangesets(core::ApiClient& api, const std::string& libraryId, long long afterSeq);
json::Json fetchChangeset(core::ApiClient& api, const std::string& id);
json::Json fetchBase(core::ApiClient& api, const std::string& id);
json::Json postChangeset(core::ApiClient& api, const json::Json& body);
json::Json postBase(core::ApiClient& api, const json::Json& body);
std::vector<std::string> mediaHashes(core::ApiClient& api, const std::string& libraryId);
json::Json fetchMedia(core::ApiClient& api, const std::string& hash, const std::string& libraryId);
void postMedia(core::ApiClient& api, const json::Json& body);
// The account's salt; nothing when it has none.
std::optional<std::string> fetchBackupSalt(core::ApiClient& api);
void postSalt(core::ApiClient& api, const std::string& salt);
// Newest first (createdAt compared as text).
json::Json listCloudSnapshots(core::ApiClient& api);
json::Json fetchCloudSnapshot(core::ApiClient& api, const std::string& id);

// Sealing and opening of what travels: base64 ciphertext and nonce fields.
struct Sealed {
    std::string ciphertextBase64;
    std::string nonceBase64;
    long long sizeBytes = 0;
};
Sealed seal(std::span<const std::uint8_t> plaintext, const SecretBytes& key, std::string_view associatedData);
// Throws CryptoError when the fields are missing, not base64 or do not open.
SecretBytes open(const json::Json& record, const char* cipherField, const char* nonceField,
                 const SecretBytes& key, std::string_view associatedData);

} // namespace brimvale::sync::api

// SPDX-License-Identifier: MIT
#include "core/token_store.h"

#include "support/kv_store.h"

namespace brimvale::core {
namespace {

std::optional<std::string> readOrNothing(KvStore& kv, const char* key) {
    try {
        return kv.get(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> TokenStore::accessToken() { return readOrNothing(m_kv, kAccessTokenKey); }

std::optional<std::string> TokenStore::refreshToken() { return readOrNothing(m_kv, kRefreshTokenKey); }

void TokenStore::store(const std::string& access, const std::string& refresh) {
    try {
        m_kv.set(kAccessTokenKey, access);
        m_kv.set(kRefreshTokenKey, refresh);
    } catch (const std::exception&) {
    }
}

void TokenStore::clear() {
    try {
        m_kv.remove(kAccessTokenKey);
    } catch (const std::exception&) {
    }
    try {
        m_kv.remove(kRefreshTokenKey);
    } catch (const std::exception&) {
    }
}

bool TokenStore::hasAccessToken() {
    const auto token = accessToken();
    return token && !token->empty();
}

} // namespace brimvale::core

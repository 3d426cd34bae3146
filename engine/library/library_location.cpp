// SPDX-License-Identifier: MIT
#include "library/library_location.h"

#include "core/account_context.h"
#include "core/settings_store.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/kv_store.h"
#include "support/log.h"

#include <mutex>

namespace brimvale::library {

namespace {

std::mutex g_cachedMutex;
std::string g_cachedPath;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

LibraryLocation::LibraryLocation(std::string dataDir, core::SettingsStore& settings,
                                 core::AccountContext& account, KvStore& kv)
    : m_dataDir(withoutTrailingSlash(std::move(dataDir))), m_settings(settings), m_account(account),
      m_kv(kv) {}

std::string LibraryLocation::getLibraryPath() {
    const auto settings = m_settings.getSettings();
    const auto it = settings.find("libraryPath");
    if (it != settings.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    return defaultLibraryPath();
}

std::string LibraryLocation::defaultLibraryPath() {
    const auto id = m_account.get();
    return id ? accountLibraryPath(*id) : kNoAccountLibraryPath;
}

std::string LibraryLocation::accountLibraryPath(const std::string& accountId) const {
    if (!isPlainFileName(accountId)) {
        log::line("[account]", "refused an account id that is not a plain file name");
        throw InvalidArgument("Invalid account id for a library path");
    }
    return m_dataDir + "/accounts/" + accountId + "/library";
}

std::string LibraryLocation::legacyLibraryPath() const {
    return m_dataDir + "/library";
}

std::string LibraryLocation::appDataLibraryPath() {
    const auto id = m_account.get();
    return id ? accountLibraryPath(*id) : legacyLibraryPath();
}

void LibraryLocation::initCachedLibraryPath() {
    setCachedLibraryPath(getLibraryPath());
}

void LibraryLocation::setUserIdHint(const std::string& accountId) {
    try {
        m_kv.set(kUserIdHintKey, accountId);
    } catch (const std::exception&) {
    }
}

std::optional<std::string> LibraryLocation::getUserIdHint() {
    try {
        return m_kv.get(kUserIdHintKey);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string normalizeLibraryDir(std::string picked) {
    while (!picked.empty() && picked.back() == '/')
        picked.pop_back();
    const std::string suffix = "/library";
    if (picked.size() >= suffix.size() &&
        picked.compare(picked.size() - suffix.size(), suffix.size(), suffix) == 0)
        return picked;
    return picked + suffix;
}

std::string getCachedLibraryPath() {
    std::lock_guard lock(g_cachedMutex);
    return g_cachedPath.empty() ? std::string(kUninitializedLibraryPath) : g_cachedPath;
}

void setCachedLibraryPath(std::string path) {
    std::lock_guard lock(g_cachedMutex);
    g_cachedPath = std::move(path);
}

} // namespace brimvale::library

// SPDX-License-Identifier: MIT
#include "library/library_location.h"

#include "core/account_context.h"
#include "core/settings_store.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/kv_store.h"
#include "support/log.h"

#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::library {

namespace {

// Works out which directory holds the current account's library and vets a new custom one before
// it is stored. The settings' path wins, then the account id under the data directory, then a
// fixed placeholder. PickedPaths keeps the user's picks in resolved form, and acceptLibraryPath
// compares a requested path with them. The process-wide cached path is separate state behind its
// own mutex and keeps its value until setCachedLibraryPath is called again.
std::mutex g_cachedMutex;
std::string g_cachedPath;

std::string withoutTrailingSlash(std::string path) {
    // The size check keeps a lone "/", so "///" becomes "/" and not an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

// Settings, account and store are held by reference and must outlive this object.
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
    // An invalid id throws here; the placeholder stands only for no account.
    return id ? accountLibraryPath(*id) : kNoAccountLibraryPath;
}

std::string LibraryLocation::accountLibraryPath(const std::string& accountId) const {
    // The id is joined in as one path component, so it is checked before the join.
    if (!isPlainFileName(accountId)) {
        log::line("[account]", "refused an account id that is not a plain file name");
        throw InvalidArgument("Invalid account id for a library path");
    }
    return m_dataDir + "/accounts/" + accountId + "/library";
}

std::string LibraryLocation::legacyLibraryPath() const {
    return m_dataDir + "/library";
}

// Ignores the libraryPath setting, and without an account gives the legacy directory instead of
// the placeholder.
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
    // The slash is part of the suffix: "/a/library/" gives "/a/library", but "/a/mylibrary" gives
    // "/a/mylibrary/library". A lone "/" was stripped to nothing above and gives "/library".
    const std::string suffix = "/library";
    if (picked.size() >= suffix.size() &&
        picked.compare(picked.size() - suffix.size(), suffix.size(), suffix) == 0)
        return picked;
    return picked + suffix;
}

namespace {

// Links and ".." resolved as far as the path exists; "" for a relative path.
std::string resolvedPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return {};
    return withoutTrailingSlash(resolved.string());
}

} // namespace

void PickedPaths::allow(const std::string& path) {
    // Resolved before the lock is taken, so slow file system access does not hold up other
    // threads.
    const std::string resolved = resolvedPath(path);
    if (resolved.empty()) return;
    std::lock_guard lock(m_mutex);
    m_paths.insert(resolved);
}

// Expects a path already resolved; one still holding a link or ".." would not match.
bool PickedPaths::contains(const std::string& resolved) const {
    std::lock_guard lock(m_mutex);
    return m_paths.count(resolved) != 0;
}

bool PickedPaths::allows(const std::string& path) const {
    const std::string resolved = resolvedPath(path);
    return !resolved.empty() && contains(resolved);
}

std::optional<std::string> acceptLibraryPath(const std::optional<std::string>& requested,
                                             LibraryLocation& location, const PickedPaths& picked) {
    if (!requested || requested->empty()) return std::nullopt;
    const std::string path = withoutTrailingSlash(*requested);
    // Compared as text before any disk check, so a default folder not created yet passes, as does
    // a custom location set in an earlier run.
    if (path == withoutTrailingSlash(location.defaultLibraryPath()) ||
        path == withoutTrailingSlash(location.getLibraryPath()))
        return requested;

    const std::string resolved = resolvedPath(path);
    if (resolved.empty()) throw InvalidArgument("the library location must be an absolute path");
    // The folder itself, or the "library" folder that normalizeLibraryDir
    // puts inside it.
    const std::filesystem::path asPath(resolved);
    // With "/home/a" picked, "/home/a/library" passes through its parent, while "/home/a/other" is
    // refused.
    if (!picked.contains(resolved) &&
        !(asPath.filename() == "library" && picked.contains(asPath.parent_path().string()))) {
        log::line("[library]", "refused a library location that was not picked in the folder dialog");
        throw InvalidArgument("the library location must be a folder chosen in the folder dialog");
    }
    // Resolving tolerates missing parts, so existence is checked separately here.
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw InvalidArgument("档案库位置不是一个文件夹：" + path);
    if (info.st_uid != ::geteuid()) throw InvalidArgument("档案库位置不属于当前用户：" + path);
    // The caller's own text goes back, not the resolved form.
    return requested;
}

std::string getCachedLibraryPath() {
    std::lock_guard lock(g_cachedMutex);
    // Returns a copy made under the lock; an empty cached path counts as not set.
    return g_cachedPath.empty() ? std::string(kUninitializedLibraryPath) : g_cachedPath;
}

void setCachedLibraryPath(std::string path) {
    std::lock_guard lock(g_cachedMutex);
    g_cachedPath = std::move(path);
}

} // namespace brimvale::library

// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace brimvale {
class KvStore;
}
namespace brimvale::core {
class AccountContext;
class SettingsStore;
} // namespace brimvale::core

namespace brimvale::library {

inline constexpr const char* kUserIdHintKey = "brimvale.user_id_hint";
inline constexpr const char* kNoAccountLibraryPath = "/__brimvale_no_account__/library";
inline constexpr const char* kUninitializedLibraryPath = "/__brimvale_lib_uninitialized__";

// Where the current account's library lives. The data directory comes from
// the host (or --data-dir); the custom location is the settings' libraryPath.
class LibraryLocation {
  public:
    LibraryLocation(std::string dataDir, core::SettingsStore& settings, core::AccountContext& account,
                    KvStore& kv);

    // The settings' libraryPath when it is a non-empty string, else the default.
    std::string getLibraryPath();
    // <data>/accounts/<id>/library, or the no-account placeholder.
    std::string defaultLibraryPath();
    // InvalidArgument for an id that is not a plain file name.
    std::string accountLibraryPath(const std::string& accountId) const;
    std::string legacyLibraryPath() const;
    std::string appDataLibraryPath();

    // Sets the process-wide cached path to getLibraryPath().
    void initCachedLibraryPath();

    // "brimvale.user_id_hint"; store failures are swallowed.
    void setUserIdHint(const std::string& accountId);
    std::optional<std::string> getUserIdHint();

  private:
    std::string m_dataDir;
    core::SettingsStore& m_settings;
    core::AccountContext& m_account;
    KvStore& m_kv;
};

// Paths the user chose in one of the host's dialogs during this run of the
// program. A custom library location may only be a picked folder (or the
// library folder inside one), and a backup file only a picked file: a script
// in the page cannot name a path the user never picked. The host adds to it
// after a real dialog pick (Engine::allowPickedFolder / allowPickedFile);
// brimvale-cli adds the path its user typed. Kept in resolved form (links and
// "..", as far as the path exists).
class PickedPaths {
  public:
    void allow(const std::string& path);
    bool contains(const std::string& resolvedPath) const;
    // Resolves `path` first; false for a relative or empty path.
    bool allows(const std::string& path) const;

  private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_paths;
};

// The one door for a new custom library location: setLibraryPath and the
// relocation flow both go through it. Accepts nothing (null or "": back to
// the default), the account's default location, the location already set,
// or a folder picked in this run (or the "library" folder inside it) that
// exists as a directory owned by the user running the program. Returns what
// to store in the settings; throws InvalidArgument otherwise.
std::optional<std::string> acceptLibraryPath(const std::optional<std::string>& requested,
                                             LibraryLocation& location, const PickedPaths& picked);

// A picked folder as a library directory: trailing "/" removed, "/library"
// appended unless it already ends so.
std::string normalizeLibraryDir(std::string picked);

// For synchronous image resolution while rendering: the path set by
// initCachedLibraryPath, or "/__brimvale_lib_uninitialized__" before that.
std::string getCachedLibraryPath();
void setCachedLibraryPath(std::string path);

} // namespace brimvale::library

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace brimvale::update {

// Where a per-user install lives. Under `root`: versions/<version>/ side by
// side, `current` (a link to the running one), `pending` (a version that has
// not started yet), `install.lock` and `staging/`.
struct InstallLayout {
    std::string root;
    std::string launcherPath;    // a small script on the user's path
    std::string desktopFilePath; // the user's own application-menu entry
    std::string appId;
    std::string productName;
};

// $XDG_DATA_HOME/<appId>-versions (or `root` when given), the launcher in
// ~/.local/bin, the menu entry in $XDG_DATA_HOME/applications/<appId>.desktop.
InstallLayout defaultLayout(const std::string& appId, const std::string& productName,
                            const std::optional<std::string>& root = std::nullopt);

// One install at a time, across processes: held while alive. Throws Error
// "UpdateError" when another install holds it.
class InstallLock {
  public:
    explicit InstallLock(const InstallLayout& layout);
    ~InstallLock();
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

  private:
    int m_fd = -1;
};

// A version string safe to use as a folder name ("1.3.0", "2.0.0-rc.1").
bool isPlainVersion(const std::string& version);

// A fresh path under staging/ for a download or an unpacked bundle.
std::string stagingPath(const InstallLayout& layout, const std::string& suffix);

// Unpacks a verified bundle and places it as versions/<version>; `current`
// is not touched. Needs the lock. Throws Error "UpdateError" when the bundle
// holds no bin/brimvale or <version> is the running one.
void placeVersion(const InstallLayout& layout, const std::string& version, const std::string& bundlePath);

// Switches `current` to an already placed version in one rename, marks it
// pending, and writes the launcher and the menu entry. Needs the lock.
void activateVersion(const InstallLayout& layout, const std::string& version);

// The version `current` points at; nothing when none is installed.
std::optional<std::string> currentVersion(const InstallLayout& layout);

// Called once the program has started properly: when `runningVersion` is the
// pending one, the mark is cleared and the older versions are removed.
void confirmStarted(const InstallLayout& layout, const std::string& runningVersion);

// The program to run to start the installed version.
std::string launchPath(const InstallLayout& layout);

} // namespace brimvale::update

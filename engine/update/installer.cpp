// SPDX-License-Identifier: MIT
#include "update/installer.h"

#include "support/errors.h"
#include "support/file_io.h"
#include "support/ids.h"
#include "support/log.h"
#include "update/bundle_archive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimvale::update {

namespace fs = std::filesystem;

namespace {

// Starts of a new version that may fail before the launcher goes back.
constexpr int kStartAttempts = 3;

[[noreturn]] void refuse(const std::string& message) {
    throw Error("UpdateError", message);
}

void ensureDirectory(const std::string& path) {
    std::error_code ec;
    // Existing directories are no error here, so callers need not check first.
    fs::create_directories(path, ec);
    if (ec) throw IoError("cannot create " + path + ": " + ec.message());
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw IoError("HOME is not set");
    return home;
}

std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored: "data" would depend on the working directory, so the
    // default under HOME is used.
    if (xdg && *xdg == '/') return xdg;
    return homeDirectory() + "/.local/share";
}

// Text inside single quotes for sh.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// An argument of a desktop file's Exec key.
std::string execQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Two levels of escaping apply: $ is written as \\$, which the desktop file's string rules
        // read as \$ and the Exec quoting rules as a plain $.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        // A single % would start a field code such as %f.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

struct Pending {
    std::string version;
    std::string previous;
    int tries = 0;
};

std::string pendingPath(const InstallLayout& layout) {
    return layout.root + "/pending";
}

std::optional<Pending> readPending(const InstallLayout& layout) {
    std::optional<std::string> text;
    try {
        text = files::read(pendingPath(layout), 4096);
    } catch (const IoError&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    Pending p;
    in >> p.version >> p.previous >> p.tries;
    // A damaged mark counts as none.
    if (!isPlainVersion(p.version)) return std::nullopt;
    // activateVersion() writes "-" when there was no earlier version; it does not start with a
    // digit, so it ends up empty here.
    if (!isPlainVersion(p.previous)) p.previous.clear();
    return p;
}

// The mode comes from the caller: the launcher gets 0755, while the desktop file goes through here
// with 0644.
void writeExecutable(const std::string& path, const std::string& text, mode_t mode) {
    ensureDirectory(fs::path(path).parent_path().string());
    files::writeAtomic(path, text);
    if (::chmod(path.c_str(), mode) != 0)
        throw IoError("cannot make " + path + " runnable: " + std::strerror(errno));
}

// Builds the script that counts starts and goes back when needed. With three attempts, a mark at 0
// is raised to 1, 2 and 3 on the first three starts; the fourth finds 4 > 3 and points current at
// the previous version, provided its program is still there. The link and the mark are each
// written under another name and moved into place, so a start never sees half of either.
std::string launcherScript(const InstallLayout& layout) {
    return "#!/bin/sh\n"
           "# Starts the installed " +
           layout.productName + ". A new version that has not confirmed a start after " +
           std::to_string(kStartAttempts) +
           " tries gives way to the version before it.\n"
           "root=" +
           shellQuoted(layout.root) +
           "\n"
           "if [ -f \"$root/pending\" ]; then\n"
           "    read -r version previous tries < \"$root/pending\" || true\n"
           "    tries=$(( ${tries:-0} + 1 ))\n"
           "    if [ \"$tries\" -gt " +
           std::to_string(kStartAttempts) +
           " ] && [ -n \"$previous\" ] && [ -x \"$root/versions/$previous/bin/brimvale\" ]; then\n"
           "        ln -sfn \"versions/$previous\" \"$root/current.rollback\" &&\n"
           "            mv -Tf \"$root/current.rollback\" \"$root/current\" &&\n"
           "            rm -f \"$root/pending\"\n"
           "    else\n"
           "        printf '%s %s %s\\n' \"$version\" \"$previous\" \"$tries\" > \"$root/pending.tmp\" &&\n"
           "            mv -f \"$root/pending.tmp\" \"$root/pending\"\n"
           "    fi\n"
           "fi\n"
           "exec \"$root/current/bin/brimvale\" \"$@\"\n";
}

std::string desktopFile(const InstallLayout& layout, const std::string& versionDir) {
    const std::string icon = versionDir + "/share/icons/hicolor/scalable/apps/" + layout.appId + ".svg";
    std::error_code ec;
    // Looks in the version being activated, but the entry written below goes through current, so
    // the path stays valid after later updates. A bundle without its own icon falls back to a
    // themed icon named by appId.
    const bool ownIcon = fs::is_regular_file(icon, ec);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.5\n"
           "Name=" +
           layout.productName + "\nExec=" + execQuoted(layout.launcherPath) +
           "\n"
           "Icon=" +
           (ownIcon ? layout.root + "/current/share/icons/hicolor/scalable/apps/" + layout.appId + ".svg"
                    : layout.appId) +
           "\n"
           "Terminal=false\n"
           "Categories=Office;\n"
           "StartupNotify=true\n";
}

void switchCurrent(const InstallLayout& layout, const std::string& version) {
    const std::string link = layout.root + "/current";
    // symlink() cannot replace an existing link, so a new one is made under a unique name and
    // renamed over current; a program starting meanwhile finds either the old version or the new
    // one.
    const std::string temp = link + ".tmp-" + newId();
    if (::symlink(("versions/" + version).c_str(), temp.c_str()) != 0)
        throw IoError("cannot link " + temp + ": " + std::strerror(errno));
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        // Saved because unlink may change errno.
        const int error = errno;
        ::unlink(temp.c_str());
        throw IoError("cannot switch " + link + ": " + std::strerror(error));
    }
}

} // namespace

InstallLayout defaultLayout(const std::string& appId, const std::string& productName,
                            const std::optional<std::string>& root) {
    InstallLayout layout;
    layout.appId = appId;
    layout.productName = productName;
    // Outside the application-data folder: the page may write there, and it
    // must never be able to change the program it runs in.
    layout.root = root ? *root : dataHome() + "/" + appId + "-versions";
    // HOME is needed even when a root is given and XDG_DATA_HOME is set; without it this throws
    // IoError.
    layout.launcherPath = homeDirectory() + "/.local/bin/brimvale";
    layout.desktopFilePath = dataHome() + "/applications/" + appId + ".desktop";
    return layout;
}

InstallLock::InstallLock(const InstallLayout& layout) {
    ensureDirectory(layout.root);
    const std::string path = layout.root + "/install.lock";
    // The lock belongs to the open file, not to its existence, so a file left behind by a dead
    // process blocks nobody. O_CLOEXEC keeps a started program from inheriting the descriptor and
    // holding the lock on.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) throw IoError("cannot open " + path + ": " + std::strerror(errno));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here by hand.
        m_fd = -1;
        refuse("another update is being installed");
    }
}

InstallLock::~InstallLock() {
    if (m_fd >= 0) ::close(m_fd);
}

// A version becomes a directory name and a field in the space-separated mark, so slashes, spaces
// and ".." are ruled out. "1.4.0-rc.1" passes; "v1.4", "1..2" and "-" do not.
bool isPlainVersion(const std::string& version) {
    if (version.empty() || version.size() > 64 || !std::isdigit(static_cast<unsigned char>(version[0])))
        return false;
    for (unsigned char c : version)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '+' && c != '_') return false;
    return version.find("..") == std::string::npos;
}

// Creates the staging folder but not the returned path, since unpackBundle() insists on making its
// destination. Being under root lets the result be renamed into versions.
std::string stagingPath(const InstallLayout& layout, const std::string& suffix) {
    ensureDirectory(layout.root + "/staging");
    return layout.root + "/staging/" + newId() + suffix;
}

// Unpacks into staging, checks the program there and only then renames the whole tree into
// versions, so a half-unpacked version never appears under its final name. It takes no lock
// itself: confirmStarted() clears staging under InstallLock, so the caller must hold that lock.
void placeVersion(const InstallLayout& layout, const std::string& version, const std::string& bundlePath) {
    if (!isPlainVersion(version)) refuse("the update's version \"" + version + "\" is not a plain version");
    if (currentVersion(layout) == version) refuse("version " + version + " is already installed");
    const std::string unpacked = stagingPath(layout, ".d");
    unpackBundle(bundlePath, unpacked);
    std::error_code ec;
    struct stat st {};
    const std::string program = unpacked + "/bin/brimvale";
    // lstat does not follow links, so bin/brimvale must itself be a regular file its owner can
    // execute.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
        fs::remove_all(unpacked, ec);
        refuse("the update bundle holds no bin/brimvale program");
    }
    ensureDirectory(layout.root + "/versions");
    const std::string target = layout.root + "/versions/" + version;
    // An earlier unfinished attempt at the same version is replaced.
    if (fs::exists(fs::symlink_status(target, ec))) {
        const std::string aside = stagingPath(layout, ".old");
        // A directory cannot be renamed over one that has contents, so the old one moves aside
        // first. If that fails, the rename below reports the error.
        if (::rename(target.c_str(), aside.c_str()) == 0) fs::remove_all(aside, ec);
    }
    if (::rename(unpacked.c_str(), target.c_str()) != 0) {
        const int error = errno;
        fs::remove_all(unpacked, ec);
        throw IoError("cannot place " + target + ": " + std::strerror(error));
    }
}

// Makes a version already put in place by placeVersion() the one that starts next.
void activateVersion(const InstallLayout& layout, const std::string& version) {
    if (!isPlainVersion(version)) refuse("\"" + version + "\" is not a plain version");
    const std::string versionDir = layout.root + "/versions/" + version;
    std::error_code ec;
    if (!fs::is_regular_file(versionDir + "/bin/brimvale", ec))
        refuse("version " + version + " is not unpacked");
    const auto previous = currentVersion(layout);
    // Written before the switch, so the new version is never current without a mark to go back by.
    // If the process dies in between, current still points at the old version, which is also the
    // one named as previous.
    files::writeAtomic(pendingPath(layout), version + " " + previous.value_or("-") + " 0\n");
    switchCurrent(layout, version);
    writeExecutable(layout.launcherPath, launcherScript(layout), 0755);
    writeExecutable(layout.desktopFilePath, desktopFile(layout, versionDir), 0644);
    log::line("[update]", "version " + version + " installed; it runs from the next start");
}

std::optional<std::string> currentVersion(const InstallLayout& layout) {
    std::error_code ec;
    // Reads the link without following it: "versions/2.1.0" gives "2.1.0". A missing current, or
    // one that is not a link, gives nullopt.
    const fs::path target = fs::read_symlink(layout.root + "/current", ec);
    if (ec) return std::nullopt;
    const std::string name = target.filename().string();
    if (!isPlainVersion(name)) return std::nullopt;
    return name;
}

void confirmStarted(const InstallLayout& layout, const std::string& runningVersion) {
    const auto pending = readPending(layout);
    // The running program must be both the marked and the current version; an old process still
    // open after an update must not confirm the new one.
    if (!pending || pending->version != runningVersion || currentVersion(layout) != runningVersion) return;
    try {
        InstallLock lock(layout);
        std::error_code ec;
        // The mark goes first, which ends the counting of starts; the previous version is deleted
        // only after that.
        fs::remove(pendingPath(layout), ec);
        if (!pending->previous.empty()) fs::remove_all(layout.root + "/versions/" + pending->previous, ec);
        // Holding the lock means no install is using staging, so whatever is left there is from
        // earlier attempts.
        fs::remove_all(layout.root + "/staging", ec);
    } catch (const Error&) {
        // Another install runs: the mark stays until the next start.
    }
}

std::string launchPath(const InstallLayout& layout) {
    struct stat st {};
    if (::stat(layout.launcherPath.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) return layout.launcherPath;
    // Without a runnable launcher the program is started directly, and such a start is not
    // counted.
    return layout.root + "/current/bin/brimvale";
}

} // namespace brimvale::update

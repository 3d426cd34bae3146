// SPDX-License-Identifier: MIT
#include "first_start.h"

#include "web_engine_flags.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>
#include <QtGlobal>

#include <filesystem>
#include <iostream>

#include <unistd.h>

namespace brimvale::host {
namespace {

bool isSet(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

bool hasRenderNode() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return true;
    return false;
}

} // namespace

bool prepareFirstStart() {
    const bool debugging = isSet("BRIMVALE_DEBUG");
    // The web engine's context dump and Chromium's own log lines are for
    // debugging; QT_LOGGING_RULES still overrides this.
    if (!debugging) QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext*=false"));

    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool needsDisplay =
        platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (needsDisplay && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::cerr
            << "brimvale: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): start it from a desktop "
               "session, or over ssh with X forwarding (ssh -X)"
            << std::endl;
        return false;
    }

    if (::geteuid() == 0 && !isSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        // Chromium refuses to start its sandbox as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::cerr << "brimvale: warning: running as root, so the web view runs without its sandbox; "
                     "start it as an ordinary user to keep the sandbox"
                  << std::endl;
    }

    const bool softwareGl = isSet("LIBGL_ALWAYS_SOFTWARE") || isSet("QT_XCB_FORCE_SOFTWARE_OPENGL") ||
                            qgetenv("QT_OPENGL") == "software";
    const bool software = drawsInSoftware(platform, softwareGl, hasRenderNode());
    const bool sandboxed = !isSet("QTWEBENGINE_DISABLE_SANDBOX");
    const QByteArrayList ours = webEngineSwitches(software, sandboxed, debugging);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", mergeChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), ours));
    // The renderer's threads each take a malloc arena of their own and keep
    // its freed pages; two arenas hold the same page in about 2.5 MiB less.
    // Only the web engine's processes read it now (this one's allocator is
    // already set up, and its engine threads keep theirs); the user's own
    // setting wins.
    if (!isSet("MALLOC_ARENA_MAX")) qputenv("MALLOC_ARENA_MAX", "2");
    return true;
}

void adviseOnKeyring() {
#ifdef Q_OS_LINUX
    const char* secrets = "org.freedesktop.secrets";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::cerr << "brimvale: no D-Bus session, so no keyring: API keys and the backup key cannot be kept; "
                     "start it from a desktop session, or with: dbus-run-session -- scripts/run"
                  << std::endl;
        return;
    }
    QDBusConnectionInterface* names = bus.interface();
    if (names && (names->isServiceRegistered(QString::fromLatin1(secrets)).value() ||
                  names->activatableServiceNames().value().contains(QString::fromLatin1(secrets))))
        return;
    std::cerr
        << "brimvale: no keyring (Secret Service) on the session bus: API keys and the backup key cannot be "
           "kept; install one (apt install gnome-keyring) and unlock it by logging in to the desktop"
        << std::endl;
#endif
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace brimvale::host {

// The host's fixed configuration record, from build settings.
struct AppConfig {
    static QString productName() { return QStringLiteral("Brimvale Desktop"); }
    static QString version();
    static QString applicationId();
    static QString windowTitle() { return QStringLiteral("Brimvale · 桌面版"); }
};

// Sets the application name so Qt's standard locations name our folders.
// Call right after the QCoreApplication exists.
void applyApplicationIdentity();

// BRIMVALE_SERVICE_URL when set, else the build's production service URL.
QString serviceBaseUrl();

// BRIMVALE_UPDATE_PUBKEY when set, else the build's update signing key (the
// base64 of the minisign public key file); empty when neither is set.
QString updatePublicKey();

// BRIMVALE_DATA_DIR when set, else the per-user application-data directory.
QString dataDirectory();

} // namespace brimvale::host

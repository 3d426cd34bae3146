// SPDX-License-Identifier: MIT
#include "app_config.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace brimvale::host {

QString AppConfig::version() { return QStringLiteral(BRIMVALE_VERSION); }

QString AppConfig::applicationId() { return QStringLiteral(BRIMVALE_APP_ID); }

void applyApplicationIdentity() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(AppConfig::applicationId());
    QCoreApplication::setApplicationVersion(AppConfig::version());
}

QString serviceBaseUrl() {
    const QString fromEnv = qEnvironmentVariable("BRIMVALE_SERVICE_URL");
    return fromEnv.isEmpty() ? QStringLiteral(BRIMVALE_DEFAULT_SERVICE_URL) : fromEnv;
}

QString updatePublicKey() {
    const QString fromEnv = qEnvironmentVariable("BRIMVALE_UPDATE_PUBKEY").trimmed();
    return fromEnv.isEmpty() ? QStringLiteral(BRIMVALE_UPDATE_PUBKEY) : fromEnv;
}

QString dataDirectory() {
    const QString fromEnv = qEnvironmentVariable("BRIMVALE_DATA_DIR");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace brimvale::host

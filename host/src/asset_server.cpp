// SPDX-License-Identifier: MIT
#include "asset_server.h"

#include <QHash>
#include <QRegularExpression>

namespace brimvale::host {

QByteArray AssetServer::contentTypeFor(const QString& key) {
    static const QHash<QString, QByteArray> types{
        {"html", "text/html; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},           {"svg", "image/svg+xml"},
        {"png", "image/png"},                   {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},                 {"gif", "image/gif"},
        {"webp", "image/webp"},                 {"ico", "image/x-icon"},
        {"woff", "font/woff"},                  {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},                    {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},   {"map", "application/json"},
    };
    const qsizetype slash = key.lastIndexOf('/');
    const qsizetype dot = key.lastIndexOf('.');
    if (dot <= slash) return "application/octet-stream";
    return types.value(key.mid(dot + 1).toLower(), "application/octet-stream");
}

std::optional<ServedAsset> AssetServer::serve(const QString& requested) const {
    QString path = requested;
    const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0) path.truncate(cut);
    if (!path.startsWith('/')) path.prepend('/');
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);

    QStringList candidates;
    if (path == QStringLiteral("/")) {
        candidates << QStringLiteral("/index.html");
    } else {
        candidates << path << path + QStringLiteral(".html") << path + QStringLiteral("/index.html");
    }
    candidates << QStringLiteral("/index.html");
    for (const QString& key : candidates) {
        const auto bytes = m_lookup(key.toStdString());
        if (!bytes) continue;
        ServedAsset out{QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), contentTypeFor(key)};
        if (out.contentType.startsWith("text/html")) out.body = m_policy.injectInto(out.body);
        return out;
    }
    return std::nullopt;
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brimvale::host {

// The page's Content-Security-Policy. Qt 6.4 cannot set headers on
// custom-scheme replies, so the policy travels as a meta element.
struct SecurityPolicy {
    QString serviceOrigin;            // "https://api.brimvale.app"
    QStringList injectedScriptHashes; // "sha256-…" of the host's own injected scripts

    QString text() const;
    // The HTML with the policy's meta element first inside <head> (a <head> is
    // created when the document has none).
    QByteArray injectInto(const QByteArray& html) const;
};

// "sha256-" + base64 of the script's SHA-256, as script-src expects.
QString scriptHash(const QByteArray& source);

// scheme://host[:port] of a URL, or empty when it has none.
QString originOf(const QString& url);

} // namespace brimvale::host

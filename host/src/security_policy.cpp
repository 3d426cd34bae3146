// SPDX-License-Identifier: MIT
#include "security_policy.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>

namespace brimvale::host {

// Builds the page's Content-Security-Policy and writes it into the HTML. text() joins the fixed
// directives with the script hashes and the service origin held in the struct, and injectInto()
// escapes that text and inserts it as a meta element. scriptHash() and originOf() produce values
// in the form those two fields hold.
QString scriptHash(const QByteArray& source) {
    return QStringLiteral("sha256-") +
           QString::fromLatin1(QCryptographicHash::hash(source, QCryptographicHash::Sha256).toBase64());
}

QString originOf(const QString& url) {
    const QUrl u(url);
    if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return {};
    QString origin = u.scheme() + QStringLiteral("://") + u.host();
    if (u.port() != -1) origin += QStringLiteral(":") + QString::number(u.port());
    return origin;
}

QString SecurityPolicy::text() const {
    QStringList scripts{QStringLiteral("'self'"), QStringLiteral("'wasm-unsafe-eval'")};
    // A hash source must stand in single quotes inside the policy, and scriptHash() returns it
    // without them.
    for (const QString& hash : injectedScriptHashes) scripts << QStringLiteral("'%1'").arg(hash);
    QStringList connect{QStringLiteral("'self'"), QStringLiteral("ipc:"), QStringLiteral("http://ipc.localhost")};
    if (!serviceOrigin.isEmpty()) connect << serviceOrigin;
    connect << QStringLiteral("ws://localhost:1420") << QStringLiteral("ws://127.0.0.1:1420");
    const QStringList directives{
        QStringLiteral("default-src 'self'"),
        QStringLiteral("script-src ") + scripts.join(' '),
        QStringLiteral("style-src 'self' 'unsafe-inline'"),
        QStringLiteral("img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob:"),
        QStringLiteral("font-src 'self' data:"),
        QStringLiteral("connect-src ") + connect.join(' '),
        QStringLiteral("object-src 'none'"),
        QStringLiteral("base-uri 'none'"),
    };
    return directives.join(QStringLiteral("; "));
}

QByteArray SecurityPolicy::injectInto(const QByteArray& html) const {
    // The policy goes into a double-quoted attribute, so quotes and angle brackets in it must not
    // end the attribute or the tag.
    QString policy = text().toHtmlEscaped();
    const QByteArray meta =
        QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">").arg(policy).toUtf8();
    // Attributes must follow a whitespace character, so "<header>" is not taken for "<head>".
    static const QRegularExpression headOpen(QStringLiteral("<head(\\s[^>]*)?>"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(html);
    const auto match = headOpen.match(text);
    if (match.hasMatch()) {
        // The match position counts UTF-16 units but html is cut in bytes; encoding the prefix
        // again gives the byte length. An "é" before the tag is one unit and two bytes.
        const QByteArray before = text.left(match.capturedEnd()).toUtf8();
        return before + meta + html.mid(before.size());
    }
    static const QRegularExpression htmlOpen(QStringLiteral("<html(\\s[^>]*)?>"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto htmlMatch = htmlOpen.match(text);
    const qsizetype at = htmlMatch.hasMatch() ? text.left(htmlMatch.capturedEnd()).toUtf8().size() : 0;
    return html.left(at) + "<head>" + meta + "</head>" + html.mid(at);
}

} // namespace brimvale::host

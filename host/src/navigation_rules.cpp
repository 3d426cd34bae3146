// SPDX-License-Identifier: MIT
#include "navigation_rules.h"

#include <QUrl>

namespace brimvale::host {

// Decides from plain values which addresses a window may load, which may leave for the system's
// handler, and whether a new-window request follows a real click.
bool isLegalNavigationAllowed(const QString& windowUrl, const QString& target) {
    // The suffixes keep out longer addresses with the same start: for a window at "x/terms",
    // "x/terms#a" passes but "x/terms2" does not.
    return target == windowUrl || target == windowUrl + QStringLiteral("/") ||
           target.startsWith(windowUrl + QStringLiteral("#"));
}

bool isExternallyOpenable(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid()) return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QStringLiteral("http") || scheme == QStringLiteral("https") ||
           scheme == QStringLiteral("mailto") || scheme == QStringLiteral("tel");
}

NewWindowAction newWindowAction(const std::optional<LastInput>& input) {
    // A press exactly 2000 ms old still counts; 2001 ms or a negative age is refused.
    if (!input || input->msAgo < 0 || input->msAgo > kClickValidityMs) return NewWindowAction::Refuse;
    if (input->button != Qt::LeftButton) return NewWindowAction::Refuse;
    if (input->modifiers & (Qt::AltModifier | Qt::MetaModifier)) return NewWindowAction::Refuse;
    return NewWindowAction::OpenExternally;
}

ParsedUrl parseAbsoluteUrl(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid()) return {false, {}, u.errorString()};
    // A text such as "page.html" is valid to QUrl, so relative addresses need their own check.
    if (u.isRelative()) return {false, {}, QStringLiteral("relative URL without a base")};
    return {true, u.toString(QUrl::FullyEncoded), {}};
}

} // namespace brimvale::host

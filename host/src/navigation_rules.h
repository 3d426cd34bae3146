// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <Qt>

#include <optional>

namespace brimvale::host {

// A legal window may show only its own page: the address equals `url`, or
// `url` + "/", or starts with `url` + "#".
bool isLegalNavigationAllowed(const QString& windowUrl, const QString& target);

// Schemes the system's default handler may open for the page.
bool isExternallyOpenable(const QString& url);

// The user's last press of a mouse button or of Enter/Space before the page
// asked for a new window, and how long ago it was.
struct LastInput {
    Qt::MouseButton button = Qt::LeftButton; // Enter/Space count as the primary button
    Qt::KeyboardModifiers modifiers;
    qint64 msAgo = 0;
};

// What the main window does with the page's request for a new window. A
// primary-button click on a link meant for a new window, or a Ctrl- or
// Shift-click, goes to the system's default handler; Alt- and Meta-clicks are
// left alone, and anything else (middle clicks, windows a script opens with
// no click behind them) is refused.
enum class NewWindowAction { OpenExternally, Refuse };
inline constexpr qint64 kClickValidityMs = 2000;
NewWindowAction newWindowAction(const std::optional<LastInput>& input);

// Parses an absolute URL for a legal window; on failure the reason (for the
// "bad url: " message).
struct ParsedUrl {
    bool ok = false;
    QString normalized;
    QString error;
};
ParsedUrl parseAbsoluteUrl(const QString& url);

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace brimvale::host {

// A legal window may show only its own page: the address equals `url`, or
// `url` + "/", or starts with `url` + "#".
bool isLegalNavigationAllowed(const QString& windowUrl, const QString& target);

// Schemes the system's default handler may open for the page.
bool isExternallyOpenable(const QString& url);

// Parses an absolute URL for a legal window; on failure the reason (for the
// "bad url: " message).
struct ParsedUrl {
    bool ok = false;
    QString normalized;
    QString error;
};
ParsedUrl parseAbsoluteUrl(const QString& url);

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include "security_policy.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::host {

struct ServedAsset {
    QByteArray body;
    QByteArray contentType;
};

// Answers page requests from the embedded table: query and fragment dropped,
// "" → index.html, then path + ".html", then path + "/index.html", and
// finally the start page, so client-side routes always load the one page.
// HTML gets the security policy.
class AssetServer {
public:
    // Returns the decompressed file for an exact key, or nothing.
    using Lookup = std::function<std::optional<std::string>(std::string_view key)>;

    AssetServer(Lookup lookup, SecurityPolicy policy) : m_lookup(std::move(lookup)), m_policy(std::move(policy)) {}

    // `path` is the URL path as requested ("/entry/x?y#z" is fine).
    std::optional<ServedAsset> serve(const QString& path) const;

    static QByteArray contentTypeFor(const QString& key);

private:
    Lookup m_lookup;
    SecurityPolicy m_policy;
};

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

namespace brimvale::host {

// Folders the page's local-file URLs may read from (and everything below
// them). Paths are resolved (symbolic links, "..") before comparing, so
// nothing outside can be reached through a link or a relative step.
class FileScope {
public:
    void allow(const QString& root);
    void deny(const QString& root); // wins over allow (the web view's own data)
    bool contains(const QString& path) const;

private:
    static QString resolved(const QString& path);
    QStringList m_allowed;
    QStringList m_denied;
};

} // namespace brimvale::host

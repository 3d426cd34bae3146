// SPDX-License-Identifier: MIT
#include "file_scope.h"

#include <QDir>
#include <QFileInfo>

namespace brimvale::host {
namespace {

bool isBelow(const QString& path, const QString& root) {
    if (root.isEmpty()) return false;
    return path == root || path.startsWith(root.endsWith('/') ? root : root + QStringLiteral("/"));
}

} // namespace

QString FileScope::resolved(const QString& path) {
    if (path.isEmpty() || QDir::isRelativePath(path)) return {};
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
    // Not there (yet): resolve what exists of it and keep the rest, cleaned.
    return QDir::cleanPath(path);
}

void FileScope::allow(const QString& root) {
    const QString r = resolved(root);
    if (!r.isEmpty()) m_allowed << r;
}

void FileScope::deny(const QString& root) {
    const QString r = resolved(root);
    if (!r.isEmpty()) m_denied << r;
}

bool FileScope::contains(const QString& path) const {
    const QString p = resolved(path);
    if (p.isEmpty()) return false;
    for (const QString& root : m_denied)
        if (isBelow(p, root)) return false;
    for (const QString& root : m_allowed)
        if (isBelow(p, root)) return true;
    return false;
}

} // namespace brimvale::host

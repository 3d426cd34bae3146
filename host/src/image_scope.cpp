// SPDX-License-Identifier: MIT
#include "image_scope.h"

#include "commands/account_session.h"

#include <QDir>

namespace brimvale::host {

// Keeps the library part of the readable image folders in step with engine events and answers path
// checks against it. follow() turns each event into a call of setLibraryFolder(), which replaces
// m_library under m_mutex, and contains() tests a copy taken under the same mutex. m_fixed is read
// without the lock, so it must not change while checks run.
void ImageScope::setLibraryFolder(const std::optional<QString>& folder) {
    FileScope library;
    // A library at the root (set before such locations were refused) would
    // open the whole disk.
    if (folder && QDir::cleanPath(*folder) != QStringLiteral("/")) library.allow(*folder);
    // The new scope is built before locking, so readers wait for a move at most.
    std::lock_guard lock(m_mutex);
    m_library = std::move(library);
}

bool ImageScope::contains(const QString& path) const {
    FileScope library;
    {
        std::lock_guard lock(m_mutex);
        library = m_library;
    }
    return m_fixed.contains(path) || library.contains(path);
}

EventBus::Unsubscribe ImageScope::follow(EventBus& events) {
    auto stopPaths = events.subscribe(
        commands::kLibraryPathChangedEvent, [this](const std::string&, const json::Json& detail) {
            // A missing or non-string path leaves no library folder open.
            const auto it = detail.find("path");
            if (it != detail.end() && it->is_string())
                setLibraryFolder(QString::fromStdString(it->get<std::string>()));
            else
                setLibraryFolder(std::nullopt);
        });
    auto stopExpiry = events.subscribe(
        "session-expired", [this](const std::string&, const json::Json&) { setLibraryFolder(std::nullopt); });
    return [stopPaths, stopExpiry] {
        stopPaths();
        stopExpiry();
    };
}

} // namespace brimvale::host

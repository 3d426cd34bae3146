// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

class QWebEngineView;

namespace brimvale::host {

// Windows that show one page of the service (terms, privacy), one per label,
// locked to that page and without any bridge to the host.
class LegalWindows {
public:
    ~LegalWindows();
    // Empty on success, else the error text ("bad url: …").
    QString open(const QString& label, const QString& url, const QString& title);
    QWebEngineView* window(const QString& label) const;

private:
    QHash<QString, QPointer<QWebEngineView>> m_windows;
};

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>

class QWebEngineProfile;
class QWebEngineView;

namespace brimvale::host {

// Windows that show one page of the service (terms, privacy), one per label,
// locked to that page. They run in a web profile of their own, in memory
// only, without the bridge and without the local-file scheme: the service's
// page can neither call the host nor load or probe files on the disk.
class LegalWindows {
  public:
    LegalWindows();
    ~LegalWindows();
    // Empty on success, else the error text ("bad url: …").
    QString open(const QString& label, const QString& url, const QString& title);
    QWebEngineView* window(const QString& label) const;

  private:
    // Made when the first window opens: a profile costs the browser process
    // memory, and most runs never show a legal page.
    QWebEngineProfile* profile();

    std::unique_ptr<QWebEngineProfile> m_profile;
    QHash<QString, QPointer<QWebEngineView>> m_windows;
};

} // namespace brimvale::host

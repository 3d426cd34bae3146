// SPDX-License-Identifier: MIT
#include "legal_windows.h"

#include "navigation_rules.h"

#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

namespace brimvale::host {
namespace {

// Stays on its own page: every other navigation is refused and the page stays.
class LegalPage : public QWebEnginePage {
  public:
    // The stored address is the one each main-frame navigation is checked against, so callers pass
    // the normalized form, the same string they go on to load.
    LegalPage(QString url, QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile, parent), m_url(std::move(url)) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Subframes load freely; only the main frame is held to m_url. FullyEncoded gives the rule
        // a percent-encoded string instead of a form decoded for display.
        return !isMainFrame || isLegalNavigationAllowed(m_url, url.toString(QUrl::FullyEncoded));
    }
    // With no page to put it in, Qt WebEngine drops a request for a new window.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  private:
    QString m_url;
};

} // namespace

LegalWindows::LegalWindows() = default;

QWebEngineProfile* LegalWindows::profile() {
    if (!m_profile) {
        // The constructor without a storage name is what makes the profile off-the-record.
        m_profile = std::make_unique<QWebEngineProfile>();
        QObject::connect(m_profile.get(), &QWebEngineProfile::downloadRequested, m_profile.get(),
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });
    }
    return m_profile.get();
}

LegalWindows::~LegalWindows() {
    // Pages go before their profile.
    for (auto& w : m_windows) {
        // A window the user closed reads null here and the unique_ptr does nothing; an open one is
        // deleted together with its page. m_profile is a member, so it is still alive while this
        // body runs.
        std::unique_ptr<QWebEngineView> owned(w.data());
    }
    m_windows.clear();
}

QWebEngineView* LegalWindows::window(const QString& label) const {
    return m_windows.value(label);
}

QString LegalWindows::open(const QString& label, const QString& url, const QString& title) {
    // A closed window's entry stays in the hash but reads null, so its label opens anew and the
    // insert below replaces the entry. While the window lives, a repeated label only raises it;
    // the new url and title are ignored.
    if (QWebEngineView* existing = m_windows.value(label)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return {};
    }
    const ParsedUrl parsed = parseAbsoluteUrl(url);
    if (!parsed.ok) return QStringLiteral("bad url: ") + parsed.error;

    auto view = std::make_unique<QWebEngineView>();
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowTitle(title);
    view->setObjectName(label);
    // Calling profile() only here means a bad url never creates the profile.
    view->setPage(
        std::make_unique<LegalPage>(parsed.normalized, profile(), view.get()).release()); // the view's child
    view->resize(760, 840);
    view->load(QUrl(parsed.normalized));
    view->show();
    m_windows.insert(label, view.get());
    view.release(); // deletes itself when closed; the QPointer then reads null
    return {};
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#include "main_page.h"

#include "app_scheme_handler.h"
#include "message_boxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <iostream>
#include <memory>

namespace brimvale::host {
namespace {

void openExternally(const QUrl& url) {
    if (isExternallyOpenable(url.toString())) QDesktopServices::openUrl(url);
}

QWidget* viewOf(QWebEnginePage* page) {
    return QWebEngineView::forPage(page);
}

} // namespace

std::optional<LastInput> InputTracker::last() const {
    if (!m_last) return std::nullopt;
    LastInput out = *m_last;
    out.msAgo = m_since.elapsed();
    return out;
}

bool InputTracker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_last = LastInput{mouse->button(), mouse->modifiers(), 0};
        m_since.start();
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            m_last = LastInput{Qt::LeftButton, key->modifiers(), 0};
            m_since.start();
        }
    }
    return QObject::eventFilter(watched, event);
}

MainPage::MainPage(QWebEngineProfile* profile, const InputTracker& input, QObject* parent)
    : QWebEnginePage(profile, parent), m_input(input) {}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (!isMainFrame) return true;
    // The window never leaves the client, and a plain navigation away is not
    // a reason to open anything: the links of the rule arrive as new windows.
    return url.scheme() == QLatin1String(AppSchemeHandler::kScheme) &&
           url.host() == QLatin1String(AppSchemeHandler::kHost);
}

QWebEnginePage* MainPage::createWindow(WebWindowType) {
    if (newWindowAction(m_input.last()) == NewWindowAction::Refuse) return nullptr;
    // Owned by this page; it deletes itself once it has caught the address.
    return std::make_unique<ExternalLinkCatcher>(profile(), this).release();
}

void MainView::closeEvent(QCloseEvent* event) {
    if (m_closeApproved || !page()) {
        QWebEngineView::closeEvent(event);
        QCoreApplication::quit();
        return;
    }
    event->ignore();
    const unsigned attempt = ++m_closeAttempt;
    m_closePending = true;
    m_pageAnswered = false;
    connect(page(), &QWebEnginePage::windowCloseRequested, this, &MainView::pageAgreedToClose,
            Qt::UniqueConnection);
    // Chromium answers a close request with windowCloseRequested, or with
    // nothing when the user chose to stay. To tell "stayed" from "hung", a
    // trivial script runs alongside: a live page answers it (at the latest
    // once its leave-page question is closed), and the question itself is a
    // modal box. Only a page that shows neither within the wait is closed
    // anyway, so a user who chose to stay never loses the window.
    page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                          [this, attempt](const QVariant&) {
                              if (attempt == m_closeAttempt) m_pageAnswered = true;
                          });
    page()->triggerAction(QWebEnginePage::RequestClose);
    QTimer::singleShot(3000, this, [this, attempt] {
        if (attempt != m_closeAttempt || !m_closePending) return;
        if (m_pageAnswered || QApplication::activeModalWidget()) return;
        pageAgreedToClose();
    });
}

void MainView::pageAgreedToClose() {
    // window.close() from a script alone does not end the program.
    if (!m_closePending) return;
    m_closePending = false;
    m_closeApproved = true;
    close();
}

bool ExternalLinkCatcher::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (isMainFrame) {
        openExternally(url);
        deleteLater();
    }
    return false;
}

void MainPage::javaScriptAlert(const QUrl&, const QString& message) {
    showMessage(viewOf(this), message);
}

bool MainPage::javaScriptConfirm(const QUrl&, const QString& message) {
    return askOkCancel(viewOf(this), message);
}

void MainPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                        const QString& source) {
    // The client's own tagged log lines ("[sync] …") end up beside the engine's.
    std::cerr << message.toStdString() << " (" << source.toStdString() << ":" << line << ")" << std::endl;
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#include "main_page.h"

#include "app_scheme_handler.h"
#include "message_boxes.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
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
    QWebEngineView::closeEvent(event);
    QCoreApplication::quit();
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

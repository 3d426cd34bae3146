// SPDX-License-Identifier: MIT
#include "main_page.h"

#include "app_config.h"
#include "app_scheme_handler.h"
#include "navigation_rules.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QWebEngineView>

#include <iostream>
#include <memory>

namespace brimvale::host {
namespace {

void openExternally(const QUrl& url) {
    if (isExternallyOpenable(url.toString())) QDesktopServices::openUrl(url);
}

QWidget* viewOf(QWebEnginePage* page) { return QWebEngineView::forPage(page); }

} // namespace

MainPage::MainPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (!isMainFrame) return true;
    if (url.scheme() == QLatin1String(AppSchemeHandler::kScheme) && url.host() == QLatin1String(AppSchemeHandler::kHost))
        return true;
    // The window never leaves the client; a followed link opens outside instead.
    if (type == NavigationTypeLinkClicked) openExternally(url);
    return false;
}

QWebEnginePage* MainPage::createWindow(WebWindowType) {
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
    auto box = std::make_unique<QMessageBox>(QMessageBox::Information, AppConfig::productName(), message,
                                             QMessageBox::Ok, viewOf(this));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box.release()->open(); // returns at once
}

bool MainPage::javaScriptConfirm(const QUrl&, const QString& message) {
    return QMessageBox::question(viewOf(this), AppConfig::productName(), message) == QMessageBox::Yes;
}

void MainPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                        const QString& source) {
    // The client's own tagged log lines ("[sync] …") end up beside the engine's.
    std::cerr << message.toStdString() << " (" << source.toStdString() << ":" << line << ")" << std::endl;
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>

namespace brimvale::host {

// The main window's page: stays on the embedded client, hands links meant
// for a new window (target, Ctrl- or Shift-click) to the system's default
// handler, and draws alert/confirm as native boxes.
class MainPage : public QWebEnginePage {
    Q_OBJECT
public:
    MainPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
};

// The main window: closing it ends the program, legal windows included.
class MainView : public QWebEngineView {
    Q_OBJECT
protected:
    void closeEvent(QCloseEvent* event) override;
};

// A page that is never shown: it takes the first address a new-window request
// navigates to, gives it to the system's handler, and goes away.
class ExternalLinkCatcher : public QWebEnginePage {
    Q_OBJECT
public:
    ExternalLinkCatcher(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include "navigation_rules.h"

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>

namespace brimvale::host {

// Remembers the user's last mouse press (or Enter/Space) anywhere in the
// program: a request for a new window carries no trace of the click behind
// it, and the link rule depends on the button and the modifiers.
class InputTracker : public QObject {
    Q_OBJECT
  public:
    explicit InputTracker(QObject* parent = nullptr) : QObject(parent) {}
    std::optional<LastInput> last() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::optional<LastInput> m_last;
    QElapsedTimer m_since;
};

// The main window's page: stays on the embedded client, hands the links of
// the rule (a new-window target, Ctrl- or Shift-click) to the system's
// default handler and refuses every other way out; draws alert/confirm as
// native boxes.
class MainPage : public QWebEnginePage {
    Q_OBJECT
  public:
    MainPage(QWebEngineProfile* profile, const InputTracker& input, QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

  private:
    const InputTracker& m_input;
};

// The main window: closing it ends the program, legal windows included.
// A close goes through the page first, so an editor with unsaved changes
// gets Chromium's leave-page question.
class MainView : public QWebEngineView {
    Q_OBJECT
  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void pageAgreedToClose();

    bool m_closeApproved = false;
    bool m_closePending = false;
    bool m_pageAnswered = false;
    unsigned m_closeAttempt = 0;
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

// SPDX-License-Identifier: MIT
#pragma once

#include "answer_store.h"
#include "asset_server.h"

#include <QWebEngineUrlSchemeHandler>

namespace brimvale::host {

// "brimvale://app/…": the page, from the embedded table, and the long
// answers of its commands, from the store.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    static constexpr const char* kScheme = "brimvale";
    static constexpr const char* kHost = "app";

    AppSchemeHandler(AssetServer server, AnswerStore& answers, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_server(std::move(server)), m_answers(answers) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    AssetServer m_server;
    AnswerStore& m_answers;
};

// "asset://localhost/<percent-encoded absolute path>": images of the library,
// only from inside the allowed folders.
class LocalFileSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    static constexpr const char* kScheme = "asset";

    using ScopeCheck = std::function<bool(const QString& path)>;
    LocalFileSchemeHandler(ScopeCheck inScope, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_inScope(std::move(inScope)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    ScopeCheck m_inScope;
};

// Registers both schemes; must run before the QApplication exists.
void registerUrlSchemes();

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#pragma once

#include "answer_store.h"
#include "asset_server.h"
#include "first_reads.h"

#include <QWebEngineUrlSchemeHandler>

namespace brimvale::host {

// "brimvale://app/…": the page, from the embedded table, the long answers
// of its commands, from the store, and the reads it fetches early.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    static constexpr const char* kScheme = "brimvale";
    static constexpr const char* kHost = "app";

    AppSchemeHandler(AssetServer server, AnswerStore& answers, FirstReads& firstReads, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_server(std::move(server)), m_answers(answers),
          m_firstReads(firstReads) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    void serveEarlyRead(QWebEngineUrlRequestJob* job, const QString& name);

    AssetServer m_server;
    AnswerStore& m_answers;
    FirstReads& m_firstReads;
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

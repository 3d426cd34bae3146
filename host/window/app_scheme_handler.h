// SPDX-License-Identifier: MIT
#pragma once

#include "asset_server.h"

#include <QWebEngineUrlSchemeHandler>

namespace brimvale::host {

// "brimvale://app/…": the page, from the embedded table.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char* kScheme = "brimvale";
    static constexpr const char* kHost = "app";

    AppSchemeHandler(AssetServer server, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_server(std::move(server)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    AssetServer m_server;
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

// SPDX-License-Identifier: MIT
#include "app_scheme_handler.h"

#include "secret_wipe.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <memory>

namespace brimvale::host {
namespace {

// An answer may carry what the page typed: its bytes are zeroed once read.
class WipedBuffer : public QBuffer {
  public:
    ~WipedBuffer() override { wipeText(buffer()); }
};

// The job owns the device from here on (Qt parent), so it lives as long as
// the reply is read.
void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, QByteArray body,
               std::unique_ptr<QBuffer> buffer = std::make_unique<QBuffer>()) {
    buffer->setData(std::move(body));
    buffer->setParent(job);
    job->reply(contentType, buffer.release());
}

} // namespace

void registerUrlSchemes() {
    QWebEngineUrlScheme app(AppSchemeHandler::kScheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme files(LocalFileSchemeHandler::kScheme);
    files.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    files.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(files);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    if (AnswerStore::isAnswerPath(path)) {
        if (auto answer = m_answers.take(path))
            replyWith(job, QByteArrayLiteral("application/json"), std::move(*answer),
                      std::make_unique<WipedBuffer>());
        else
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const auto asset = m_server.serve(path);
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    replyWith(job, asset->contentType, asset->body);
}

void LocalFileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    if (job->requestMethod() != "GET" || !m_inScope(path)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    replyWith(job, AssetServer::contentTypeFor(path), file.readAll());
}

} // namespace brimvale::host

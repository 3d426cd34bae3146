// SPDX-License-Identifier: MIT
#include "app_scheme_handler.h"

#include "support/secret_bytes.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <memory>

namespace brimvale::host {
namespace {

// An answer, read in place (it can be tens of MB) and zeroed once read: it
// may carry what the page typed.
class AnswerBuffer : public QBuffer {
  public:
    explicit AnswerBuffer(std::string text) : m_text(std::move(text)) {
        // The view must point into m_text, not into the parameter: a short string keeps its bytes
        // inside the object itself, so a move changes their address. From here on m_text must not
        // be altered while the buffer is read.
        m_view = QByteArray::fromRawData(m_text.data(), static_cast<qsizetype>(m_text.size()));
        setBuffer(&m_view);
    }
    ~AnswerBuffer() override {
        // Closed before the zeroing, so the device is no longer open over bytes that are being
        // overwritten.
        close();
        wipe(m_text);
    }

  private:
    std::string m_text;
    QByteArray m_view; // the text's bytes, not a copy
};

// The job owns the device from here on (Qt parent), so it lives as long as
// the reply is read.
void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, std::unique_ptr<QBuffer> buffer) {
    buffer->setParent(job);
    job->reply(contentType, buffer.release());
}

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& contentType, QByteArray body) {
    auto buffer = std::make_unique<QBuffer>();
    // The buffer keeps this array itself, so unlike AnswerBuffer it needs no separate owner for
    // the bytes.
    buffer->setData(std::move(body));
    replyWith(job, contentType, std::move(buffer));
}

} // namespace

void registerUrlSchemes() {
    QWebEngineUrlScheme app(AppSchemeHandler::kScheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Flags and syntax have to be set before registerScheme(), which takes the scheme as it is at
    // that moment.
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
    // Paths under the answers prefix end in this branch, found or not, and are never looked up
    // among the page's assets.
    if (AnswerStore::isAnswerPath(path)) {
        // Taking removes the answer from the store, so a repeated request for the same URL, or one
        // made after expiry, gets UrlNotFound.
        if (auto answer = m_answers.take(path))
            replyWith(job, QByteArrayLiteral("application/json"),
                      std::make_unique<AnswerBuffer>(std::move(*answer)));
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
    // The scope check and the file access below use this same decoded string, so "%2e%2e" reaches
    // the check as "..", just as the file system would see it.
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    // Scope comes before any look at the disk: a path outside it is denied whether or not a file
    // exists there.
    if (job->requestMethod() != "GET" || !m_inScope(path)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile file(path);
    // A directory can exist and be in scope, but it is answered as not found.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    replyWith(job, AssetServer::contentTypeFor(path), file.readAll());
}

} // namespace brimvale::host

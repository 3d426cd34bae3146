// SPDX-License-Identifier: MIT
#include "keychain_secret_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <sodium.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace brimvale::host {
namespace {

using Stage = core::SecretBackendFailure::Stage;

struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// QtKeychain's jobs need the main thread's event loop (its backends answer
// there), so jobs always start on the main thread: directly when we are on it,
// otherwise posted to it while the calling worker waits.
template <class JobType>
Outcome runOnMainThread(const std::function<void(JobType&)>& setup) {
    auto start = [&setup](std::function<void(Outcome)> done) {
        auto job = std::make_unique<JobType>(QString::fromLatin1(KeychainSecretStore::kServiceName));
        setup(*job);
        JobType* raw = job.get();
        QObject::connect(raw, &QKeychain::Job::finished, raw, [raw, done = std::move(done)] {
            Outcome out{raw->error(), raw->errorString(), {}};
            if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>) out.text = raw->textData();
            done(std::move(out));
        });
        raw->setAutoDelete(true); // QtKeychain deletes the job once it has finished
        job.release()->start();
    };

    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        Outcome result;
        bool finished = false;
        QEventLoop loop;
        start([&](Outcome out) {
            result = std::move(out);
            finished = true;
            loop.quit();
        });
        if (!finished) loop.exec();
        return result;
    }
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    QMetaObject::invokeMethod(
        app, [&] { start([&promise](Outcome out) { promise.set_value(std::move(out)); }); },
        Qt::QueuedConnection);
    return future.get();
}

// No backend at all means the entry could not even be created.
core::SecretBackendFailure failureOf(const Outcome& out) {
    const bool noBackend = out.error == QKeychain::NoBackendAvailable || out.error == QKeychain::NotImplemented;
    return {noBackend ? Stage::EntryInit : Stage::Operation, out.errorString.toStdString()};
}

void wipe(QString& text) {
    if (!text.isEmpty()) sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

} // namespace

void KeychainSecretStore::writeEntry(const std::string& key, const std::string& value) {
    // Qt's and the backend's own copies are beyond reach; ours is wiped.
    QString secret = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    const Outcome out = runOnMainThread<QKeychain::WritePasswordJob>([&](QKeychain::WritePasswordJob& job) {
        job.setKey(QString::fromStdString(key));
        job.setTextData(secret);
    });
    wipe(secret);
    if (out.error != QKeychain::NoError) throw failureOf(out);
}

std::optional<std::string> KeychainSecretStore::readEntry(const std::string& key) {
    Outcome out = runOnMainThread<QKeychain::ReadPasswordJob>(
        [&](QKeychain::ReadPasswordJob& job) { job.setKey(QString::fromStdString(key)); });
    if (out.error == QKeychain::EntryNotFound) return std::nullopt;
    if (out.error != QKeychain::NoError) throw failureOf(out);
    std::string text = out.text.toStdString();
    wipe(out.text);
    return text;
}

void KeychainSecretStore::removeEntry(const std::string& key) {
    const Outcome out = runOnMainThread<QKeychain::DeletePasswordJob>(
        [&](QKeychain::DeletePasswordJob& job) { job.setKey(QString::fromStdString(key)); });
    if (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound) return;
    throw failureOf(out);
}

} // namespace brimvale::host

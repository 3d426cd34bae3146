// SPDX-License-Identifier: MIT
#include "keychain_secret_store.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include <sodium.h>

#include <optional>

namespace brimvale::host {
namespace {

using Stage = core::SecretBackendFailure::Stage;

void runToCompletion(QKeychain::Job& job) {
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// No backend at all means the entry could not even be created.
core::SecretBackendFailure failureOf(const QKeychain::Job& job) {
    const bool noBackend = job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::NotImplemented;
    return {noBackend ? Stage::EntryInit : Stage::Operation, job.errorString().toStdString()};
}

void wipe(QString& text) {
    // Called once the job is gone: our copy is then the only one, so data()
    // does not detach and the zeros land in the buffer the job used.
    if (!text.isEmpty()) sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

} // namespace

void KeychainSecretStore::writeEntry(const std::string& key, const std::string& value) {
    QString secret = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    std::optional<core::SecretBackendFailure> failure;
    {
        QKeychain::WritePasswordJob job(QString::fromLatin1(kServiceName));
        job.setKey(QString::fromStdString(key));
        job.setTextData(secret);
        runToCompletion(job);
        if (job.error() != QKeychain::NoError) failure = failureOf(job);
    }
    wipe(secret);
    if (failure) throw *failure;
}

std::optional<std::string> KeychainSecretStore::readEntry(const std::string& key) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kServiceName));
    job.setKey(QString::fromStdString(key));
    runToCompletion(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    if (job.error() != QKeychain::NoError) throw failureOf(job);
    return job.textData().toStdString();
}

void KeychainSecretStore::removeEntry(const std::string& key) {
    QKeychain::DeletePasswordJob job(QString::fromLatin1(kServiceName));
    job.setKey(QString::fromStdString(key));
    runToCompletion(job);
    if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) return;
    throw failureOf(job);
}

} // namespace brimvale::host

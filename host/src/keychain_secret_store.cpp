// SPDX-License-Identifier: MIT
#include "keychain_secret_store.h"

#include "main_thread_call.h"
#include "secret_wipe.h"

#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>
#include <optional>

namespace brimvale::host {
namespace {

using Stage = core::SecretBackendFailure::Stage;

// Runs each credential operation as one QtKeychain job and turns its outcome into a return value
// or a thrown SecretBackendFailure. The three entry methods hand a setup callback to runJob(),
// which creates the job, starts it on the main thread and blocks until the finished signal has
// filled an Outcome. A missing entry is an ordinary answer for a read or a removal; other errors
// are thrown through failureOf().
struct Outcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

template <class JobType> Outcome runJob(const std::function<void(JobType&)>& setup) {
    // Capturing setup by reference works because awaitOnMainThread() returns only after done has
    // been called, so the caller's callback outlives its use.
    return awaitOnMainThread<Outcome>([&setup](std::function<void(Outcome)> done) {
        auto job = std::make_unique<JobType>(QString::fromLatin1(KeychainSecretStore::kServiceName));
        setup(*job);
        JobType* raw = job.get();
        QObject::connect(raw, &QKeychain::Job::finished, raw, [raw, done = std::move(done)] {
            // The results are copied out here because the job deletes itself after this signal.
            Outcome out{raw->error(), raw->errorString(), {}};
            if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>) out.text = raw->textData();
            done(std::move(out));
        });
        raw->setAutoDelete(true); // QtKeychain deletes the job once it has finished
        // Ownership passes from the unique_ptr to the job's own auto-delete; keeping both would
        // delete it twice.
        job.release()->start();
    });
}

// No backend at all means the entry could not even be created.
core::SecretBackendFailure failureOf(const Outcome& out) {
    const bool noBackend =
        out.error == QKeychain::NoBackendAvailable || out.error == QKeychain::NotImplemented;
    return {noBackend ? Stage::EntryInit : Stage::Operation, out.errorString.toStdString()};
}

} // namespace

void KeychainSecretStore::writeEntry(const std::string& key, const std::string& value) {
    // Qt's and the backend's own copies are beyond reach; ours is wiped.
    QString secret = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    const Outcome out = runJob<QKeychain::WritePasswordJob>([&](QKeychain::WritePasswordJob& job) {
        job.setKey(QString::fromStdString(key));
        job.setTextData(secret);
    });
    wipeText(secret);
    if (out.error != QKeychain::NoError) throw failureOf(out);
}

std::optional<std::string> KeychainSecretStore::readEntry(const std::string& key) {
    Outcome out = runJob<QKeychain::ReadPasswordJob>(
        [&](QKeychain::ReadPasswordJob& job) { job.setKey(QString::fromStdString(key)); });
    // Tested before the general error check, which would otherwise throw for a key that was never
    // stored.
    if (out.error == QKeychain::EntryNotFound) return std::nullopt;
    if (out.error != QKeychain::NoError) throw failureOf(out);
    std::string text = out.text.toStdString();
    wipeText(out.text);
    return text;
}

void KeychainSecretStore::removeEntry(const std::string& key) {
    const Outcome out = runJob<QKeychain::DeletePasswordJob>(
        [&](QKeychain::DeletePasswordJob& job) { job.setKey(QString::fromStdString(key)); });
    if (out.error == QKeychain::NoError || out.error == QKeychain::EntryNotFound) return;
    throw failureOf(out);
}

} // namespace brimvale::host

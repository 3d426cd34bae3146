// SPDX-License-Identifier: MIT
// Runs against the session's real Secret Service (scripts/test starts a
// private D-Bus session with gnome-keyring for it).
#include "keychain_secret_store.h"

#include "support/ids.h"

#include <QtTest>

#include <atomic>
#include <thread>

using brimvale::core::SecretStoreError;
using brimvale::host::KeychainSecretStore;

// Takes KeychainSecretStore through storing, overwriting, loading, deleting, a refused key and use
// from a second thread. Entry names come from key(), which joins a base and the object's random
// suffix, so a run does not meet entries left by another. The cases share that suffix and three of
// them use the same "byok-key" entry, so each deletes what it stored before the next one starts.
class KeychainSecretStoreTest : public QObject {
    Q_OBJECT

private:
    std::string key(const char* base) { return std::string(base) + ":" + m_suffix; }
    std::string m_suffix = brimvale::newId();
    KeychainSecretStore m_store;

private slots:
    void storesLoadsReplacesAndDeletes() {
        const std::string k = key("byok-key");
        QVERIFY(!m_store.loadSecret(k).has_value());
        m_store.storeSecret(k, std::string("sk-first"));
        m_store.storeSecret(k, std::string("sk-second 中文"));
        QCOMPARE(m_store.loadSecret(k).value_or("<none>"), std::string("sk-second 中文"));
        m_store.deleteSecret(k);
        m_store.deleteSecret(k); // a missing entry deletes fine
        QVERIFY(!m_store.loadSecret(k).has_value());
    }

    void keysAreSeparateEntries() {
        const std::string a = key("backup-mk"), b = key("byok-key");
        m_store.storeSecret(a, std::string("AAEC"));
        m_store.storeSecret(b, std::string("sk"));
        QCOMPARE(*m_store.loadSecret(a), std::string("AAEC"));
        QCOMPARE(*m_store.loadSecret(b), std::string("sk"));
        m_store.deleteSecret(a);
        m_store.deleteSecret(b);
    }

    void refusesKeysOutsideTheAllowlist() {
        try {
            // An allowed base with nothing after the colon: the case above stores under the same
            // base with a suffix, so it is the empty remainder that gets refused.
            m_store.storeSecret("backup-mk:", std::string("x"));
            QFAIL("expected a refusal");
        } catch (const SecretStoreError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("keychain key not allowed: backup-mk:"));
        }
    }

    void worksFromAWorkerThread() {
        const std::string k = key("byok-key");
        std::optional<std::string> seen;
        // An exception that leaves a thread's function ends the process, so the worker keeps the
        // message here and the main thread compares it after the join.
        std::string error;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                KeychainSecretStore store;
                store.storeSecret(k, std::string("from-worker"));
                seen = store.loadSecret(k);
                store.deleteSecret(k);
            } catch (const std::exception& e) {
                error = e.what();
            }
            // Set after a caught exception too, so a failed worker ends the wait at once instead
            // of using up the 30 seconds.
            done = true;
        });
        // As in the desktop program, the main thread keeps its event loop
        // running while workers use the credential store.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        worker.join();
        QCOMPARE(error, std::string());
        QCOMPARE(seen.value_or("<none>"), std::string("from-worker"));
    }
};

QTEST_GUILESS_MAIN(KeychainSecretStoreTest)
#include "keychain_secret_store_test.moc"

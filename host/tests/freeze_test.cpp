// SPDX-License-Identifier: MIT
// A worker that stores or loads the API key waits for the main thread (the
// credential store answers there) while the main thread serves an image of
// the library. Neither may wait for the other.
#include "image_scope.h"
#include "main_thread_call.h"

#include "commands/engine.h"
#include "core/secret_store.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace brimvale;
using json::Json;

namespace {

// Like the desktop credential store: every operation runs on the main thread.
class MainThreadSecretStore : public core::SecretStore {
  public:
    std::atomic<int> hopsAsked{0};
    std::atomic<int> hopsServed{0};

  protected:
    void writeEntry(const std::string& key, const std::string& value) override {
        hop([&] { m_entries[key] = value; });
    }
    std::optional<std::string> readEntry(const std::string& key) override {
        std::optional<std::string> out;
        hop([&] {
            const auto it = m_entries.find(key);
            if (it != m_entries.end()) out = it->second;
        });
        return out;
    }
    void removeEntry(const std::string& key) override {
        hop([&] { m_entries.erase(key); });
    }

  private:
    void hop(const std::function<void()>& work) {
        ++hopsAsked;
        host::awaitOnMainThread<bool>([&](std::function<void(bool)> done) {
            work();
            ++hopsServed;
            done(true);
        });
    }
    std::map<std::string, std::string> m_entries; // touched on the main thread only
};

// A deadlocked main thread cannot fail a test by itself.
class Watchdog {
  public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
              std::unique_lock lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; })) {
                  std::fprintf(stderr, "FAIL: the main thread and a worker wait for each other\n");
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

bool waitFor(const std::atomic<int>& counter, int value) {
    for (int i = 0; i < 1000 && counter.load() < value; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter.load() >= value;
}

} // namespace

class FreezeTest : public QObject {
    Q_OBJECT

  private slots:
    void keyMovesAndImageRequestsRunTogether() {
        QTemporaryDir tmp;
        const std::string data = tmp.filePath("data").toStdString();
        const QString library = tmp.filePath("picked/library");
        QVERIFY(QDir().mkpath(library));

        MainThreadSecretStore secrets;
        Engine engine(EngineConfig{data, "http://127.0.0.1:9"}, secrets);
        host::ImageScope scope;
        scope.allow(QString::fromStdString(data));
        const auto stop = scope.follow(engine.events());

        engine.account().set("u-1");
        engine.allowPickedFolder(library.toStdString());
        engine.commands().dispatch("setLibraryPath", Json{{"path", library.toStdString()}});
        const QString image = library + "/media/a.png";
        QVERIFY(scope.contains(image));
        QVERIFY(!scope.contains(tmp.filePath("elsewhere/a.png")));
        // An earlier version left the key in plain text.
        engine.kv().set(
            "brimvale.settings.u-1",
            Json{{"libraryPath", library.toStdString()}, {"llm", {{"apiKey", "sk-stray"}}}}.dump());

        Watchdog watchdog(20);
        std::atomic<bool> done{false};
        std::optional<std::string> loaded;
        std::thread worker([&] {
            engine.settings().moveApiKeyToCredentialStore(); // store: one hop
            engine.settings().resetSession();
            loaded = engine.settings().getApiKey(); // load: one more hop
            done = true;
        });

        for (int hop = 1; hop <= 2; ++hop) {
            // The worker now waits for the main thread; the main thread serves
            // an image and reads the settings before it gets to the worker.
            QVERIFY(waitFor(secrets.hopsAsked, hop));
            QVERIFY(scope.contains(image));
            QCOMPARE(engine.commands().dispatch("getLibraryPath", Json::object()),
                     Json(library.toStdString()));
            QTRY_VERIFY_WITH_TIMEOUT(secrets.hopsServed.load() >= hop, 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        worker.join();

        QCOMPARE(loaded.value_or(""), std::string("sk-stray"));
        QCOMPARE(Json::parse(*engine.kv().get("brimvale.settings.u-1"))["llm"]["apiKey"], Json(nullptr));
        stop();
    }

    void theLibraryFolderFollowsTheEngine() {
        QTemporaryDir tmp;
        MainThreadSecretStore secrets;
        Engine engine(EngineConfig{tmp.filePath("data").toStdString(), "http://127.0.0.1:9"}, secrets);
        host::ImageScope scope;
        const auto stop = scope.follow(engine.events());
        const QString library = tmp.filePath("lib");
        QVERIFY(QDir().mkpath(library));
        engine.account().set("u-1");
        engine.allowPickedFolder(library.toStdString());
        engine.commands().dispatch("setLibraryPath", Json{{"path", library.toStdString()}});
        QVERIFY(scope.contains(library + "/media/x.png"));

        engine.events().emit("session-expired", Json{{"reason", "refresh_failed"}});
        QVERIFY(!scope.contains(library + "/media/x.png"));

        scope.setLibraryFolder(QStringLiteral("/"));
        QVERIFY(!scope.contains(QStringLiteral("/etc/passwd")));
        stop();
    }
};

QTEST_GUILESS_MAIN(FreezeTest)
#include "freeze_test.moc"

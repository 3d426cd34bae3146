// SPDX-License-Identifier: MIT
#pragma once

#include "first_reads.h"
#include "support/event_bus.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <string>

namespace brimvale {
class Engine;
}

namespace brimvale::host {

class AnswerStore;
class NativeOperations;

// The one object the page sees over QWebChannel. The page calls
// invoke(callId, name, argsJson) and never blocks; the answer comes back as
// reply(callId, ok, json) — the result, or {name, message, status?, detail?} —
// or, for a long result, as replyAt(callId, url): the page fetches the result
// from there (see AnswerStore).
// Engine commands run on a worker pool, never on this (the UI) thread; the
// host's own operations (dialogs, windows, URLs) run here, asynchronously.
class Bridge : public QObject {
    Q_OBJECT
  public:
    Bridge(Engine& engine, NativeOperations& native, AnswerStore& answers, QObject* parent = nullptr);
    ~Bridge() override;

    // Not for the page (no slot): runs, while the page still loads, the boot
    // and (signed in) the first view's reads, for the page's first calls of
    // them (see FirstReads).
    void readAhead();

  public slots:
    void invoke(const QString& callId, const QString& name, const QString& argsJson);

  signals:
    void reply(const QString& callId, bool ok, const QString& json);
    void replyAt(const QString& callId, const QString& url);
    void event(const QString& name, const QString& json);

  private:
    // Runs an engine command on the calling thread (a worker).
    FirstReads::Outcome run(const std::string& command, json::Json args, const std::string& callId);
    // Hands an outcome to the page from any thread: long results by URL.
    void finish(const QString& callId, FirstReads::Outcome outcome);
    void answer(const QString& callId, bool ok, const std::string& json);

    Engine& m_engine;
    NativeOperations& m_native;
    AnswerStore& m_answers;
    FirstReads m_firstReads;
    // Set once the boot run ahead has answered: from then on, a change the
    // engine reports makes what was read ahead stale.
    std::atomic<bool> m_bootDone{false};
    QThreadPool m_pool;
    EventBus::Unsubscribe m_unsubscribe;
};

} // namespace brimvale::host

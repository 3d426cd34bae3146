// SPDX-License-Identifier: MIT
#pragma once

#include "support/event_bus.h"

#include <QObject>
#include <QThreadPool>

namespace brimvale {
class Engine;
}

namespace brimvale::host {

class NativeOperations;

// The one object the page sees over QWebChannel. The page calls
// invoke(callId, name, argsJson) and never blocks; the answer comes back as
// reply(callId, ok, json) — the result, or {name, message, status?, detail?}.
// Engine commands run on a worker pool, never on this (the UI) thread; the
// host's own operations (dialogs, windows, URLs) run here, asynchronously.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(Engine& engine, NativeOperations& native, QObject* parent = nullptr);
    ~Bridge() override;

    // Not for the page (no slot): starts reading, while the page still loads,
    // what its first command needs and the engine keeps once read.
    void readAhead();

public slots:
    void invoke(const QString& callId, const QString& name, const QString& argsJson);

signals:
    void reply(const QString& callId, bool ok, const QString& json);
    void event(const QString& name, const QString& json);

private:
    void answer(const QString& callId, bool ok, const std::string& json);

    Engine& m_engine;
    NativeOperations& m_native;
    QThreadPool m_pool;
    EventBus::Unsubscribe m_unsubscribe;
};

} // namespace brimvale::host

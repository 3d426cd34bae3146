// SPDX-License-Identifier: MIT
#include "bridge.h"

#include "native_operations.h"

#include "commands/engine.h"
#include "support/errors.h"
#include "support/json_text.h"

#include <QCoreApplication>
#include <QPointer>

namespace brimvale::host {

using json::Json;

Bridge::Bridge(Engine& engine, NativeOperations& native, QObject* parent)
    : QObject(parent), m_engine(engine), m_native(native) {
    m_pool.setMaxThreadCount(4);
    QPointer<Bridge> self(this);
    m_unsubscribe = m_engine.events().subscribe("*", [self](const std::string& name, const Json& detail) {
        const QString n = QString::fromStdString(name);
        const QString text = QString::fromStdString(json::toCompactText(detail));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, n, text] {
                if (self) Q_EMIT self->event(n, text);
            },
            Qt::QueuedConnection);
    });
}

Bridge::~Bridge() {
    m_unsubscribe();
    // Workers may be waiting on this thread (credential-store jobs run here),
    // so keep its events flowing while they finish.
    while (!m_pool.waitForDone(20)) QCoreApplication::processEvents();
}

void Bridge::answer(const QString& callId, bool ok, const std::string& json) {
    Q_EMIT reply(callId, ok, QString::fromStdString(json));
}

void Bridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
    const std::string command = name.toStdString();
    auto parsed = json::parse(argsJson.toStdString());
    if (argsJson.trimmed().isEmpty()) parsed = Json::object();
    if (!parsed) {
        answer(callId, false,
               json::toCompactText(Json{{"name", "InvalidArgument"}, {"message", "arguments are not valid JSON"}}));
        return;
    }

    if (m_native.handles(command)) {
        QPointer<Bridge> self(this);
        m_native.run(command, *parsed, [self, callId](bool ok, const Json& result) {
            if (self) self->answer(callId, ok, json::toCompactText(result));
        });
        return;
    }

    QPointer<Bridge> self(this);
    m_pool.start([this, self, callId, command, args = std::move(*parsed)] {
        commands::CallContext call;
        call.callId = callId.toStdString();
        const Json outcome = m_engine.commands().invoke(command, args, call);
        const bool ok = outcome["ok"].get<bool>();
        const std::string text = json::toCompactText(ok ? outcome["result"] : outcome["error"]);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, callId, ok, text] {
                if (self) self->answer(callId, ok, text);
            },
            Qt::QueuedConnection);
    });
}

} // namespace brimvale::host

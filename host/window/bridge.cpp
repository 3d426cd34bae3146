// SPDX-License-Identifier: MIT
#include "bridge.h"

#include "native_operations.h"
#include "secret_wipe.h"

#include "commands/engine.h"
#include "support/errors.h"
#include "support/json_text.h"
#include "support/secret_bytes.h"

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
            QCoreApplication::instance(),
            [self, n, text] {
                if (self) Q_EMIT self->event(n, text);
            },
            Qt::QueuedConnection);
    });
}

Bridge::~Bridge() {
    m_unsubscribe();
    // Workers may be waiting on this thread (credential-store jobs run here),
    // so keep its events flowing while they finish.
    while (!m_pool.waitForDone(20))
        QCoreApplication::processEvents();
}

void Bridge::readAhead() {
    // The boot run first asks whether a session is stored: one credential
    // store round trip (D-Bus) that would otherwise sit before the first view.
    m_pool.start([this] {
        try {
            m_engine.tokens().hasAccessToken();
        } catch (const std::exception&) {
            // the boot run reads again and reports
        }
    });
}

void Bridge::answer(const QString& callId, bool ok, const std::string& json) {
    QString text = QString::fromStdString(json);
    Q_EMIT reply(callId, ok, text);
    wipeText(text);
}

// Secrets (keys, passwords) pass through here as text: every buffer this
// side owns is zeroed once the command is done with it — the text as the
// channel delivered it (when unshared), its UTF-8 copy, the parsed
// arguments, the result and its text. What Qt's channel, the page's script
// engine and the JSON parser's own scratch buffer kept is beyond reach.
void Bridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
    const std::string command = name.toStdString();
    const bool noArguments = argsJson.trimmed().isEmpty();
    QByteArray utf8 = argsJson.toUtf8();
    auto parsed = json::parse(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    wipeText(utf8);
    wipeText(const_cast<QString&>(argsJson)); // built for this call alone
    if (noArguments) parsed = Json::object();
    if (!parsed) {
        answer(callId, false,
               json::toCompactText(
                   Json{{"name", "InvalidArgument"}, {"message", "arguments are not valid JSON"}}));
        return;
    }

    if (m_native.handles(command)) {
        QPointer<Bridge> self(this);
        m_native.run(
            command, *parsed,
            [self, callId](bool ok, const Json& result) {
                if (self) self->answer(callId, ok, json::toCompactText(result));
            },
            callId.toStdString());
        wipeStrings(*parsed);
        return;
    }

    QPointer<Bridge> self(this);
    m_pool.start([this, self, callId, command, args = std::move(*parsed)]() mutable {
        commands::CallContext call;
        call.callId = callId.toStdString();
        Json outcome = m_engine.commands().invoke(command, args, call);
        wipeStrings(args);
        const bool ok = outcome["ok"].get<bool>();
        std::string text = json::toCompactText(ok ? outcome["result"] : outcome["error"]);
        wipeStrings(outcome);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, callId, ok, text = std::move(text)]() mutable {
                if (self) self->answer(callId, ok, text);
                wipe(text);
            },
            Qt::QueuedConnection);
    });
}

} // namespace brimvale::host

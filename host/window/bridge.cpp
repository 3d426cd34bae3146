// SPDX-License-Identifier: MIT
#include "bridge.h"

#include "answer_store.h"
#include "first_view.h"
#include "native_operations.h"
#include "secret_wipe.h"

#include "commands/account_session.h"
#include "commands/engine.h"
#include "library/library_commands.h"
#include "library/library_lock.h"
#include "library/listing_index.h"
#include "support/errors.h"
#include "support/json_text.h"
#include "support/secret_bytes.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <set>

namespace brimvale::host {

using json::Json;

namespace {

// The commands read ahead, with the arguments the page's first view calls
// them with, and what the page calls before its first view without changing
// anything those reads see. Any other command may, and makes what was read
// ahead stale. The tree is read as the sidebar first shows it (the page asks
// for the first screen, then for the whole tree once that is drawn): a
// fraction of the whole tree's megabytes for a large library.
struct FirstViewRead {
    std::string name;
    Json args;
};
const std::vector<FirstViewRead> kFirstViewReads = {{"groupTree", Json{{"firstScreen", kFirstScreenEntries}}},
                                                    {"listGroups", Json::object()},
                                                    {"loadManifest", Json::object()}};
const std::set<std::string, std::less<>> kLeavesReadsCurrent = {
    "boot",          "groupTree",      "listGroups",   "loadManifest", "listPages",
    "pageSummaries", "getLibraryPath", "clientConfig", "getSettings",  "updateInstallId"};

// What a read ahead is held under: the command, and its arguments unless
// there are none.
std::string readKey(const std::string& name, const Json& args) {
    return args.empty() ? name : name + " " + json::toCompactText(args);
}

bool isReadAhead(const std::string& name) {
    return std::any_of(kFirstViewReads.begin(), kFirstViewReads.end(),
                       [&](const FirstViewRead& read) { return read.name == name; });
}

// The events that tell of a change a read ahead may not have seen (progress
// and "sync-finished" do not: a sync that changes the library says so).
bool reportsChange(const std::string& event) {
    return event == "pages-changed" || event == commands::kLibraryPathChangedEvent ||
           event == "session-expired";
}

} // namespace

Bridge::Bridge(Engine& engine, NativeOperations& native, AnswerStore& answers, QObject* parent)
    : QObject(parent), m_engine(engine), m_native(native), m_answers(answers) {
    m_pool.setMaxThreadCount(4);
    QPointer<Bridge> self(this);
    m_unsubscribe =
        m_engine.events().subscribe("*", [this, self](const std::string& name, const Json& detail) {
            if (m_bootDone && reportsChange(name)) m_firstReads.invalidate();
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
    // The boot asks the credential store (D-Bus) and the service, and the
    // first view's reads load the library's listing: all of it would
    // otherwise wait for the page to start.
    // Meanwhile, when a session is stored, the listing of the library it used
    // last is loaded, while the boot mostly waits for answers: the reads
    // after it find it in memory (a guess that misses only costs the read).
    m_pool.start([this] {
        try {
            if (!m_engine.tokens().hasAccessToken()) return;
            auto location = commands::libraryLocationOf(m_engine);
            std::string path = location.getLibraryPath();
            if (path == library::kNoAccountLibraryPath) {
                const auto account = location.getUserIdHint();
                if (!account) return;
                path = location.accountLibraryPath(*account);
            }
            std::error_code error;
            if (!std::filesystem::is_directory(path + "/pages", error)) return;
            // Loads the index and its order; the answer itself is the page's
            // to ask for.
            auto lock = library::lockLibrary(path);
            library::listingIndex(path).forEachLiveSummary([](std::string_view) {});
        } catch (const std::exception&) {
            // only a head start
        }
    });
    m_firstReads.expect({"boot"});
    m_pool.start([this] {
        FirstReads::Outcome boot = run("boot", Json::object(), "ahead-boot");
        bool ready = false;
        if (boot.ok) {
            const auto answer = json::parse(boot.text);
            ready = answer && answer->is_object() && answer->value("stage", "") == "ready";
        }
        std::vector<std::string> keys;
        for (const auto& read : kFirstViewReads)
            keys.push_back(readKey(read.name, read.args));
        if (ready) m_firstReads.expect(keys);
        m_bootDone = true;
        m_firstReads.settle("boot", std::move(boot));
        if (!ready) return;
        for (size_t i = 0; i < kFirstViewReads.size(); ++i) {
            const FirstViewRead& read = kFirstViewReads[i];
            m_firstReads.settle(keys[i], run(read.name, read.args, "ahead-" + read.name));
        }
    });
}

FirstReads::Outcome Bridge::run(const std::string& command, Json args, const std::string& callId) {
    commands::CallContext call;
    call.callId = callId;
    Json outcome = m_engine.commands().invoke(command, args, call);
    wipeStrings(args);
    const bool ok = outcome["ok"].get<bool>();
    std::string text = json::toCompactText(ok ? outcome["result"] : outcome["error"]);
    wipeStrings(outcome);
    return {ok, std::move(text)};
}

void Bridge::finish(const QString& callId, FirstReads::Outcome outcome) {
    QPointer<Bridge> self(this);
    if (outcome.ok && outcome.text.size() > static_cast<size_t>(AnswerStore::kChannelLimit)) {
        QString url = m_answers.put(std::move(outcome.text));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, callId, url = std::move(url)] {
                if (self) Q_EMIT self->replyAt(callId, url);
            },
            Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, callId, outcome = std::move(outcome)]() mutable {
            if (self) self->answer(callId, outcome.ok, outcome.text);
            wipe(outcome.text);
        },
        Qt::QueuedConnection);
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

    if (!kLeavesReadsCurrent.count(command)) m_firstReads.invalidate();
    const auto start = [this, callId, command](Json args) {
        m_pool.start([this, callId, command, args = std::move(args)]() mutable {
            finish(callId, run(command, std::move(args), callId.toStdString()));
        });
    };
    // Only the reads' own arguments make a key: no other command's (a
    // password, say) is ever copied into one.
    if (parsed->is_object() && (parsed->empty() || isReadAhead(command))) {
        // Called here, or on the worker that settles the outcome (the pool
        // is waited for before the bridge goes).
        const bool taken = m_firstReads.take(
            readKey(command, *parsed),
            [this, start, callId, args = *parsed](std::optional<FirstReads::Outcome> outcome) {
                if (outcome)
                    finish(callId, std::move(*outcome));
                else
                    QMetaObject::invokeMethod(
                        this, [start, args] { start(args); }, Qt::QueuedConnection);
            });
        if (taken) return;
    }
    start(std::move(*parsed));
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
#include "update_operations.h"

#include "commands/command_table.h"
#include "support/errors.h"
#include "support/log.h"

#include <QCoreApplication>
#include <QProcess>

namespace brimvale::host {

using json::Json;

namespace {

// Answers the page's update commands: it looks for an offered version, downloads and installs it,
// and restarts the program. run checks arguments on the calling thread, then check and install
// queue their slow work on a pool of one thread, whose results go back through answerLater. A
// successful check stores its offer in m_offer, and install accepts only the version held there,
// so a check must come first. An install meant for quit leaves its version in m_placedForQuit,
// which onQuit activates before it carries out a requested restart.
Json errorJson(const std::string& name, const std::string& message) {
    return Json{{"name", name}, {"message", message}};
}

// The page can tell failures apart by name: an Error keeps its own, while other standard
// exceptions are all reported as "Error".
Json errorOf(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return errorJson(error->name(), e.what());
    return errorJson("Error", e.what());
}

} // namespace

UpdateOperations::UpdateOperations(update::UpdateSettings settings, EventBus& events)
    : m_settings(std::move(settings)), m_events(events) {
    m_pool.setMaxThreadCount(1); // one download at a time; the install lock guards other processes
}

// Queued tasks use this object, and members declared after m_pool, such as m_mutex, are destroyed
// before it. Waiting here, and not in the pool's own destructor, keeps them alive until the last
// task ends. The flag is set first so that a running download can stop early.
UpdateOperations::~UpdateOperations() {
    m_quitting = true;
    m_pool.waitForDone();
}

// Has to list the same names as run: a command added to one only is either not claimed here or
// answered with InvalidArgument there.
bool UpdateOperations::handles(const std::string& name) {
    return name == "checkUpdate" || name == "downloadAndInstallUpdate" || name == "restartApp";
}

// done may be called before this returns, as with refused arguments and restartApp, or later from
// the event loop once the worker has finished. Callers have to cope with both.
void UpdateOperations::run(const std::string& name, const Json& args, const std::string& callId, Done done) {
    if (name == "checkUpdate") return check(args, std::move(done));
    if (name == "downloadAndInstallUpdate") return install(args, callId, std::move(done));
    if (name == "restartApp") return restart(std::move(done));
    done(false, errorJson("InvalidArgument", "unknown command: " + name));
}

// Called on the worker. The queued call runs done in the thread of the application object, after
// control has returned to its event loop.
void UpdateOperations::answerLater(Done done, bool ok, Json result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), ok, result = std::move(result)] { done(ok, result); }, Qt::QueuedConnection);
}

void UpdateOperations::check(const Json& args, Done done) {
    http::Headers headers;
    const auto it = args.find("headers");
    // A null "headers" counts as absent; any other value that is not an object is refused before a
    // task is queued.
    if (it != args.end() && !it->is_null()) {
        if (!it->is_object()) return done(false, errorJson("InvalidArgument", "headers must be an object"));
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string())
                return done(false, errorJson("InvalidArgument", "header " + name + " is not text"));
            headers.emplace_back(name, value.get<std::string>());
        }
    }
    // The page never holds the token: the host adds it when signed in.
    const auto auth = args.find("withAuth");
    // Only a JSON true asks for the token. A text "true" or a number counts as false and is not
    // refused.
    const bool withAuth = auth != args.end() && auth->is_boolean() && auth->get<bool>();
    m_pool.start([this, withAuth, headers = std::move(headers), done = std::move(done)]() mutable {
        try {
            // The token is fetched when the task runs, not when it is queued, so m_accessToken is
            // called on the worker. Without a callback, or with a missing or empty token, the
            // check goes out with no Authorization header added here.
            if (withAuth && m_accessToken)
                if (const auto token = m_accessToken(); token && !token->empty())
                    headers.emplace_back("Authorization", "Bearer " + *token);
            auto offer = update::checkForUpdate(m_settings.endpoint, m_settings.platform,
                                                m_settings.currentVersion, headers);
            {
                // An empty result is stored too, so a check that finds nothing withdraws an
                // earlier offer and install then refuses that version. A failed check throws
                // before this point and leaves the old offer in place.
                std::lock_guard lock(m_mutex);
                m_offer = offer;
            }
            answerLater(std::move(done), true, offer ? offer->toJson() : Json(nullptr));
        } catch (const std::exception& e) {
            log::line("[update]", std::string("check failed: ") + e.what());
            answerLater(std::move(done), false, errorOf(e));
        }
    });
}

void UpdateOperations::install(const Json& args, const std::string& callId, Done done) {
    std::string version, installAt;
    try {
        version = commands::requireString(args, "version");
        installAt = args.value("installAt", std::string("now"));
    } catch (const std::exception& e) {
        return done(false, errorOf(e));
    }
    if (installAt != "now" && installAt != "quit")
        return done(false, errorJson("InvalidArgument", "installAt must be \"now\" or \"quit\""));
    std::optional<update::Offer> offer;
    {
        // The task works on its own copy, so a check queued earlier that replaces m_offer in the
        // meantime does not change what is installed.
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    if (!offer || offer->version != version)
        return done(false, errorJson("UpdateError", "no update to version " + version + " was offered"));

    m_pool.start([this, offer = *offer, installAt, callId, done = std::move(done)]() mutable {
        // Each event carries the callId of its command, which lets the page match progress to the
        // call that started it. Events are emitted from the worker.
        auto emitProgress = [this, &callId](Json detail) {
            detail["callId"] = callId;
            m_events.emit("update-progress", detail);
        };
        update::DownloadEvents events{[&](std::optional<std::uint64_t> length) {
                                          Json detail{{"event", "Started"}};
                                          // The length is left out when it is unknown, so the page
                                          // cannot count on a total to measure chunks against.
                                          if (length) detail["contentLength"] = *length;
                                          emitProgress(std::move(detail));
                                      },
                                      [&](std::uint64_t chunk) {
                                          emitProgress(Json{{"event", "Progress"}, {"chunkLength", chunk}});
                                      },
                                      [&] {
                                          emitProgress(Json{{"event", "Finished"}});
                                      },
                                      [this] { return !m_quitting.load(); }};
        try {
            const bool now = installAt == "now";
            update::downloadAndInstall(m_settings, offer,
                                       now ? update::Activation::Now : update::Activation::Later, events);
            {
                std::lock_guard lock(m_mutex);
                // With 1.2 placed for quit and 1.3 then installed at once, a remaining
                // m_placedForQuit would make onQuit activate 1.2 over 1.3. A later install for
                // quit simply replaces the earlier one.
                if (now)
                    m_placedForQuit.reset();
                else
                    m_placedForQuit = offer.version;
            }
            answerLater(std::move(done), true, nullptr);
        } catch (const std::exception& e) {
            log::line("[update]", std::string("install failed: ") + e.what());
            answerLater(std::move(done), false, errorOf(e));
        }
    });
}

void UpdateOperations::restart(Done done) {
    // Checked now, so the page hears of a missing install instead of a quit
    // that starts nothing.
    std::optional<std::string> placed;
    {
        std::lock_guard lock(m_mutex);
        placed = m_placedForQuit;
    }
    // A version waiting for quit is enough, since onQuit activates it before starting the program.
    if (!placed && !update::currentVersion(m_settings.layout))
        return done(false, errorJson("UpdateError", "no installed version to start"));
    m_restartRequested = true;
    done(true, nullptr);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// A failure is only logged, so a start that cannot be recorded does not stop the running program.
void UpdateOperations::confirmStarted() {
    try {
        update::confirmStarted(m_settings.layout, m_settings.currentVersion);
    } catch (const std::exception& e) {
        log::line("[update]", std::string("cannot record the start: ") + e.what());
    }
}

void UpdateOperations::onQuit() {
    // A download still running is dropped; one being unpacked is finished.
    m_quitting = true;
    // An install that is just finishing may still set m_placedForQuit, so it is read only after
    // the worker is idle. The swap also empties it, so a second call activates nothing.
    m_pool.waitForDone();
    std::optional<std::string> placed;
    {
        std::lock_guard lock(m_mutex);
        placed.swap(m_placedForQuit);
    }
    // A failed activation is logged and does not cancel the restart. The launch path is asked for
    // only after this step.
    try {
        if (placed) update::activatePlaced(m_settings, *placed);
    } catch (const std::exception& e) {
        log::line("[update]", std::string("install at quit failed: ") + e.what());
    }
    if (m_restartRequested) {
        const QString program = QString::fromStdString(update::launchPath(m_settings.layout));
        if (!QProcess::startDetached(program, {}))
            log::line("[update]", "cannot start " + program.toStdString());
    }
}

} // namespace brimvale::host

// SPDX-License-Identifier: MIT
// Brimvale Desktop: the window, the embedded client and its bridge to the
// engine.
#include "answer_store.h"
#include "app_config.h"
#include "app_scheme_handler.h"
#include "bridge.h"
#include "embedded_assets.h"
#include "first_start.h"
#include "image_scope.h"
#include "keychain_secret_store.h"
#include "legal_windows.h"
#include "main_page.h"
#include "native_operations.h"
#include "update_operations.h"

#include "commands/engine.h"
#include "update/updater.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <iostream>
#include <memory>

using namespace brimvale;
using namespace brimvale::host;

namespace {

QByteArray webChannelScript() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("qwebchannel.js is missing from Qt's resources");
    return file.readAll();
}

// Everything the window needs, in start-up order; destroyed in reverse.
struct Application {
    KeychainSecretStore secrets;
    AnswerStore answers;
    std::unique_ptr<Engine> engine;
    LegalWindows legal;
    InputTracker input;
    std::unique_ptr<MainView> view;
    std::unique_ptr<UpdateOperations> updates;
    std::unique_ptr<NativeOperations> native;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    ImageScope images;
    EventBus::Unsubscribe stopFollowingLibrary;
    bool startConfirmed = false;

    void start() {
        const QString serviceUrl = serviceBaseUrl();
        EngineConfig config;
        config.dataDir = dataDirectory().toStdString();
        config.serviceUrl = serviceUrl.toStdString();
        engine = std::make_unique<Engine>(config, secrets);

        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        // The page's files come from the embedded table and it fetches
        // nothing over the network itself: a cache would only hold copies.
        profile->setHttpCacheType(QWebEngineProfile::NoCache);
        const QByteArray channelJs = webChannelScript();
        SecurityPolicy policy{originOf(serviceUrl), {scriptHash(channelJs)}};
        AssetServer server(
            [](std::string_view key) -> std::optional<std::string> {
                const EmbeddedAsset* asset = findEmbeddedAsset(key);
                if (!asset) return std::nullopt;
                return decompressAsset(*asset);
            },
            policy);
        // Scheme handlers are children of the profile.
        profile->installUrlSchemeHandler(
            AppSchemeHandler::kScheme,
            std::make_unique<AppSchemeHandler>(std::move(server), answers, profile).release());

        images.allow(QString::fromStdString(config.dataDir));
        images.allow(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        if (!profile->persistentStoragePath().isEmpty()) images.deny(profile->persistentStoragePath());
        if (!profile->cachePath().isEmpty()) images.deny(profile->cachePath());
        // The current library folder, wherever the user put it, as the engine
        // announces it: the check runs on the main thread and must never wait
        // for the engine.
        stopFollowingLibrary = images.follow(engine->events());
        profile->installUrlSchemeHandler(
            LocalFileSchemeHandler::kScheme,
            std::make_unique<LocalFileSchemeHandler>(
                [this](const QString& path) { return images.contains(path); }, profile)
                .release());

        // Nothing is downloaded through the page (an Alt-click would start one).
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });

        view = std::make_unique<MainView>();
        QCoreApplication::instance()->installEventFilter(&input);
        auto page = std::make_unique<MainPage>(profile, input, view.get());
        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("qwebchannel"));
        channelScript.setSourceCode(QString::fromUtf8(channelJs));
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::MainWorld);
        channelScript.setRunsOnSubFrames(false);
        page->scripts().insert(channelScript);

        native = std::make_unique<NativeOperations>(
            view.get(), legal, serviceUrl,
            [this](const QString& folder) { engine->allowPickedFolder(folder.toStdString()); },
            [this](const QString& file) { engine->allowPickedFile(file.toStdString()); });
        update::UpdateSettings updateSettings;
        updateSettings.endpoint = update::endpointFor(serviceUrl.toStdString());
        updateSettings.currentVersion = AppConfig::version().toStdString();
        updateSettings.publicKey = updatePublicKey().toStdString();
        updateSettings.layout = update::defaultLayout(AppConfig::applicationId().toStdString(),
                                                      AppConfig::productName().toStdString());
        updates = std::make_unique<UpdateOperations>(std::move(updateSettings), engine->events());
        updates->setAccessToken([this] { return engine->tokens().accessToken(); });
        native->setUpdates(updates.get());
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, view.get(),
                         [this] { updates->onQuit(); });
        bridge = std::make_unique<Bridge>(*engine, *native, answers);
        bridge->readAhead();
        channel = std::make_unique<QWebChannel>();
        channel->registerObject(QStringLiteral("brimvale"), bridge.get());
        page->setWebChannel(channel.get(), QWebEngineScript::MainWorld);
        view->setPage(page.release()); // the view's child

        view->setWindowTitle(AppConfig::windowTitle());
        view->resize(1280, 820);
        view->setMinimumSize(960, 640);
        // A version that reaches its page has started properly.
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, view.get(), [this](bool ok) {
            if (ok && !startConfirmed) {
                startConfirmed = true;
                updates->confirmStarted();
            }
        });
        // The main view's own address: opened at "/index.html", the router
        // first redirected to "/", and that redirect (a transition) drew the
        // home view only after the sidebar, 100 ms and more later.
        view->load(QUrl(QStringLiteral("brimvale://app/")));
        view->show();
    }

    ~Application() {
        bridge.reset(); // waits for running commands
        updates.reset();
        if (stopFollowingLibrary) stopFollowingLibrary();
        QCoreApplication::instance()->removeEventFilter(&input);
        view.reset();
    }
};

// Qt's own texts (file dialogs, standard buttons) in Chinese when the
// translations are installed; the message boxes label their buttons anyway.
void loadQtTranslations(QApplication& app) {
    auto translator = std::make_unique<QTranslator>(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator.release());
}

} // namespace

int main(int argc, char** argv) {
    if (!prepareFirstStart()) return 1;
    registerUrlSchemes();
    // Qt WebEngine shares GL contexts with the widgets; set before the app exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    applyApplicationIdentity();
    QApplication::setApplicationDisplayName(AppConfig::productName());
    // Ties the windows to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(AppConfig::applicationId());
    QApplication::setWindowIcon(QIcon::fromTheme(AppConfig::applicationId()));
    loadQtTranslations(app);

    Application application;
    try {
        application.start();
    } catch (const std::exception& e) {
        std::cerr << "Brimvale Desktop failed to start: " << e.what() << std::endl;
        return 1;
    }
    // The keyring check asks D-Bus and may wait for an activation: never
    // before the window is up.
    QTimer::singleShot(0, &app, [] { adviseOnKeyring(); });
    return app.exec();
}

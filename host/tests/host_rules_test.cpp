// SPDX-License-Identifier: MIT
#include "asset_server.h"
#include "file_scope.h"
#include "navigation_rules.h"
#include "secret_wipe.h"
#include "security_policy.h"
#include "web_engine_flags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using namespace brimvale::host;

// Calls the host's rules directly, one group per test: which file answers a path, the policy put
// into HTML, which links and windows may open, the wiping of strings, the file scope and the
// web-engine switches. Table-driven tests come in pairs: the slot ending in _data fills the rows,
// and the slot of the same name runs once for each. Asset tests get a new server from
// fixtureServer() at every call, so the text they expect can be traced to one entry of its small
// map.
class HostRulesTest : public QObject {
    Q_OBJECT

  private:
    AssetServer fixtureServer() {
        // Static because the lambda below uses the map without capturing it and is called after
        // this function has returned.
        static const std::map<std::string, std::string> files{
            {"/index.html",
             "<!doctype html><html lang=\"zh-CN\"><head><title>t</title></head><body></body></html>"},
            {"/about.html", "<html><body>about</body></html>"},
            {"/docs/index.html", "<html><HEAD lang=x></HEAD>docs</html>"},
            {"/assets/app-1a2b.js", "console.log(1)"},
            {"/assets/inter-latin-400-normal.woff2", "wOF2"},
        };
        return AssetServer(
            [](std::string_view key) -> std::optional<std::string> {
                // The map's default ordering takes only std::string keys, hence the copy of the
                // view.
                const auto it = files.find(std::string(key));
                // An empty optional says the key does not exist, which is what lets the server go
                // on to its next fallback.
                if (it == files.end()) return std::nullopt;
                return it->second;
            },
            SecurityPolicy{QStringLiteral("https://api.example.com"), {QStringLiteral("sha256-abc=")}});
    }

  private slots:
    void servesByTheFallbackRules_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contains");
        QTest::addColumn<QByteArray>("type");
        // The lang attribute occurs only in /index.html, so finding it proves that the start page
        // answered.
        QTest::newRow("empty") << ""
                               << "lang=\"zh-CN\"" << QByteArray("text/html; charset=utf-8");
        QTest::newRow("root") << "/"
                              << "lang=\"zh-CN\"" << QByteArray("text/html; charset=utf-8");
        // No fixture file matches /entry/some-slug, so the start page answers. The query and the
        // fragment must not count as part of the path.
        QTest::newRow("client route") << "/entry/some-slug?x=1#top"
                                      << "lang=\"zh-CN\"" << QByteArray("text/html; charset=utf-8");
        // There is no key /about; the answer comes from /about.html.
        QTest::newRow(".html appended") << "/about"
                                        << "about" << QByteArray("text/html; charset=utf-8");
        // /docs/ is answered by /docs/index.html and must not fall through to the start page,
        // which would be HTML as well; the word docs tells them apart.
        QTest::newRow("/index.html appended") << "/docs/"
                                              << "docs" << QByteArray("text/html; charset=utf-8");
        // The key has no ?v=2, so the query has to go before the lookup.
        QTest::newRow("script") << "/assets/app-1a2b.js?v=2"
                                << "console.log" << QByteArray("text/javascript; charset=utf-8");
        QTest::newRow("font") << "/assets/inter-latin-400-normal.woff2"
                              << "wOF2" << QByteArray("font/woff2");
    }
    void servesByTheFallbackRules() {
        QFETCH(QString, path);
        QFETCH(QString, contains);
        QFETCH(QByteArray, type);
        const auto served = fixtureServer().serve(path);
        // Stops this row before the dereferences below when nothing was served.
        QVERIFY(served.has_value());
        QVERIFY2(served->body.contains(contains.toUtf8()), served->body.constData());
        QCOMPARE(served->contentType, type);
    }

    void injectsThePolicyFirstInHeadOfEveryHtmlResponse() {
        const auto index = fixtureServer().serve("/");
        // A policy in a meta element does not cover content that precedes it, so it has to be the
        // first thing in head, before even the title.
        const QByteArray expectedStart =
            "<!doctype html><html lang=\"zh-CN\"><head><meta http-equiv=\"Content-Security-Policy\"";
        QVERIFY2(index->body.startsWith(expectedStart), index->body.constData());
        // The hash and the service origin given to SecurityPolicy in fixtureServer() turn up in
        // script-src here and in connect-src below.
        QVERIFY(index->body.contains("script-src 'self' 'wasm-unsafe-eval' 'sha256-abc='"));
        QVERIFY(index->body.contains("connect-src 'self' ipc: http://ipc.localhost https://api.example.com"));
        QVERIFY(index->body.contains("object-src 'none'; base-uri 'none'"));
        QCOMPARE(index->body.count("Content-Security-Policy"), 1);
        // Asks without the trailing slash and still gets /docs/index.html. Its upper-case HEAD
        // with an attribute must be recognised, and the insertion goes after the whole tag and
        // leaves it as written.
        const auto docs = fixtureServer().serve("/docs");
        QVERIFY2(docs->body.startsWith("<html><HEAD lang=x><meta http-equiv"), docs->body.constData());
        // about.html has no head, so one is created right after the html tag to hold the policy.
        const auto noHead = fixtureServer().serve("/about");
        QVERIFY2(noHead->body.startsWith("<html><head><meta http-equiv"), noHead->body.constData());
        // Only HTML is changed; a meta element put into a script would break it.
        QVERIFY(!fixtureServer().serve("/assets/app-1a2b.js")->body.contains("Content-Security-Policy"));
    }

    void policyHashesScriptsAndNamesTheServiceOrigin() {
        // echo -n 'alert(1)' | openssl dgst -sha256 -binary | base64
        QCOMPARE(scriptHash("alert(1)"),
                 QStringLiteral("sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI="));
        QCOMPARE(originOf("https://api.example.com/path?q"), QStringLiteral("https://api.example.com"));
        // The port belongs to the origin and is kept; the closing slash is path and goes.
        QCOMPARE(originOf("http://127.0.0.1:3000/"), QStringLiteral("http://127.0.0.1:3000"));
        // Without a scheme and host there is no origin, and the result is an empty string.
        QCOMPARE(originOf("not a url"), QString());
    }

    void legalWindowsStayOnTheirPage_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same") << "https://s.example/terms?embed=1" << true;
        QTest::newRow("slash") << "https://s.example/terms?embed=1/" << true;
        // A fragment only moves within the page, so it is ignored in the comparison.
        QTest::newRow("anchor") << "https://s.example/terms?embed=1#section-2" << true;
        QTest::newRow("other page") << "https://s.example/privacy?embed=1" << false;
        QTest::newRow("without embed") << "https://s.example/terms" << false;
        // embed=10 begins with the whole allowed address, so a plain prefix test would let it
        // through.
        QTest::newRow("prefix trick") << "https://s.example/terms?embed=10" << false;
        QTest::newRow("other site") << "https://evil.example/terms?embed=1" << false;
    }
    void legalWindowsStayOnTheirPage() {
        QFETCH(QString, target);
        QFETCH(bool, allowed);
        QCOMPARE(isLegalNavigationAllowed(QStringLiteral("https://s.example/terms?embed=1"), target),
                 allowed);
    }

    void opensOnlyWebMailAndPhoneAddresses() {
        // The last address is upper-case: schemes compare without regard to case.
        for (const char* ok :
             {"https://a.example/x", "http://a.example", "mailto:a@b.c", "tel:+123", "HTTPS://A.EXAMPLE"})
            QVERIFY2(isExternallyOpenable(ok), ok);
        for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://a.example",
                                "brimvale://app/", "", "smb://x/y"})
            QVERIFY2(!isExternallyOpenable(bad), bad);
        QVERIFY(parseAbsoluteUrl("https://s.example/terms?embed=1").ok);
        // A relative path has no scheme, so it fails, and the failure must come with a message.
        const ParsedUrl bad = parseAbsoluteUrl("/terms");
        QVERIFY(!bad.ok);
        QVERIFY(!bad.error.isEmpty());
        QVERIFY(!parseAbsoluteUrl("http://exa mple.com/").ok);
    }

    void newWindowsOpenOutsideOnlyForTheClicksOfTheRule_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<qint64>("msAgo");
        QTest::addColumn<bool>("opens");
        QTest::newRow("primary click on a new-window link") << int(Qt::LeftButton) << 0 << qint64(5) << true;
        QTest::newRow("Ctrl-click") << int(Qt::LeftButton) << int(Qt::ControlModifier) << qint64(5) << true;
        QTest::newRow("Shift-click") << int(Qt::LeftButton) << int(Qt::ShiftModifier) << qint64(5) << true;
        QTest::newRow("Ctrl+Shift-click")
            << int(Qt::LeftButton) << int(Qt::ControlModifier | Qt::ShiftModifier) << qint64(5) << true;
        QTest::newRow("Alt-click") << int(Qt::LeftButton) << int(Qt::AltModifier) << qint64(5) << false;
        QTest::newRow("Meta-click") << int(Qt::LeftButton) << int(Qt::MetaModifier) << qint64(5) << false;
        // Ctrl alone is accepted above, yet adding Alt refuses the click: a single modifier
        // outside Ctrl and Shift is enough.
        QTest::newRow("Ctrl+Alt-click")
            << int(Qt::LeftButton) << int(Qt::ControlModifier | Qt::AltModifier) << qint64(5) << false;
        QTest::newRow("middle click") << int(Qt::MiddleButton) << 0 << qint64(5) << false;
        QTest::newRow("Ctrl+middle click")
            << int(Qt::MiddleButton) << int(Qt::ControlModifier) << qint64(5) << false;
        QTest::newRow("right click") << int(Qt::RightButton) << 0 << qint64(5) << false;
        // Same button and modifiers as the first row, so only the age of the click makes the
        // difference. The rows place the limit somewhere between 5 and 60000 ms and don't pin it
        // further.
        QTest::newRow("a script long after the last click")
            << int(Qt::LeftButton) << 0 << qint64(60000) << false;
    }
    void newWindowsOpenOutsideOnlyForTheClicksOfTheRule() {
        QFETCH(int, button);
        QFETCH(int, modifiers);
        QFETCH(qint64, msAgo);
        QFETCH(bool, opens);
        const LastInput input{static_cast<Qt::MouseButton>(button), Qt::KeyboardModifiers(modifiers), msAgo};
        // The table only separates opening outside from everything else; any other action counts
        // as false.
        QCOMPARE(newWindowAction(input) == NewWindowAction::OpenExternally, opens);
    }

    void aWindowNoInputAskedForIsRefused() {
        // An empty optional means no input is known. Here the action must be Refuse itself, not
        // merely something other than opening.
        QVERIFY(newWindowAction(std::nullopt) == NewWindowAction::Refuse);
    }

    void wipesEveryStringAJsonValueHolds() {
        using brimvale::json::Json;
        // Strings sit in an object within an object, directly in an array and three arrays deep,
        // so the wipe has to recurse through both kinds of container.
        Json args =
            Json::parse(R"({"args":{"key":"byok-key:u","value_b64":"c2VjcmV0"},"list":["pw",1,[["deep"]]]})");
        wipeStrings(args);
        QVERIFY(args["args"]["value_b64"].get<std::string>().empty());
        QVERIFY(args["args"]["key"].get<std::string>().empty());
        QVERIFY(args["list"][0].get<std::string>().empty());
        QVERIFY(args["list"][2][0][0].get<std::string>().empty());
        // Values that are not strings keep their content.
        QCOMPARE(args["list"][1].get<int>(), 1);
        QVERIFY(args["args"].contains("value_b64")); // names stay

        QString own = QStringLiteral("secret");
        // A QStringLiteral refers to static data; detach() gives the string a buffer of its own
        // that can be overwritten.
        own.detach();
        wipeText(own);
        // The characters become zero but the length stays 6, unlike the JSON strings above, which
        // end up empty.
        QCOMPARE(own, QString(6, QChar(0)));
        QString original = QStringLiteral("secret-too");
        original.detach();
        // Copying a QString shares its buffer, so both names now refer to the same characters.
        QString shared = original;
        wipeText(shared); // reaching it would mean a copy: left alone
        QCOMPARE(original, QStringLiteral("secret-too"));
    }

    void fileScopeResolvesLinksAndRelativeSteps() {
        QTemporaryDir root;
        const QString allowed = root.filePath("data");
        const QString outside = root.filePath("outside");
        QDir().mkpath(allowed + "/QtWebEngine");
        QDir().mkpath(outside);
        // Opening for writing creates the file; the temporary QFile closes it at once.
        QFile(outside + "/secret.txt").open(QIODevice::WriteOnly);
        QFile(allowed + "/img.png").open(QIODevice::WriteOnly);
        // A link that lies inside the allowed folder but leads out of it.
        QFile::link(outside, allowed + "/link");
        FileScope scope;
        scope.allow(allowed);
        // The denied folder lies within the allowed one, so a denial has to win over the wider
        // permission.
        scope.deny(allowed + "/QtWebEngine");
        QVERIFY(scope.contains(allowed + "/img.png"));
        // Neither the file nor its media folder exists yet, so the answer cannot depend on
        // resolving the full path on disk.
        QVERIFY(scope.contains(allowed + "/media/not-yet.png"));
        // As text this path starts with the allowed folder; only after resolving the .. does it
        // show itself to be outside.
        QVERIFY(!scope.contains(allowed + "/../outside/secret.txt"));
        QVERIFY(!scope.contains(allowed + "/link/secret.txt"));
        QVERIFY(!scope.contains(allowed + "/QtWebEngine/Cookies"));
        // The folder here is datax, which shares the letters of data but is a sibling: a match
        // must end at a path separator.
        QVERIFY(!scope.contains(allowed + "x/img.png"));
        QVERIFY(!scope.contains("relative/img.png"));
        QVERIFY(!scope.contains(outside + "/secret.txt"));
    }

    void theUsersOwnChromiumSwitchesWin() {
        const QByteArrayList ours{"--renderer-process-limit=1", "--disable-gpu", "--log-level=3"};
        // With nothing from the user, our switches come out in their given order.
        QCOMPARE(mergeChromiumFlags("", ours),
                 QByteArray("--renderer-process-limit=1 --disable-gpu --log-level=3"));
        // A switch the user names keeps the user's value; the rest are added.
        QCOMPARE(mergeChromiumFlags("  --renderer-process-limit=4   --log-level=0 ", ours),
                 QByteArray("--renderer-process-limit=4 --log-level=0 --disable-gpu"));
        QCOMPARE(mergeChromiumFlags("--disable-gpu", ours),
                 QByteArray("--disable-gpu --renderer-process-limit=1 --log-level=3"));
        // A longer switch that starts with the same letters is another switch.
        QCOMPARE(mergeChromiumFlags("--disable-gpu-sandbox", {"--disable-gpu"}),
                 QByteArray("--disable-gpu-sandbox --disable-gpu"));
    }

    void gpuAndZygoteSwitchesFollowTheMachine() {
        // The first three calls show that the offscreen platform is enough for software drawing,
        // and that a true second argument is enough on xcb.
        QVERIFY(drawsInSoftware("offscreen", false, true));
        QVERIFY(drawsInSoftware("xcb", true, true));
        QVERIFY(drawsInSoftware("wayland", false, false));
        // With the second argument false and the third true, xcb keeps hardware drawing, and so
        // does an empty platform name.
        QVERIFY(!drawsInSoftware("xcb", false, true));
        QVERIFY(!drawsInSoftware("", false, true));
        // The first argument alone decides on --disable-gpu: this call and the next differ in
        // nothing else.
        QVERIFY(!webEngineSwitches(false, true, false).contains("--disable-gpu"));
        QVERIFY(webEngineSwitches(true, true, false).contains("--disable-gpu"));
        // --no-zygote depends on the second argument in the same way: absent when it is true,
        // present when it is false.
        QVERIFY(!webEngineSwitches(true, true, false).contains("--no-zygote"));
        QVERIFY(webEngineSwitches(true, false, false).contains("--no-zygote"));
        // A true third argument leaves out the switch that sets the log level.
        QVERIFY(!webEngineSwitches(true, true, true).contains("--log-level=3"));
    }
};

// Starts without a GUI application object, so these tests need no display.
QTEST_GUILESS_MAIN(HostRulesTest)
#include "host_rules_test.moc"

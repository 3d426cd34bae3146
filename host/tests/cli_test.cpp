// SPDX-License-Identifier: MIT
#include "command_fields.h"

#include "commands/engine.h"
#include "support/json_text.h"
#include "testing/memory_secret_store.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using brimvale::json::Json;

// Runs the real brimvale-cli with its own data directory.
class CliTest : public QObject {
    Q_OBJECT

  private:
    // One finished run of brimvale-cli: its exit code, its standard output parsed as JSON, and the
    // same output as text. output is a null value when the text is not JSON, so tests of plain
    // listings read raw instead.
    struct Outcome {
        int exitCode;
        Json output;
        QString raw;
    };

    // Starts a new process on each call, always with the same data directory. What one call stores
    // there is therefore visible to the next, and later tests rely on this to check that state
    // outlives a process.
    Outcome run(const QStringList& args) {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BRIMVALE_SERVICE_URL", "http://127.0.0.1:9"); // nothing listens there
        cli.setProcessEnvironment(env);
        // The caller's arguments come last, after the data directory option.
        cli.start(BRIMVALE_CLI_BIN, QStringList{"--data-dir", m_dir.path()} + args);
        // QVERIFY returns without a value, which a function with a result cannot do, so a hang
        // ends the whole test program here.
        if (!cli.waitForFinished(60000)) qFatal("brimvale-cli did not finish");
        const QByteArray out = cli.readAllStandardOutput();
        auto parsed = brimvale::json::parse(out.toStdString());
        return {cli.exitCode(), parsed ? *parsed : Json(), QString::fromUtf8(out)};
    }

    // One directory for the whole test object, not one per test: files left by an earlier test are
    // still there for the later ones.
    QTemporaryDir m_dir;

  private slots:
    void printsTheResultOfACommand() {
        const Outcome o = run({"invoke", "getSettings"});
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(QString::fromStdString(o.output["llm"]["mode"].get<std::string>()),
                 QStringLiteral("platform"));
        // Qt Test runs the slots in the order they are declared, so this runs before the test that
        // sets a library folder in the same data directory.
        QVERIFY(o.output["libraryPath"].is_null());
    }

    void printsErrorObjectsAndExitsOne() {
        // A null message means that only the error's name is compared. The sign-in row gets its
        // NetworkError from the service address that run() puts in the environment.
        const struct {
            QStringList args;
            const char* name;
            const char* message;
        } rows[] = {
            {{"invoke", "noSuchCommand"}, "InvalidArgument", "unknown command: noSuchCommand"},
            {{"invoke", "getSettings", "{not json"}, "InvalidArgument", "arguments are not valid JSON"},
            {{"invoke", "load_secret", R"({"key":"byok-key:a_b"})"},
             "SecretStoreError",
             "keychain key not allowed: byok-key:a_b"},
            {{"invoke", "signIn", R"({"email":"a@b.c","password":"x"})"}, "NetworkError", nullptr},
        };
        for (const auto& row : rows) {
            const Outcome o = run(row.args);
            QCOMPARE(o.exitCode, 1);
            QCOMPARE(QString::fromStdString(o.output.value("name", "")), QString::fromLatin1(row.name));
            if (row.message)
                QCOMPARE(QString::fromStdString(o.output.value("message", "")),
                         QString::fromUtf8(row.message));
        }
    }

    // Starts the program directly rather than through run(), since the result is a bare line of
    // hex and not JSON, and no data directory is passed. The 32 bytes asked for make 64 hex
    // digits.
    void deriveKeyMatchesTheReferenceArgon2Program() {
        // printf %s '<secret>' | argon2 brimvalesalt0001 -id -t 3 -k 65536 -p 1 -l 32 -r
        const QString salt = QStringLiteral("YnJpbXZhbGVzYWx0MDAwMQ==");
        QProcess cli;
        cli.start(BRIMVALE_CLI_BIN, {"derive-key", "--phrase", "  apple \t banana ", "--salt", salt});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(cli.readAllStandardOutput().trimmed(),
                 QByteArray("bf1e96ad2a2663299ac5a67bfd9853f739bf0803704bbe7431f7a5aa964061db"));
        // The same QProcess can be started again because the first run has finished. Both options
        // are present here, so the failure is exit code 1; leaving out the salt is bad usage and
        // gives 2.
        cli.start(BRIMVALE_CLI_BIN, {"derive-key", "--password", "pässword", "--salt", "c2hvcnQ="});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 1);
    }

    void registersAndReadsTheUserAgainstTheReferenceService() {
#ifdef BRIMVALE_SERVICE_BIN
        // Declared before the process so that the directory is removed only after the process
        // object is gone.
        QTemporaryDir serviceDir;
        QProcess service;
        // Port 0 lets the system pick a free port, so the real address has to be read from the
        // first line the service prints.
        service.start(BRIMVALE_SERVICE_BIN,
                      {"--port", "0", "--db", serviceDir.filePath("s.db"), "--password-hash-cost", "min"});
        QVERIFY(service.waitForReadyRead(10000));
        const QString first = QString::fromUtf8(service.readLine()).trimmed();
        QVERIFY2(first.startsWith("listening on http://127.0.0.1:"), qPrintable(first));
        const QString url = first.mid(QStringLiteral("listening on ").size());
        const Outcome reg = run({"--service-url", url, "invoke", "register",
                                 R"({"email":"cli@example.com","password":"Correct-Horse-7"})"});
        QCOMPARE(reg.exitCode, 0);
        // A separate process asks for the user, so this succeeds only if the registration's
        // session was kept between runs.
        const Outcome me = run({"--service-url", url, "invoke", "currentUser"});
        QCOMPARE(me.exitCode, 0);
        QCOMPARE(QString::fromStdString(me.output.value("email", "")), QStringLiteral("cli@example.com"));
        // Searching the raw text finds the name at whatever depth of the JSON it might appear.
        QVERIFY(!me.raw.contains("access_token"));

        // A folder typed at the terminal counts as picked; it must exist.
        QTemporaryDir libraryDir;
        const std::string folder = libraryDir.filePath("library").toStdString();
        const Json args{{ "path", folder }};
        // The folder has not been created yet, so this call must fail. After mkpath() the very
        // same arguments must succeed, which shows that existence alone made the difference.
        const Outcome missing =
            run({"--service-url", url, "invoke", "setLibraryPath", QString::fromStdString(args.dump())});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(QString::fromStdString(missing.output.value("name", "")), QStringLiteral("InvalidArgument"));
        QVERIFY(QDir().mkpath(libraryDir.filePath("library")));
        const Outcome moved =
            run({"--service-url", url, "invoke", "setLibraryPath", QString::fromStdString(args.dump())});
        QCOMPARE(moved.exitCode, 0);
        QCOMPARE(moved.output["libraryPath"], Json(folder));
        // Asked in a new process, so the answer cannot come from the memory of the call that set
        // it.
        const Outcome path = run({"--service-url", url, "invoke", "getLibraryPath"});
        QCOMPARE(path.output, Json(folder));
        service.kill();
        service.waitForFinished();
#else
        QSKIP("the reference service is not part of this build");
#endif
    }

    void helpPrintsTheUsageAndSucceeds() {
        for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
            const Outcome o = run({flag});
            QCOMPARE(o.exitCode, 0);
            for (const char* part :
                 {"usage: brimvale-cli", "invoke NAME", "commands", "update check", "derive-key"})
                QVERIFY2(o.raw.contains(QLatin1String(part)), part);
        }
    }

    // Every command the engine registers is listed, with the fields its
    // handler reads; a command added without its fields fails here.
    void listsEveryCommandWithItsFields() {
        // The engine inside the test gets its own directory and does not touch the one the program
        // runs with.
        QTemporaryDir dir;
        brimvale::testing::MemorySecretStore secrets;
        brimvale::Engine engine(brimvale::EngineConfig{dir.path().toStdString(), "http://127.0.0.1:9"},
                                secrets);
        QStringList expected;
        for (const std::string& name : engine.commands().names()) {
            // Checked first so that a command without listed fields is reported by name.
            QVERIFY2(brimvale::cli::commandFields(name), ("no fields listed for " + name).c_str());
            expected << QString::fromStdString(brimvale::cli::describeCommand(name));
        }

        const Outcome o = run({"commands"});
        QCOMPARE(o.exitCode, 0);
        // Compares the order too: the program must print the commands in the order names() gives
        // them. Skipping empty parts drops the piece after the final line break.
        QCOMPARE(o.raw.split('\n', Qt::SkipEmptyParts), expected);
        // The expected lines come from describeCommand() itself, so these literal ones catch a
        // mistake that the program and the list above would share.
        for (const char* line : {"readPageById id", "register email password nickname?", "listPages",
                                 "moveGroup id parentId? order?", "exportLocalBackup path password?"})
            QVERIFY2(expected.contains(QLatin1String(line)), line);
    }

    // Exit code 2 means the command line could not be understood, while 1 means a well-formed
    // command failed: "invoke" without a name gives 2, but "invoke noSuchCommand" gives 1.
    void rejectsBadUsage() {
        QCOMPARE(run({}).exitCode, 2);
        QCOMPARE(run({"frobnicate"}).exitCode, 2);
        QCOMPARE(run({"invoke"}).exitCode, 2);
        QCOMPARE(run({"derive-key", "--password", "x"}).exitCode, 2);
        QCOMPARE(run({"--no-such-option"}).exitCode, 2);
        QCOMPARE(run({"commands", "extra"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(CliTest)
#include "cli_test.moc"

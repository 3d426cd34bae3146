// SPDX-License-Identifier: MIT
// A newcomer's first start of the real program: one clear line for what is
// missing, and no web-engine dump unless asked for.
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class FirstStartTest : public QObject {
    Q_OBJECT

  private:
    QProcessEnvironment baseEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("BRIMVALE_DATA_DIR", m_dir.path());
        env.insert("BRIMVALE_SERVICE_URL", "http://127.0.0.1:9");
        for (const char* name : {"BRIMVALE_DEBUG", "QTWEBENGINE_DISABLE_SANDBOX", "QT_LOGGING_RULES",
                                 "QTWEBENGINE_CHROMIUM_FLAGS"})
            env.remove(name);
        return env;
    }

    static QStringList lines(const QByteArray& text) {
        QStringList out;
        for (const QString& line : QString::fromUtf8(text).split('\n'))
            if (!line.trimmed().isEmpty()) out << line;
        return out;
    }

    // A port nobody holds right now: a fixed range collides with the
    // ephemeral ports of tests running beside this one.
    static quint16 freePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return 0;
        const auto closeIt = qScopeGuard([fd] { ::close(fd); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    QTemporaryDir m_dir;

  private slots:
    void saysInOneLineThatThereIsNoDisplay() {
        QProcessEnvironment env = baseEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(BRIMVALE_DESKTOP_BIN, {});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 1);
        const QStringList err = lines(program.readAllStandardError());
        QCOMPARE(err.size(), 1);
        QVERIFY2(err.first().contains("DISPLAY") && err.first().contains("ssh -X"), qPrintable(err.first()));
    }

    void startsAsRootWithoutTheSandboxAndQuietly() {
        if (::geteuid() != 0) QSKIP("only as root");
        QProcessEnvironment env = baseEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const quint16 port = freePort();
        QVERIFY(port != 0);
        env.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(port));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(BRIMVALE_DESKTOP_BIN, {});
        QVERIFY(program.waitForStarted());
        QByteArray err;
        // The web engine is up once its debugging server answers; then give
        // the first page a moment to load (a sandbox refusal kills it). A
        // fresh machine with cold disk caches can take a while to map it in.
        const auto stopOnFailure = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += program.readAllStandardError()).contains("Remote debugging server started"),
            err.isEmpty() ? "nothing on stderr" : err.constData(), 90000);
        QTest::qWait(3000);
        err += program.readAllStandardError();
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        program.waitForFinished(10000);

        const QStringList all = lines(err);
        QCOMPARE(all.filter("without its sandbox").size(), 1);
        QVERIFY2(all.filter("qt.webenginecontext").isEmpty(), err.constData());
        QVERIFY2(all.filter("--no-sandbox").isEmpty(), err.constData());
    }
};

QTEST_GUILESS_MAIN(FirstStartTest)
#include "first_start_test.moc"

// SPDX-License-Identifier: MIT
// The page's list of command names (ui/src/bridge/commands.ts) must match
// what the host and the engine answer, so neither side can drift.
#include "first_view.h"
#include "native_command_names.h"

#include "commands/engine.h"
#include "testing/memory_secret_store.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace brimvale;

// Reads the page's TypeScript sources as text and compares them with what the program is built
// with. namesIn() pulls a list of quoted names out of a source, and the first test checks those
// lists against the engine's command table and the host's name set in both directions where the
// host is concerned. The second test compares one number. No command is run.
class BridgeCommandsTest : public QObject {
    Q_OBJECT

  private:
    static QStringList namesIn(const QString& source, const QString& constant) {
        // The list ends at the first closing bracket and may span lines. The equals sign must
        // follow the constant's name directly or after whitespace; otherwise nothing matches and
        // the result is empty.
        const QRegularExpression block(constant + QStringLiteral(R"(\s*=\s*\[([^\]]*)\])"));
        const auto match = block.match(source);
        if (!match.hasMatch()) return {};
        QStringList names;
        static const QRegularExpression quoted(QStringLiteral(R"('([^']+)')"));
        for (auto it = quoted.globalMatch(match.captured(1)); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }

  private slots:
    void everyNameThePageSendsHasAnAnswer() {
        QFile file(QStringLiteral(BRIMVALE_UI_COMMANDS_FILE));
        QVERIFY2(file.open(QIODevice::ReadOnly), BRIMVALE_UI_COMMANDS_FILE);
        const QString source = QString::fromUtf8(file.readAll());
        const QStringList engineNames = namesIn(source, QStringLiteral("ENGINE_COMMANDS"));
        const QStringList hostNames = namesIn(source, QStringLiteral("HOST_COMMANDS"));
        // Empty lists would let the loops below pass without checking anything, so a renamed or
        // reformatted constant has to fail here.
        QVERIFY(!engineNames.isEmpty());
        QVERIFY(!hostNames.isEmpty());

        QTemporaryDir dir;
        // Declared before the engine, so it is destroyed after it.
        testing::MemorySecretStore secrets;
        Engine engine(EngineConfig{dir.path().toStdString(), "http://127.0.0.1:9"}, secrets);
        for (const QString& name : engineNames) {
            QVERIFY2(engine.commands().has(name.toStdString()), qPrintable("engine lacks " + name));
            QVERIFY2(!host::nativeCommandNames().count(name.toStdString()),
                     qPrintable("host shadows " + name));
        }
        for (const QString& name : hostNames)
            QVERIFY2(host::nativeCommandNames().count(name.toStdString()), qPrintable("host lacks " + name));
        // The loop above found each page name in the host's set, so with no duplicates in the
        // page's list, equal sizes mean the host answers nothing the page does not list.
        QCOMPARE(hostNames.size(), static_cast<qsizetype>(host::nativeCommandNames().size()));
        // A host name must never hide an engine command of the same name.
        for (const std::string& name : host::nativeCommandNames())
            QVERIFY2(!engine.commands().has(name), name.c_str());
    }

    // The host reads the page's first tree call ahead only when both ask for
    // the same first screen.
    void firstScreenMatchesThePage() {
        QFile file(QStringLiteral(BRIMVALE_UI_LIBRARY_FILE));
        QVERIFY2(file.open(QIODevice::ReadOnly), BRIMVALE_UI_LIBRARY_FILE);
        static const QRegularExpression constant(QStringLiteral(R"(FIRST_SCREEN_ENTRIES\s*=\s*(\d+))"));
        const auto match = constant.match(QString::fromUtf8(file.readAll()));
        // Without a match the captured text would be empty and read as 0, hiding the real cause of
        // the failure.
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1).toInt(), host::kFirstScreenEntries);
    }
};

QTEST_GUILESS_MAIN(BridgeCommandsTest)
#include "bridge_commands_test.moc"

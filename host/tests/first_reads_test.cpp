// SPDX-License-Identifier: MIT
// What the host reads ahead answers the page's first call, whether the call
// comes before or after the outcome, and never once a change made it stale.
#include "first_reads.h"

#include <QtTest>

using namespace brimvale::host;

namespace {

// What one page call received: nothing yet, the outcome, or "run it yourself".
struct Received {
    bool called = false;
    std::optional<FirstReads::Outcome> outcome;
    FirstReads::Deliver deliver() {
        return [this](std::optional<FirstReads::Outcome> o) {
            QVERIFY(!called);
            called = true;
            outcome = std::move(o);
        };
    }
};

FirstReads::Outcome ok(const std::string& text) {
    return {true, text};
}

} // namespace

class FirstReadsTest : public QObject {
    Q_OBJECT

  private slots:
    void answersTheFirstCallOnceBeforeOrAfterTheOutcome() {
        FirstReads reads;
        reads.expect({"boot", "groupTree"});
        Received early;
        QVERIFY(reads.take("groupTree", early.deliver())); // still running: waits
        QVERIFY(!early.called);
        reads.settle("groupTree", ok("[1]"));
        QVERIFY(early.called);
        QCOMPARE(early.outcome->text, std::string("[1]"));

        reads.settle("boot", FirstReads::Outcome{false, R"({"name":"NetworkError"})"});
        Received late;
        QVERIFY(reads.take("boot", late.deliver()));
        QVERIFY(late.called);
        QVERIFY(!late.outcome->ok); // a failure is an answer like any other
        // Each outcome answers one call; the next ones and unknown names run as usual.
        Received again;
        QVERIFY(!reads.take("boot", again.deliver()));
        QVERIFY(!reads.take("groupTree", again.deliver()));
        QVERIFY(!reads.take("listPages", again.deliver()));
        QVERIFY(!again.called);
        // A settle nobody expected is dropped.
        reads.settle("listPages", ok("[]"));
        QVERIFY(!reads.take("listPages", again.deliver()));
    }

    void aChangeMakesHeldAndRunningOutcomesStale() {
        FirstReads reads;
        reads.expect({"held", "waited", "running", "dropped"});
        reads.settle("held", ok("old"));
        Received waiting;
        QVERIFY(reads.take("waited", waiting.deliver()));
        Received forDropped;
        QVERIFY(reads.take("dropped", forDropped.deliver()));
        reads.drop("dropped");
        QVERIFY(forDropped.called);
        QVERIFY(!forDropped.outcome); // the caller runs it

        reads.invalidate();
        Received late;
        QVERIFY(!reads.take("held", late.deliver()));
        QVERIFY(!reads.take("running", late.deliver())); // no waiting for a stale read
        QVERIFY(!waiting.called);
        reads.settle("waited", ok("old"));
        QVERIFY(waiting.called);
        QVERIFY(!waiting.outcome); // read before the change: run afresh
        reads.settle("running", ok("old"));
        QVERIFY(!reads.take("running", late.deliver()));
        QVERIFY(!late.called);
    }
};

QTEST_GUILESS_MAIN(FirstReadsTest)
#include "first_reads_test.moc"

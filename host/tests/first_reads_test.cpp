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

    // The page fetches a read early, before or after it is there; its call
    // then only learns that what it fetched is current.
    void anEarlyFetchTakesTheBytesAndTheCallIsToldSo() {
        FirstReads reads;
        reads.expect({"before", "after"});
        Received before;
        QVERIFY(reads.takeEarly("before", before.deliver()));
        QVERIFY(!before.called);
        reads.settle("before", ok("[1]"));
        reads.settle("after", ok("[2]"));
        Received after;
        QVERIFY(reads.takeEarly("after", after.deliver()));
        for (auto [received, text] : {std::pair{&before, "[1]"}, std::pair{&after, "[2]"}}) {
            QVERIFY(received->called);
            QCOMPARE(received->outcome->text, std::string(text));
        }
        for (const char* name : {"before", "after"}) {
            Received call;
            QVERIFY(reads.take(name, call.deliver()));
            QVERIFY(call.outcome && call.outcome->ok && call.outcome->fetchedEarly);
            QVERIFY(call.outcome->text.empty());
            Received again;
            QVERIFY(!reads.take(name, again.deliver()));
        }
        Received unknown;
        QVERIFY(!reads.takeEarly("listPages", unknown.deliver()));
    }

    // What the page fetched is never vouched for once a change came, a
    // reloaded page fetches it again, or the read failed or was dropped.
    void anEarlyFetchIsNotVouchedForWhenItMayBeWrong() {
        FirstReads reads;
        reads.expect({"changedAfter", "changedBefore", "reloaded", "failed", "dropped"});
        Received changedAfter, changedBefore, reloaded, failed, dropped;
        reads.settle("changedAfter", ok("old"));
        QVERIFY(reads.takeEarly("changedAfter", changedAfter.deliver()));
        QVERIFY(reads.takeEarly("changedBefore", changedBefore.deliver()));
        QVERIFY(reads.takeEarly("failed", failed.deliver()));
        QVERIFY(reads.takeEarly("dropped", dropped.deliver()));
        reads.drop("dropped");
        QVERIFY(dropped.called && !dropped.outcome);

        reads.settle("reloaded", ok("[3]"));
        QVERIFY(reads.takeEarly("reloaded", reloaded.deliver()));
        Received newPage;
        QVERIFY(!reads.takeEarly("reloaded", newPage.deliver())); // the new page never got it
        Received call;
        QVERIFY(!reads.take("reloaded", call.deliver()));

        reads.settle("failed", FirstReads::Outcome{false, R"({"name":"Error"})"});
        QVERIFY(failed.called && !failed.outcome); // a failure is the call's to get
        QVERIFY(reads.take("failed", call.deliver()));
        QVERIFY(call.called && !call.outcome->ok && !call.outcome->fetchedEarly);

        reads.invalidate();
        reads.settle("changedBefore", ok("old"));
        QVERIFY(changedBefore.called && !changedBefore.outcome);
        Received late;
        QVERIFY(!reads.take("changedAfter", late.deliver())); // fetched before the change: runs afresh
        QVERIFY(!reads.take("changedBefore", late.deliver()));
        QVERIFY(!late.called);
    }

    // A call that waits beside an early fetch is not sent the bytes a second
    // time; beside a stale or failed one it gets what a call gets.
    void aCallWaitingBesideAnEarlyFetchIsToldItIsCurrent() {
        FirstReads reads;
        reads.expect({"groupTree", "failed", "changed"});
        Received early, call, failedEarly, failedCall, changedEarly, changedCall;
        QVERIFY(reads.takeEarly("groupTree", early.deliver()));
        QVERIFY(reads.take("groupTree", call.deliver()));
        reads.settle("groupTree", ok("[1]"));
        QCOMPARE(early.outcome->text, std::string("[1]"));
        QVERIFY(call.outcome->fetchedEarly && call.outcome->text.empty());
        Received again;
        QVERIFY(!reads.take("groupTree", again.deliver()));

        QVERIFY(reads.takeEarly("failed", failedEarly.deliver()));
        QVERIFY(reads.take("failed", failedCall.deliver()));
        reads.settle("failed", FirstReads::Outcome{false, "{}"});
        QVERIFY(failedEarly.called && !failedEarly.outcome);
        QVERIFY(!failedCall.outcome->ok && !failedCall.outcome->fetchedEarly);

        QVERIFY(reads.takeEarly("changed", changedEarly.deliver()));
        QVERIFY(reads.take("changed", changedCall.deliver()));
        reads.invalidate();
        reads.settle("changed", ok("old"));
        QVERIFY(changedEarly.called && !changedEarly.outcome);
        QVERIFY(changedCall.called && !changedCall.outcome);
    }
};

QTEST_GUILESS_MAIN(FirstReadsTest)
#include "first_reads_test.moc"

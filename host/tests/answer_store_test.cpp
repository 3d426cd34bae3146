// SPDX-License-Identifier: MIT
// Long answers wait for the page's one fetch, under a URL nobody can guess,
// and never pile up when the page does not come for them.
#include "answer_store.h"

#include <QUrl>
#include <QtTest>

using namespace brimvale::host;

namespace {

// Stores answers in an AnswerStore and takes them back by the path of the URL that put() returned.
// The first test checks that an answer is given out once and that unknown paths get nothing. The
// second replaces the store's clock with testNow(), so moving g_now ages the answers without
// waiting.
std::chrono::steady_clock::time_point g_now;
std::chrono::steady_clock::time_point testNow() {
    return g_now;
}

QString pathOf(const QString& url) {
    return QUrl(url).path(QUrl::FullyDecoded);
}

} // namespace

class AnswerStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void handsEachAnswerOverOnceUnderItsOwnUrl() {
        AnswerStore store;
        const QString first = store.put(std::string("[1]"));
        const QString second = store.put(std::string("[2]"));
        QVERIFY(first.startsWith(QStringLiteral("brimvale://app/answers/")));
        QVERIFY(first != second);
        // The prefix is followed by exactly 32 characters.
        QCOMPARE(pathOf(first).size(), QStringLiteral("/answers/").size() + 32);

        QCOMPARE(store.take(pathOf(second)), std::optional<std::string>(std::string("[2]")));
        QCOMPARE(store.take(pathOf(second)), std::nullopt);
        QCOMPARE(store.take(QStringLiteral("/answers/")), std::nullopt);
        QCOMPARE(store.take(QStringLiteral("/answers/0123")), std::nullopt);
        // Only answer paths are the store's.
        QVERIFY(!AnswerStore::isAnswerPath(QStringLiteral("/index.html")));
        QCOMPARE(store.take(QStringLiteral("/index.html")), std::nullopt);
        // Taken last to show that the other answer's removal and the failed lookups left this one
        // in place.
        QCOMPARE(store.take(pathOf(first)), std::optional<std::string>(std::string("[1]")));
    }

    void dropsWhatThePageNeverFetched() {
        AnswerStore store;
        g_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        store.setClockForTests(&testNow);
        const QString old = store.put(std::string("old"));
        // With kKeptFor as K, "old" is stored at 0 and "recent" at K minus 1 s. Both are taken at
        // K, so an age of exactly K is already too old, while 1 s is not.
        g_now += AnswerStore::kKeptFor - std::chrono::seconds(1);
        const QString recent = store.put(std::string("recent"));
        g_now += std::chrono::seconds(1);
        QCOMPARE(store.take(pathOf(old)), std::nullopt);
        QCOMPARE(store.take(pathOf(recent)), std::optional<std::string>(std::string("recent")));
    }
};

QTEST_GUILESS_MAIN(AnswerStoreTest)
#include "answer_store_test.moc"

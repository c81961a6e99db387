/*
 * Checks the building blocks for asynchronous work: streams, cancellation, timeouts, scaled delays
 * and the counting of visible characters. runTask drives a coroutine to its end from an ordinary
 * test function, while timers play the producer or the one who cancels. Copies of a stream or a
 * token share one state, so a test can keep its own handle and act on what a running coroutine is
 * waiting for. The delay scale is shared by the whole process, so a test that changes it sets it
 * back to 1.0.
 */
#include "core/AsyncStream.h"
#include "core/CancellationToken.h"
#include "core/Delay.h"
#include "core/Graphemes.h"
#include "core/KestruneError.h"
#include "core/Timeout.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace kestrune;
using test::runTask;

namespace {

QCoro::Task<QList<int>> drainSlowly(AsyncStream<int> stream)
{
    QList<int> seen;
    // The loop ends when next() gives an empty optional. The test is for presence and not for the
    // number, so the first item, 0, does not end it.
    while (auto item = co_await stream.next()) {
        seen.append(*item);
        co_await Delay::sleep(std::chrono::milliseconds(2)); // a consumer slower than its producer
    }
    co_return seen;
}

// Tells through its result and the flag whether it ran to the end or was cancelled. The flag must
// outlive the coroutine, which may still be running when the race around it has been decided.
QCoro::Task<QString> slowWork(CancellationToken token, int ms, bool *observedCancel)
{
    const bool finished = co_await Delay::sleep(std::chrono::milliseconds(ms), token);
    if (!finished) {
        *observedCancel = true;
        co_return QStringLiteral("cancelled");
    }
    co_return QStringLiteral("done");
}

} // namespace

class TestAsyncPrimitives : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamKeepsOrderUnderASlowConsumer()
    {
        AsyncStream<int> stream;
        QTimer producer;
        int next = 0;
        connect(&producer, &QTimer::timeout, this, [&] {
            // Ten items arrive per tick, so 20 ticks make 200. The consumer pauses 2 ms after each
            // item and falls behind, so the stream has to buffer without losing or reordering
            // anything.
            for (int i = 0; i < 10; ++i)
                stream.push(next++);
            if (next >= 200) {
                producer.stop();
                stream.finish();
            }
        });
        producer.start(0);
        QList<int> expected;
        for (int i = 0; i < 200; ++i)
            expected.append(i);
        QCOMPARE(runTask(drainSlowly(stream)), expected);
    }

    void cancelWakesAWaitingConsumerAtOnce()
    {
        AsyncStream<int> stream;
        bool producerTold = false;
        stream.setOnCancel([&] { producerTold = true; });
        stream.push(1);
        // The stream is passed as a parameter and not captured: parameters are copied into the
        // coroutine and live as long as it does, while captures belong to the lambda object.
        auto consume = [](AsyncStream<int> s) -> QCoro::Task<int> {
            int count = 0;
            while (co_await s.next())
                ++count;
            co_return count;
        };
        QTimer::singleShot(20, this, [&] { stream.cancel(); });
        QElapsedTimer clock;
        clock.start();
        // The consumer has taken the one item and is waiting for the next when the cancel comes
        // after 20 ms. Its loop then ends normally, without an exception, at a count of 1.
        QCOMPARE(runTask(consume(stream)), 1);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(producerTold);
        stream.push(2); // pushes after cancel are dropped
        QCOMPARE(stream.pending(), 0);
    }

    void failureComesAfterBufferedItems()
    {
        AsyncStream<int> stream;
        stream.push(1);
        stream.push(2);
        // The failure is set before anyone reads, yet both items must come out first and only then
        // the exception.
        stream.failWith(KestruneError(QStringLiteral("Streaming error: boom")));
        auto consume = [](AsyncStream<int> s, QList<int> *got) -> QCoro::Task<QString> {
            try {
                while (auto item = co_await s.next())
                    got->append(*item);
            } catch (const KestruneError &e) {
                co_return e.message();
            }
            co_return QString();
        };
        QList<int> got;
        QCOMPARE(runTask(consume(stream, &got)), QStringLiteral("Streaming error: boom"));
        QCOMPARE(got, QList<int>({1, 2}));
    }

    void cancellationTokensAndChildren()
    {
        CancellationToken parent;
        CancellationToken child = parent.child();
        int calls = 0;
        {
            // The registration ends with this block, before the cancel, and takes its callback
            // with it. That is why calls is 1 below and not 101.
            CancellationRegistration gone(child, [&] { calls += 100; });
        }
        child.onCancel([&] { ++calls; });
        parent.cancel();
        QVERIFY(child.isCancelled());
        QCOMPARE(calls, 1);
        child.onCancel([&] { ++calls; }); // already cancelled: runs at once
        QCOMPARE(calls, 2);

        // The parent is a temporary and gone after this line; the child must work without it.
        CancellationToken lone = CancellationToken().child();
        lone.cancel();
        QVERIFY(lone.isCancelled());
    }

    void timeoutRaceCancelsTheLoser()
    {
        Delay::setScale(1.0);
        bool cancelled = false;
        auto fast = runTask(raceTimeout<QString>(
            [&](CancellationToken t) { return slowWork(t, 5, &cancelled); }, std::chrono::milliseconds(5000)));
        QCOMPARE(fast, std::optional<QString>(QStringLiteral("done")));
        QVERIFY(!cancelled);

        // The work would take a minute but gets 20 ms, so the race gives an empty optional. The
        // worker may notice its cancellation only after that, hence the wait for the flag.
        auto slow = runTask(raceTimeout<QString>(
            [&](CancellationToken t) { return slowWork(t, 60000, &cancelled); }, std::chrono::milliseconds(20)));
        QVERIFY(!slow.has_value());
        QVERIFY(test::waitUntil([&] { return cancelled; }));

        // The parent's cancellation ends the race as well.
        CancellationToken parent;
        bool childCancelled = false;
        QTimer::singleShot(10, this, [&] { parent.cancel(); });
        // Work and limit both last a minute, so only the parent's cancel after 10 ms can end this
        // quickly.
        auto stopped = runTask(raceTimeout<QString>(
            [&](CancellationToken t) { return slowWork(t, 60000, &childCancelled); }, std::chrono::milliseconds(60000),
            parent));
        QVERIFY(!stopped.has_value());
        QVERIFY(test::waitUntil([&] { return childCancelled; }));
    }

    void delayScaleShortensWaits()
    {
        Delay::setScale(0.001);
        QElapsedTimer clock;
        clock.start();
        // At a scale of 0.001 the 60 seconds become 60 ms. The result is true because the delay
        // ran out and was not cancelled.
        QVERIFY(runTask(Delay::sleep(std::chrono::seconds(60))));
        QVERIFY(clock.elapsed() < 5000);
        Delay::setScale(1.0);
    }

    void graphemeClusters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("firstTwo");
        QTest::newRow("ascii") << QStringLiteral("hello") << 5 << QStringLiteral("he");
        QTest::newRow("crlf is one") << QStringLiteral("a\r\nb") << 3 << QStringLiteral("a\r\n");
        QTest::newRow("combining accent") << QStringLiteral("e\u0301te") << 3 << QStringLiteral("e\u0301t");
        QTest::newRow("emoji family") << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!x")
                                      << 3
                                      << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7!");
        // One visible character where two are asked for: the prefix is then the whole text.
        QTest::newRow("flag") << QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA") << 1
                              << QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
        QTest::newRow("empty") << QString() << 0 << QString();
    }
    void graphemeClusters()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, firstTwo);
        QCOMPARE(Graphemes::count(text), qsizetype(count));
        QCOMPARE(Graphemes::prefix(text, 2), firstTwo);
        QCOMPARE(Graphemes::prefix(text, count + 5), text);
        // Prefix and suffix must meet without a gap or overlap: "he" and "llo" for "hello". With
        // fewer than two characters qMax keeps the suffix length at 0 instead of letting it go
        // negative.
        QCOMPARE(Graphemes::prefix(text, 2) + Graphemes::suffix(text, qMax(0, count - 2)), text);
        QCOMPARE(Graphemes::truncated(text, count), text);
    }
};

QTEST_GUILESS_MAIN(TestAsyncPrimitives)
#include "tst_AsyncStream.moc"

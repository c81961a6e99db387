/*
 * Checks two helpers of the transcript: when the jump button shows, and how Markdown turns into
 * text for copying. The button's check passes the current state in with the distance, so 60 leaves
 * it as it was.
 */
#include "chat/TranscriptSupport.h"
#include "support/TestEnvironment.h"

#include <QTest>

using namespace kestrune;

class TestTranscriptSupport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The "Latest" button appears past 100 and leaves only within 28.
    void latestHysteresis_data()
    {
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("expected");
        QTest::newRow("60 keeps hidden") << 60.0 << false << false;
        QTest::newRow("60 keeps shown") << 60.0 << true << true;
        QTest::newRow("100 does not show") << 100.0 << false << false;
        QTest::newRow("101 shows") << 101.0 << false << true;
        QTest::newRow("28 hides") << 28.0 << true << false;
        QTest::newRow("29 stays") << 29.0 << true << true;
        QTest::newRow("at the end") << 0.0 << false << false;
        // A negative distance counts as being at the end, so even a button that is shown goes
        // away.
        QTest::newRow("past the end") << -40.0 << true << false;
    }
    void latestHysteresis()
    {
        QFETCH(double, distance);
        QFETCH(bool, shown);
        QFETCH(bool, expected);
        QCOMPARE(jumpToLatestVisible(distance, shown), expected);
    }

    // Copying reads the Markdown as plain text, names with underscores intact.
    void plainTextKeepsNames()
    {
        kestrune::test::TestEnvironment env;
        // Both arguments are null: plainText works without either. The object belongs to the
        // caller, hence the delete at the end.
        auto *support = TranscriptSupport::create(nullptr, nullptr);
        const QString text = support->plainText(
            QStringLiteral("Use **snake_case** names:\n\n```sh\nls -la my_dir/*_test.py\n```\n"));
        QVERIFY2(text.contains(QLatin1String("snake_case")), qPrintable(text));
        // Inside the code block the single star and the underscores are content, not emphasis, and
        // must survive. The line holds no double star, so the check below can only trip over the
        // bold marks.
        QVERIFY2(text.contains(QLatin1String("ls -la my_dir/*_test.py")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("**")));
        delete support;
    }
};

QTEST_GUILESS_MAIN(TestTranscriptSupport)
#include "tst_TranscriptSupport.moc"

/*
 * Checks a cursor that reads JSON text from the front and moves past whatever a successful call
 * matched. The string tests are table driven and give each row a fresh cursor, while the integer
 * test walks one object with a single cursor, so its calls must follow the order of the text. A
 * refusal shows as an empty optional or as false.
 */
#include "providers/JsonCursor.h"

#include <QTest>

using namespace kestrune;

class TestJsonCursor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsStrings_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII") << QByteArray("\"plain text\"") << QStringLiteral("plain text");
        QTest::newRow("escapes") << QByteArray("\"q\\\" b\\\\ s\\/ \\n\\t\\r\\b\\f\"")
                                 << QStringLiteral("q\" b\\ s/ \n\t\r\b\f");
        QTest::newRow("unicode escapes") << QByteArray("\"\\u00e9\\u2014\\ud83d\\ude42\"")
                                         << QStringLiteral("é—🙂");
        // The literal is split after \x9f because a hex escape takes in every hex digit that
        // follows, and the next letter, e, is one.
        QTest::newRow("raw UTF-8 then an escape") << QByteArray("\"Gr\xc3\xbc\xc3\x9f"
                                                                "e\\n\"")
                                                  << QStringLiteral("Grüße\n");
    }

    void readsStrings()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        JsonCursor cursor(json);
        QCOMPARE(cursor.readString(), std::optional<QString>(expected));
        QVERIFY(cursor.atEnd());
    }

    // Anything a full parser might read differently is left to it.
    void refusesWhatItCannotReadExactly_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("lone surrogate") << QByteArray("\"\\ud83d\"");
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"");
        QTest::newRow("control character") << QByteArray("\"a\x01\"");
        QTest::newRow("unknown escape") << QByteArray("\"\\q\"");
        QTest::newRow("unterminated") << QByteArray("\"abc");
        QTest::newRow("not a string") << QByteArray("12");
    }

    void refusesWhatItCannotReadExactly()
    {
        QFETCH(QByteArray, json);
        JsonCursor cursor(json);
        QVERIFY(!cursor.readString());
    }

    void readsIntegersAndLiterals()
    {
        JsonCursor cursor("{\"index\":-42,\"n\":0}");
        QVERIFY(cursor.skip("{\"index\":"));
        QCOMPARE(cursor.readInteger(), std::optional<qint64>(-42));
        // A failed skip must leave the position alone: the cursor is at the comma here, and the
        // next skip still has to match from there.
        QVERIFY(!cursor.skip("}"));
        QVERIFY(cursor.skip(",\"n\":"));
        QCOMPARE(cursor.readInteger(), std::optional<qint64>(0));
        QVERIFY(cursor.skip("}"));
        QVERIFY(cursor.atEnd());
        // 1.5 and 2e3 must be refused whole, not read as 1 and 2. 9223372036854775808 is one more
        // than a qint64 can hold, while the largest value itself is read below.
        for (const char *bad : {"01", "1.5", "2e3", "-", "9223372036854775808", ""})
            QVERIFY2(!JsonCursor(bad).readInteger(), bad);
        QCOMPARE(JsonCursor("9223372036854775807").readInteger(), std::optional<qint64>(9223372036854775807LL));
    }
};

QTEST_GUILESS_MAIN(TestJsonCursor)
#include "tst_json_cursor.moc"

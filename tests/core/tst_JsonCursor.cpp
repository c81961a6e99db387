/*
 * Tests a forward-only JSON reader that takes strings, integers, objects and skipped values from a
 * byte buffer. A cursor is moved by successful reads and skips, and atEnd shows that the input was
 * used up. The reader may refuse valid JSON, but must not accept what the full parser would reject
 * or read a value differently, and most of the cases here probe that boundary.
 */
#include "core/JsonCursor.h"

#include <QJsonDocument>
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
        // The last two escapes are a surrogate pair and must be joined into one character,
        // U+1F642.
        QTest::newRow("unicode escapes") << QByteArray("\"\\u00e9\\u2014\\ud83d\\ude42\"")
                                         << QStringLiteral("é—🙂");
        // The literal is split because a hex escape takes as many hex digits as follow: the "e"
        // after \x9f would otherwise become part of it.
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
        // The value alone would not show that the closing quote was consumed as well.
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
        // A skip that does not match must leave the cursor where it was, or the skip of the comma
        // on the next line would fail.
        QVERIFY(!cursor.skip("}"));
        QVERIFY(cursor.skip(",\"n\":"));
        QCOMPARE(cursor.readInteger(), std::optional<qint64>(0));
        QVERIFY(cursor.skip("}"));
        QVERIFY(cursor.atEnd());
        // The long number is one above the largest qint64 and must be refused instead of wrapping
        // round; the largest itself is accepted below.
        for (const char *bad : {"01", "1.5", "2e3", "-", "9223372036854775808", ""})
            QVERIFY2(!JsonCursor(bad).readInteger(), bad);
        QCOMPARE(JsonCursor("9223372036854775807").readInteger(), std::optional<qint64>(9223372036854775807LL));
    }

    // Skipping never accepts what the full parser refuses; it may refuse more (then the caller
    // falls back to the full parser).
    void skipsValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("skips");
        QTest::newRow("string with escapes") << QByteArray("\"a\\\"b\\u00e9\\ud83d\\ude42\"") << true;
        QTest::newRow("numbers") << QByteArray("[0,-0,12,-3.25,1e5,2E-3,4.5e+1]") << true;
        QTest::newRow("literals") << QByteArray("[true,false,null]") << true;
        QTest::newRow("nested with blanks") << QByteArray(" { \"a\" : [ { } , [ ] , { \"b\" : null } ] } ") << true;
        QTest::newRow("raw UTF-8") << QByteArray("\"Gr\xc3\xbc\xc3\x9f"
                                                 "e\"")
                                   << true;
        QTest::newRow("leading zero") << QByteArray("01") << false;
        QTest::newRow("bare point") << QByteArray("1.") << false;
        QTest::newRow("bare exponent") << QByteArray("1e") << false;
        QTest::newRow("plus sign") << QByteArray("+1") << false;
        QTest::newRow("broken literal") << QByteArray("nul") << false;
        QTest::newRow("trailing comma") << QByteArray("[1,]") << false;
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << false;
        QTest::newRow("unterminated object") << QByteArray("{\"a\":1") << false;
        // The byte C3 opens a two-byte sequence, and the quote after it cannot be its second byte.
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xc3\"") << false;
        QTest::newRow("control character") << QByteArray("\"\x01\"") << false;
        QTest::newRow("lone surrogate") << QByteArray("\"\\udc00\"") << false;
        QTest::newRow("single quotes") << QByteArray("'a'") << false;
        // Found by fuzzing: the full parser refuses a number no double can hold.
        QTest::newRow("exponent too large") << QByteArray("1e3082") << false;
        // 400 nines are close to 1e400, beyond the double limit of about 1.8e308; the 1.5e308 in
        // the next row is still below it.
        QTest::newRow("too many digits") << QByteArray(400, '9') << false;
        QTest::newRow("large but finite") << QByteArray("1.5e308") << true;
        // The brackets are balanced and the JSON is valid, so this row pins a refusal for nesting
        // depth alone.
        QByteArray deep(80, '[');
        deep += QByteArray(80, ']');
        QTest::newRow("very deep") << deep << false;
    }

    void skipsValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, skips);
        // Inside an object the value is followed by a brace, so the test also shows that skipping
        // stops exactly at the value's end.
        const QByteArray wrapped = "{\"v\":" + value + "}";
        JsonCursor cursor(wrapped);
        // The callback has to consume the value that belongs to the name; its false result makes
        // readObject fail.
        const bool skipped = cursor.readObject([&](QByteArrayView) { return cursor.skipValue(); }) && cursor.atEnd();
        QCOMPARE(skipped, skips);
        // Checked in one direction only: a refused value may still be valid JSON, as the deeply
        // nested row is.
        if (skipped)
            QVERIFY(!QJsonDocument::fromJson(wrapped).isNull());
    }

    void walksObjectsInAnyOrder()
    {
        JsonCursor cursor(" {\"b\": \"x\" , \"a\" :7, \"c\":{\"d\":[1]} } ");
        QStringList names;
        std::optional<QString> b;
        std::optional<qint64> a;
        QVERIFY(cursor.readObject([&](QByteArrayView name) {
            names.append(QString::fromUtf8(name));
            // The assignment keeps the value for the checks below, and has_value tells readObject
            // whether the read succeeded.
            if (name == "a")
                return (a = cursor.readInteger()).has_value();
            if (name == "b")
                return (b = cursor.readString()).has_value();
            return cursor.skipValue();
        }));
        QVERIFY(cursor.atEnd());
        QCOMPARE(names, (QStringList {"b", "a", "c"}));
        QCOMPARE(a, std::optional<qint64>(7));
        QCOMPARE(b, std::optional<QString>(QStringLiteral("x")));
        // The escape spells the name "a". The callback compares plain bytes, so such a name is
        // refused instead of being passed on in a form that would match nothing.
        JsonCursor escaped("{\"\\u0061\":1}");
        QVERIFY(!escaped.readObject([&](QByteArrayView) { return escaped.skipValue(); }));
    }
};

QTEST_GUILESS_MAIN(TestJsonCursor)
#include "tst_JsonCursor.moc"

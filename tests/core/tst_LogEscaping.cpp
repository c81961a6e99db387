/*
 * Checks that text bound for a log record is escaped so it cannot start a new line or smuggle in
 * control characters. One table of rows drives both forms, the QString one and the one that fills
 * a caller's buffer, and a second test feeds the buffer form malformed UTF-8 and buffers that are
 * too small.
 */
#include "core/LogEscaping.h"

#include <QTest>

using namespace kestrune;

class TestLogEscaping : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Both forms, the one for records and the crash handler's over UTF-8, give the same text.
    void escapesWhatCouldBreakARecord_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        const auto row = [](const char *name, const QString &text, const char *escaped) {
            QTest::newRow(name) << text << QString::fromUtf8(escaped);
        };
        row("forged record", QStringLiteral("ok\n[2026-01-01 00:00:00] [CRASH] [App] fake"),
            "ok\\n[2026-01-01 00:00:00] [CRASH] [App] fake");
        row("carriage return and tab", QStringLiteral("a\r\nb\tc"), "a\\r\\nb\\tc");
        row("other C0 controls and DEL", QStringLiteral("\x1b[31mred\x7f") + QChar(0x01), "\\x1B[31mred\\x7F\\x01");
        // Code points above 0x7F take the four-digit form, so \x80 and up can stand for raw bytes
        // that are not valid UTF-8.
        row("C1 and Unicode separators", QString(QChar(0x85)) + u'x' + QChar(0x2028) + QChar(0x2029),
            "\\u0085x\\u2028\\u2029");
        row("printable text stays", QStringLiteral("Grüße \\n C:\\path — \U0001F600"),
            "Grüße \\n C:\\path — \U0001F600");
        row("empty", QString(), "");
    }
    void escapesWhatCouldBreakARecord()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(LogEscaping::escaped(text), escaped);
        const QByteArray utf8 = text.toUtf8();
        char buffer[256];
        char *end = LogEscaping::appendEscaped(buffer, buffer + sizeof buffer, utf8.constData());
        // The length comes from the returned end pointer, not from a terminating zero.
        QCOMPARE(QByteArray(buffer, end - buffer), escaped.toUtf8());
    }

    void crashFormKeepsTheLogValidUtf8AndItsBuffer()
    {
        char buffer[64];
        // A stray continuation byte, a cut sequence, an overlong slash, an encoded surrogate.
        char *end = LogEscaping::appendEscaped(buffer, buffer + sizeof buffer, "a\x80 b\xC3 \xC0\xAF \xED\xA0\x80");
        QCOMPARE(QByteArray(buffer, end - buffer), QByteArray("a\\x80 b\\xC3 \\xC0\\xAF \\xED\\xA0\\x80"));

        // An escape that does not fit whole is left out with the rest.
        end = LogEscaping::appendEscaped(buffer, buffer + 4, "abc\ndef");
        // After "abc" one byte is left and \n needs two. The "d" would fit, but output stops at
        // the first piece that does not.
        QCOMPARE(QByteArray(buffer, end - buffer), QByteArray("abc"));
        end = LogEscaping::appendEscaped(buffer, buffer + 3, "a\xE2\x82\xAC");
        // The euro sign takes three bytes and two are left, so none of it is written.
        QCOMPARE(QByteArray(buffer, end - buffer), QByteArray("a"));
    }
};

QTEST_GUILESS_MAIN(TestLogEscaping)
#include "tst_LogEscaping.moc"

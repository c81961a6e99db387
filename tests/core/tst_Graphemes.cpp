/*
 * Checks the counting and cutting of grapheme clusters, the units a reader sees as single
 * characters. One test compares the counts with Qt's own boundary finder over the basic plane, the
 * other takes fixed texts with known results.
 */
#include "core/Graphemes.h"

#include <QTest>
#include <QTextBoundaryFinder>

using namespace kestrune;

namespace {

// The finder starts at position 0, so each successful step closes one cluster: "abc" yields 1, 2,
// 3 and then -1, which makes 3.
qsizetype finderCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype clusters = 0;
    while (finder.toNextBoundary() >= 0)
        ++clusters;
    return clusters;
}

} // namespace

class TestGraphemes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The shortcut for texts of single-unit clusters must agree with the full rules for every
    // code point of the basic plane, beside a letter, itself and a line feed.
    void shortcutAgreesWithBoundaryRules()
    {
        int mismatches = 0;
        for (char32_t code = 0; code <= 0xFFFF; ++code) {
            // Half of a surrogate pair is no character by itself, so U+D800 to U+DFFF are left
            // out.
            if (QChar::isSurrogate(code))
                continue;
            const QChar c {char16_t(code)};
            const QString samples[] = {QString(u'a') + c, QString(c) + u'a', QString(2, c), QString(c) + u'\n'};
            for (const QString &sample : samples) {
                // The counter rises on each mismatch, but only the first ten are printed, so a
                // broad failure does not flood the output.
                if (Graphemes::count(sample) != finderCount(sample) && ++mismatches <= 10)
                    qWarning("U+%04X: %lld clusters, the rules say %lld", unsigned(code),
                        qlonglong(Graphemes::count(sample)), qlonglong(finderCount(sample)));
            }
        }
        QCOMPARE(mismatches, 0);
    }

    void countsAndCuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("firstTwo");

        QTest::newRow("ASCII") << QStringLiteral("abc") << qsizetype(3) << QStringLiteral("ab");
        QTest::newRow("CR LF") << QStringLiteral("\r\nx") << qsizetype(2) << QStringLiteral("\r\nx");
        QTest::newRow("Cyrillic") << QStringLiteral("файл") << qsizetype(4) << QStringLiteral("фа");
        QTest::newRow("Cyrillic with a combining accent")
            << QStringLiteral("фа\u0301йл") << qsizetype(4) << QStringLiteral("фа\u0301");
        QTest::newRow("CJK") << QStringLiteral("日本語") << qsizetype(3) << QStringLiteral("日本");
        // Man, zero-width joiner and woman are five UTF-16 units but one cluster; with the x that
        // makes two, so the prefix is the whole text.
        QTest::newRow("emoji family") << QStringLiteral("\U0001F468\u200D\U0001F469x") << qsizetype(2)
                                      << QStringLiteral("\U0001F468\u200D\U0001F469x");
    }

    void countsAndCuts()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QFETCH(QString, firstTwo);
        QCOMPARE(Graphemes::count(text), count);
        QCOMPARE(Graphemes::prefix(text, 2), firstTwo);
    }
};

QTEST_GUILESS_MAIN(TestGraphemes)
#include "tst_Graphemes.moc"

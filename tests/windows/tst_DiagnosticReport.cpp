/*
 * Checks the plain-text diagnostic report, its length cap, the mailto link that carries a body,
 * and the shortening of home paths. Reports are built from sample inputs and read back one section
 * at a time, so a test can change one field and see which section moves. The link tests encode a
 * subject and body and then decode them as a mail program would.
 */
#include "core/AppConstants.h"
#include "support/TestEnvironment.h"
#include "windows/DiagnosticReport.h"

#include <QTest>
#include <QUrlQuery>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Sets only the version, system, date and log path. The user messages, health summary, errors and
// patterns stay empty, which is what brings out the placeholder texts in the first report.
DiagnosticReport::Inputs sampleInputs()
{
    DiagnosticReport::Inputs inputs;
    inputs.version = QStringLiteral("1.2.3");
    inputs.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)");
    inputs.date = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    inputs.logPath = QStringLiteral("~/.local/share/Kestrune/diagnostics.log");
    return inputs;
}

// Returns the text between a title line and the next blank line followed by a dashed title, or the
// rest of the report for the last section. An absent title gives "<missing>", so it can't be
// confused with an empty section. A body that itself holds a blank line and then "--- " would be
// returned short.
QString section(const QString &report, const QString &title)
{
    const QString head = QStringLiteral("--- ") + title + QStringLiteral(" ---\n");
    const qsizetype start = report.indexOf(head);
    if (start < 0)
        return QStringLiteral("<missing>");
    const qsizetype from = start + head.size();
    const qsizetype end = report.indexOf(QStringLiteral("\n\n--- "), from);
    return report.mid(from, end < 0 ? -1 : end - from);
}

} // namespace

class TestDiagnosticReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void report()
    {
        DiagnosticReport::Inputs inputs = sampleInputs();
        const QString empty = DiagnosticReport::build(inputs);
        // The check stops at the date's label, so the date format is not pinned here.
        QVERIFY(empty.startsWith(QStringLiteral("--- Kestrune Diagnostic Report ---\nApp Version: 1.2.3\nOS: Debian "
                                                "GNU/Linux 12 (bookworm) (kernel 6.1.0)\nDate: ")));
        QCOMPARE(section(empty, QStringLiteral("User Issue")), QStringLiteral("No description provided"));
        QCOMPARE(section(empty, QStringLiteral("Health Report")), QStringLiteral("No report generated"));
        QCOMPARE(section(empty, QStringLiteral("Recent Errors")), QStringLiteral("None"));
        QCOMPARE(section(empty, QStringLiteral("Error Patterns")), QStringLiteral("None"));
        QCOMPARE(section(empty, QStringLiteral("Note")),
            QStringLiteral("For full diagnostics, attach: ~/.local/share/Kestrune/diagnostics.log"));

        // Messages are joined by a single line break, and a break inside one is kept, so three
        // messages give four lines.
        inputs.userMessages
            = {QStringLiteral("first"), QStringLiteral("second\nwith a break"), QStringLiteral("third")};
        inputs.healthSummary = QStringLiteral("All systems healthy.");
        inputs.recentErrors = {QStringLiteral("e1"), QStringLiteral("e2")};
        inputs.errorPatterns = {QStringLiteral("p1")};
        const QString full = DiagnosticReport::build(inputs);
        QCOMPARE(section(full, QStringLiteral("User Issue")), QStringLiteral("first\nsecond\nwith a break\nthird"));
        QCOMPARE(section(full, QStringLiteral("Health Report")), QStringLiteral("All systems healthy."));
        QCOMPARE(section(full, QStringLiteral("Recent Errors")), QStringLiteral("e1\ne2"));
        QCOMPARE(section(full, QStringLiteral("Error Patterns")), QStringLiteral("p1"));
        QCOMPARE(DiagnosticReport::subject(QStringLiteral("1.2.3")), QStringLiteral("Kestrune Bug Report - v1.2.3"));
    }

    // The user's words go first; what the log says survives.
    void capCutsTheUserIssueFirst()
    {
        DiagnosticReport::Inputs inputs = sampleInputs();
        inputs.recentErrors = {QStringLiteral("[ERROR] the one line that matters")};
        inputs.userMessages = {QString(40000, u'a')};
        const QString report = DiagnosticReport::build(inputs);
        // The size must equal the cap exactly, so the cut marker is counted within it and not
        // added on top.
        QCOMPARE(report.size(), DiagnosticReport::maxBodyCharacters);
        QVERIFY(section(report, QStringLiteral("User Issue")).endsWith(QStringLiteral("a\u2026 (cut)")));
        QCOMPARE(section(report, QStringLiteral("Recent Errors")), inputs.recentErrors.first());

        // Even the rest too long: the end is cut.
        inputs.userMessages = {QStringLiteral("short")};
        // Shortening a five-letter user message can't make room for 40000 characters of patterns,
        // so the cut falls inside the patterns and the report ends there.
        inputs.errorPatterns = {QString(40000, u'p')};
        const QString capped = DiagnosticReport::build(inputs);
        QCOMPARE(capped.size(), DiagnosticReport::maxBodyCharacters);
        QVERIFY(capped.endsWith(QStringLiteral("p\u2026 (cut)")));

        inputs.errorPatterns = {QStringLiteral("short")};
        QVERIFY(DiagnosticReport::build(inputs).size() < 1000); // under the cap: nothing cut
    }

    void mailLinkRoundTrip_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("spaces and breaks") << QStringLiteral("two words\nnext line\r\nthird");
        // Each character here has a meaning in a URL: "&" splits the query, "#" starts a fragment,
        // and the literal "%20" must come back as three characters, not as a space.
        QTest::newRow("ampersand and plus") << QStringLiteral("a&b=c+d %20 ?x#y");
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße — 日本語 \U0001F600");
    }
    void mailLinkRoundTrip()
    {
        QFETCH(QString, body);
        const QString subject = QStringLiteral("Kestrune Bug Report - v1.0 & more+");
        const QUrl link = DiagnosticReport::mailLink(QString::fromLatin1(AppConstants::supportEmail), subject, body);
        QVERIFY(link.isValid());
        QCOMPARE(link.scheme(), QStringLiteral("mailto"));
        QCOMPARE(link.path(), QString::fromLatin1(AppConstants::supportEmail));
        const QByteArray encoded = link.toEncoded();
        // The raw form is checked as well because QUrlQuery leaves "+" as it is. An unescaped plus
        // would pass the round trip below, yet a program that reads "+" as a space would change
        // the text.
        QVERIFY2(!encoded.contains(' ') && !encoded.contains('+') && !encoded.contains('\n'), encoded.constData());
        // What a mail program does with the link: split the query at "&", then percent-decode.
        const QUrlQuery query(link);
        // FullyDecoded is needed because the default decoding may leave some escapes, such as that
        // of the percent sign, in place.
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), body);
    }

    void homeIsWrittenAsTilde()
    {
        TestEnvironment env;
        QCOMPARE(DiagnosticReport::homeRelative(env.home() + QStringLiteral("/.local/share/Kestrune")),
            QStringLiteral("~/.local/share/Kestrune"));
        // A path outside the home directory comes back unchanged.
        QCOMPARE(DiagnosticReport::homeRelative(QStringLiteral("/var/data")), QStringLiteral("/var/data"));
        // The system version is read from the machine running the test, so only the fixed wording
        // around the kernel is compared.
        QVERIFY(DiagnosticReport::systemVersion().contains(QStringLiteral(" (kernel ")));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticReport)
#include "tst_DiagnosticReport.moc"

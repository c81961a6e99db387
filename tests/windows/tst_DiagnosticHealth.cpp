/*
 * Checks how a health report and a list of log patterns become a summary line, an overall status
 * and rows. The fixture gives the model callbacks that read the fixture's own fields, so a test
 * fills those fields first and then runs diagnose().
 */
#include "HealthReports.h"
#include "support/TestEnvironment.h"
#include "windows/DiagnosticHealth.h"

#include <QTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

using Status = HealthChecker::Status;

// The health part over the test's own checks and log patterns.
struct Health {
    HealthChecker::HealthReport health = reportOf({check(QStringLiteral("Database"), Status::Ok)});
    QStringList patterns;
    DiagnosticHealth model {services()};

    // The callbacks hold this and read the fields when called, so values set after construction
    // still reach the model. A copied or moved Health would keep pointing at the old object.
    DiagnosticServices services()
    {
        DiagnosticServices s;
        s.checkAndRepair = [this] { return readyReport(health); };
        s.errorPatterns = [this] { return patterns; };
        return s;
    }
};

} // namespace

class TestDiagnosticHealth : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void healthSummary()
    {
        Health c;
        QVERIFY(!c.model.hasHealthReport());
        c.health = reportOf({check(QStringLiteral("Database"), Status::Critical, QStringLiteral("restore")),
            check(QStringLiteral("Disk Space"), Status::Warning, QStringLiteral("free space")),
            check(QStringLiteral("Memory"), Status::Warning),
            check(QStringLiteral("API Keys"), Status::Ok, QStringLiteral("never shown"))});
        c.patterns = {QStringLiteral("Net: 3 errors")};
        runTask(c.model.diagnose());
        QVERIFY(!c.model.isRunningDiagnostics());
        // One critical check and two warnings make 3; the Ok check is not counted.
        QCOMPARE(c.model.summaryLine(), QStringLiteral("3 issues found"));
        QCOMPARE(c.model.summaryStatus(), QStringLiteral("critical"));
        QCOMPARE(c.model.errorPatterns(), c.patterns);
        const QVariantList rows = c.model.healthChecks();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].toMap().value(QStringLiteral("suggestedFix")).toString(), QStringLiteral("restore"));
        // A fix text supplied with an Ok check is dropped from its row.
        QCOMPARE(rows[3].toMap().value(QStringLiteral("suggestedFix")).toString(), QString());

        QCOMPARE(DiagnosticHealth::summaryLine(reportOf({check(QStringLiteral("Disk"), Status::Warning)})),
            QStringLiteral("1 issue found"));
        // A report with no checks counts as healthy.
        QCOMPARE(DiagnosticHealth::summaryLine(reportOf({})), QStringLiteral("All systems healthy"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticHealth)
#include "tst_DiagnosticHealth.moc"

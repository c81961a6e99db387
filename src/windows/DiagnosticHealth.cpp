/*
 * Runs the health checks and presents their latest result. diagnose() awaits the check service,
 * stores the report with its error patterns and then signals; the readers derive their texts and
 * maps from that stored report and give an empty value until a first run has finished.
 */
#include "windows/DiagnosticHealth.h"

#include <QLocale>
#include <QPointer>

namespace kestrune {

DiagnosticHealth::DiagnosticHealth(DiagnosticServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

QString DiagnosticHealth::summaryLine(const HealthChecker::HealthReport &report)
{
    if (!HealthChecker::hasIssues(report))
        return QStringLiteral("All systems healthy");
    qsizetype n = 0;
    // Each comparison adds 1 for a check that is not Ok: one ok, one warning and one critical give
    // "2 issues found".
    for (const HealthChecker::Check &check : report.checks)
        n += check.status != HealthChecker::Status::Ok;
    return QString::number(n) + (n == 1 ? QStringLiteral(" issue found") : QStringLiteral(" issues found"));
}

QString DiagnosticHealth::statusName(HealthChecker::Status status)
{
    switch (status) {
    case HealthChecker::Status::Ok:
        return QStringLiteral("ok");
    case HealthChecker::Status::Warning:
        return QStringLiteral("warning");
    case HealthChecker::Status::Critical:
        return QStringLiteral("critical");
    }
    // Reached only for a value that none of the cases names.
    return QStringLiteral("ok");
}

std::optional<QString> DiagnosticHealth::summary() const
{
    if (!m_healthReport)
        return std::nullopt;
    QString text = HealthChecker::summary(*m_healthReport);
    // A report always says which model server it was about, also when all is well.
    const std::optional<HealthChecker::Check> provider = m_healthReport->check(QStringLiteral("LLM Provider"));
    if (provider && provider->status == HealthChecker::Status::Ok)
        text += QStringLiteral("\n") + provider->area + QStringLiteral(": ") + provider->detail;
    return text;
}

QVariantList DiagnosticHealth::healthChecks() const
{
    QVariantList list;
    if (!m_healthReport)
        return list;
    for (const HealthChecker::Check &check : m_healthReport->checks) {
        // This also guards the dereference below, and holds back a fix suggested for a check that
        // is Ok.
        const bool showsFix = check.status != HealthChecker::Status::Ok && check.suggestedFix;
        list.append(QVariantMap {
            {QStringLiteral("area"), check.area},
            {QStringLiteral("status"), statusName(check.status)},
            {QStringLiteral("detail"), check.detail},
            {QStringLiteral("suggestedFix"), showsFix ? *check.suggestedFix : QString()},
        });
    }
    return list;
}

QString DiagnosticHealth::healthTime() const
{
    if (!m_healthReport)
        return {};
    return QLocale().toString(m_healthReport->timestamp.toLocalTime().time(), QLocale::ShortFormat);
}

QString DiagnosticHealth::summaryLine() const
{
    return m_healthReport ? summaryLine(*m_healthReport) : QString();
}

QString DiagnosticHealth::summaryStatus() const
{
    if (!m_healthReport)
        return {};
    // Tested first, so one critical check outweighs any number of warnings.
    if (HealthChecker::hasCritical(*m_healthReport))
        return QStringLiteral("critical");
    return HealthChecker::hasIssues(*m_healthReport) ? QStringLiteral("warning") : QStringLiteral("ok");
}

void DiagnosticHealth::runDiagnostics()
{
    // The task may be dropped: a QCoro coroutine starts at once and runs on without being awaited.
    diagnose();
}

QCoro::Task<> DiagnosticHealth::diagnose()
{
    QPointer<DiagnosticHealth> self(this);
    // Only the caller that starts the run announces it; a joining caller goes straight to the
    // await.
    if (!m_isRunningDiagnostics) {
        m_isRunningDiagnostics = true;
        Q_EMIT isRunningDiagnosticsChanged();
    }
    // The engine runs one check at a time: a second caller shares the run under way.
    HealthChecker::HealthReport report = co_await m_services.checkAndRepair();
    // The object may have been destroyed during the await, so no member is touched before this
    // test.
    if (!self)
        co_return;
    m_healthReport = std::move(report);
    m_errorPatterns = m_services.errorPatterns ? m_services.errorPatterns() : QStringList();
    m_isRunningDiagnostics = false;
    // Sent after report, patterns and flag are all set, because the chat rebuilds its prompt from
    // them inside this signal.
    Q_EMIT healthReportChanged();
    Q_EMIT isRunningDiagnosticsChanged();
}

} // namespace kestrune

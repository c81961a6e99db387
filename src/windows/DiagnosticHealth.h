#pragma once

#include "automation/HealthChecker.h"
#include "windows/DiagnosticServices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace kestrune {

// The diagnostic centre's health report: the checks (with their repairs) and the recurring log
// errors, run when the window is shown and from its re-run button. Main thread.
class DiagnosticHealth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by DiagnosticCentreViewModel")
    Q_PROPERTY(bool hasHealthReport READ hasHealthReport NOTIFY healthReportChanged)
    // One map per check: {area, status ("ok", "warning", "critical"), detail, suggestedFix}.
    Q_PROPERTY(QVariantList healthChecks READ healthChecks NOTIFY healthReportChanged)
    Q_PROPERTY(QString healthTime READ healthTime NOTIFY healthReportChanged)
    Q_PROPERTY(QString summaryLine READ summaryLine NOTIFY healthReportChanged)
    Q_PROPERTY(QString summaryStatus READ summaryStatus NOTIFY healthReportChanged)
    Q_PROPERTY(QStringList errorPatterns READ errorPatterns NOTIFY healthReportChanged)
    Q_PROPERTY(bool isRunningDiagnostics READ isRunningDiagnostics NOTIFY isRunningDiagnosticsChanged)

public:
    explicit DiagnosticHealth(DiagnosticServices services, QObject *parent = nullptr);

    // "All systems healthy", "1 issue found", "3 issues found".
    static QString summaryLine(const HealthChecker::HealthReport &report);
    static QString statusName(HealthChecker::Status status);

    const std::optional<HealthChecker::HealthReport> &healthReport() const { return m_healthReport; }
    bool hasHealthReport() const { return m_healthReport.has_value(); }
    // The report as the assistant and the bug report read it; none before the first run.
    std::optional<QString> summary() const;
    QVariantList healthChecks() const;
    QString healthTime() const;
    QString summaryLine() const;
    QString summaryStatus() const;
    QStringList errorPatterns() const { return m_errorPatterns; }
    bool isRunningDiagnostics() const { return m_isRunningDiagnostics; }

    // Runs the health checks (with their repairs) and the log analysis. A call while one runs
    // joins it.
    Q_INVOKABLE void runDiagnostics();
    QCoro::Task<> diagnose();

Q_SIGNALS:
    void healthReportChanged();
    void isRunningDiagnosticsChanged();

private:
    DiagnosticServices m_services;
    std::optional<HealthChecker::HealthReport> m_healthReport;
    QStringList m_errorPatterns;
    bool m_isRunningDiagnostics = false;
};

} // namespace kestrune

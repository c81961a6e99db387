#pragma once

#include "automation/HealthChecker.h"

#include <QDateTime>
#include <optional>

// Health reports the Diagnostic Centre's tests hand to the view models in place of a real check.
namespace kestrune::test {

inline QCoro::Task<HealthChecker::HealthReport> readyReport(HealthChecker::HealthReport report)
{
    co_return report;
}

inline HealthChecker::HealthReport reportOf(QList<HealthChecker::Check> checks)
{
    HealthChecker::HealthReport report;
    report.timestamp = QDateTime::currentDateTime();
    report.checks = std::move(checks);
    return report;
}

inline HealthChecker::Check check(
    const QString &area, HealthChecker::Status status, std::optional<QString> fix = std::nullopt)
{
    return {area, status, area + QStringLiteral(" detail"), std::move(fix)};
}

} // namespace kestrune::test

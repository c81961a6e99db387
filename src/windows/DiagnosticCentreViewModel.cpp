#include "windows/DiagnosticCentreViewModel.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "core/ThreadPoolTask.h"
#include "windows/DiagnosticReport.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

namespace kestrune {

namespace {

constexpr int reportErrorLimit = 15;

} // namespace

DiagnosticCentreViewModel::DiagnosticCentreViewModel(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_health(m_services)
    , m_chat(m_services, m_health)
{
}

const QString &DiagnosticCentreViewModel::noMailProgramText()
{
    static const QString text = QStringLiteral("No mail program answered; the report was copied to the clipboard.");
    return text;
}

QString DiagnosticCentreViewModel::versionLabel() const
{
    return QStringLiteral("Kestrune v") + DiagnosticReport::appVersion(QStringLiteral("?"));
}

// ---- report and log ---------------------------------------------------------------------

DiagnosticReport::Inputs DiagnosticCentreViewModel::reportInputs() const
{
    DiagnosticReport::Inputs inputs;
    inputs.version = DiagnosticReport::appVersion(QStringLiteral("unknown"));
    inputs.systemVersion = DiagnosticReport::systemVersion();
    inputs.date = QDateTime::currentDateTime();
    for (const DisplayMessage &row : m_chat.displayMessages()) {
        if (row.role == MessageRole::User && row.kind.type == DisplayMessageKind::Type::Text)
            inputs.userMessages.append(row.kind.text);
    }
    inputs.healthSummary = m_health.summary();
    inputs.errorPatterns = m_health.errorPatterns();
    inputs.logPath = DiagnosticReport::homeRelative(DiagnosticLogger::logFilePath());
    return inputs;
}

QString DiagnosticCentreViewModel::composedReport(DiagnosticReport::Inputs inputs, SecretScrubber scrubber)
{
    inputs.recentErrors = DiagnosticLogger::recentErrors(reportErrorLimit);
    // Each part once, before the cap, so that a redaction never lengthens a report past it. The
    // rest of the report is the application's own words.
    for (QString &line : inputs.userMessages)
        line = scrubber.scrub(line);
    // The log's reader scrubbed its records as their writer did; the keychain's keys go here.
    for (QString &line : inputs.recentErrors)
        line = scrubber.scrubStoredValues(line);
    for (QString &line : inputs.errorPatterns)
        line = scrubber.scrub(line);
    if (inputs.healthSummary)
        inputs.healthSummary = scrubber.scrub(*inputs.healthSummary);
    inputs.systemVersion = scrubber.scrub(inputs.systemVersion);
    inputs.logPath = scrubber.scrub(inputs.logPath);
    return DiagnosticReport::build(inputs);
}

QString DiagnosticCentreViewModel::bugReportText() const
{
    return composedReport(reportInputs(), m_services.scrubber ? m_services.scrubber() : SecretScrubber());
}

void DiagnosticCentreViewModel::composeBugReport()
{
    sendBugReport();
}

QCoro::Task<> DiagnosticCentreViewModel::sendBugReport()
{
    if (m_sendingReport)
        co_return;
    m_sendingReport = true;
    QPointer<DiagnosticCentreViewModel> self(this);
    // The keychain, the log file and the scrubbing all wait on the thread pool, not the window.
    const std::function<SecretScrubber()> makeScrubber = m_services.scrubber;
    // The task is made before the await: this compiler destroys a temporary lambda with
    // captured values twice when it stands in the awaited expression.
    auto composing = runOnThreadPool([inputs = reportInputs(), makeScrubber] {
        return composedReport(inputs, makeScrubber ? makeScrubber() : SecretScrubber());
    });
    const QString report = co_await std::move(composing);
    if (!self)
        co_return;
    const QString subject = DiagnosticReport::subject(DiagnosticReport::appVersion(QStringLiteral("unknown")));
    const QUrl link = DiagnosticReport::mailLink(QString::fromLatin1(AppConstants::supportEmail), subject, report);
    bool opened = false;
    if (link.isValid() && m_services.openMailLink) {
        const std::function<QCoro::Task<bool>(QUrl)> open = m_services.openMailLink;
        auto opening = open(link);
        opened = co_await std::move(opening);
        if (!self)
            co_return;
    }
    m_sendingReport = false;
    if (!opened) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(report);
        m_chat.setErrorMessage(noMailProgramText());
    }
    Q_EMIT bugReportSent(opened);
}

void DiagnosticCentreViewModel::openLogFile()
{
    revealLogFile();
}

QCoro::Task<bool> DiagnosticCentreViewModel::revealLogFile()
{
    const QString path = DiagnosticLogger::logFilePath();
    if (!QFileInfo::exists(path) || !m_services.revealFile)
        co_return false;
    co_return co_await m_services.revealFile(path);
}

} // namespace kestrune

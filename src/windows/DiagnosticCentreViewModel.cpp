#include "windows/DiagnosticCentreViewModel.h"

#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "windows/DiagnosticReport.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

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

QString DiagnosticCentreViewModel::bugReportText() const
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
    inputs.recentErrors = DiagnosticLogger::recentErrors(reportErrorLimit);
    inputs.errorPatterns = m_health.errorPatterns();
    inputs.logPath = DiagnosticReport::homeRelative(DiagnosticLogger::logFilePath());
    // Scrubbed before the cap, so that a redaction never lengthens a report past it.
    const SecretScrubber scrubber = m_services.scrubber ? m_services.scrubber() : SecretScrubber();
    for (QString &line : inputs.userMessages)
        line = scrubber.scrub(line);
    for (QString &line : inputs.recentErrors)
        line = scrubber.scrub(line);
    for (QString &line : inputs.errorPatterns)
        line = scrubber.scrub(line);
    if (inputs.healthSummary)
        inputs.healthSummary = scrubber.scrub(*inputs.healthSummary);
    return scrubber.scrub(DiagnosticReport::build(inputs));
}

void DiagnosticCentreViewModel::composeBugReport()
{
    const QString report = bugReportText();
    const SecretScrubber scrubber = m_services.scrubber ? m_services.scrubber() : SecretScrubber();
    const QString subject
        = scrubber.scrub(DiagnosticReport::subject(DiagnosticReport::appVersion(QStringLiteral("unknown"))));
    const QUrl link = DiagnosticReport::mailLink(QString::fromLatin1(AppConstants::supportEmail), subject, report);
    const bool opened = link.isValid() && m_services.openMailLink && m_services.openMailLink(link);
    if (opened)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(report);
    m_chat.setErrorMessage(noMailProgramText());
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

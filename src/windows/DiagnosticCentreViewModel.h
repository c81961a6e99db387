#pragma once

#include "windows/DiagnosticChat.h"
#include "windows/DiagnosticHealth.h"
#include "windows/DiagnosticReport.h"
#include "windows/DiagnosticServices.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The diagnostic centre's state and actions: the health report (DiagnosticHealth), the private
// chat with the diagnostic assistant (DiagnosticChat), the bug report by mail and the log file
// shown in the file manager. Main thread.
class DiagnosticCentreViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(DiagnosticHealth *health READ health CONSTANT)
    Q_PROPERTY(DiagnosticChat *chat READ chat CONSTANT)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)

public:
    using Services = DiagnosticServices;

    explicit DiagnosticCentreViewModel(Services services = Services::production(), QObject *parent = nullptr);

    static const QString &noMailProgramText();

    DiagnosticHealth *health() { return &m_health; }
    DiagnosticChat *chat() { return &m_chat; }
    QString versionLabel() const;

    // The report without secrets, as a new mail message; copied to the clipboard when no mail
    // program takes it. Composed away from the GUI thread; a press while one is on its way does
    // nothing more.
    Q_INVOKABLE void composeBugReport();
    QCoro::Task<> sendBugReport();
    QString bugReportText() const;
    Q_INVOKABLE void openLogFile();
    QCoro::Task<bool> revealLogFile();

Q_SIGNALS:
    // A report went to the mail program or, failing that, to the clipboard.
    void bugReportSent(bool mailed);

private:
    // What the report tells that only the GUI thread may read.
    DiagnosticReport::Inputs reportInputs() const;
    // Reads the log and takes the secrets out: on any thread.
    static QString composedReport(DiagnosticReport::Inputs inputs, SecretScrubber scrubber);

    Services m_services;
    bool m_sendingReport = false;
    DiagnosticHealth m_health;
    // After the health it reads: destroyed first, it stops its send while the report is there.
    DiagnosticChat m_chat;
};

} // namespace kestrune

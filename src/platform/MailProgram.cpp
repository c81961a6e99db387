#include "platform/MailProgram.h"

#include "core/AsyncStream.h"
#include "core/DiagnosticLogger.h"

#include <QCoro/QCoroProcess>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

namespace kestrune::MailProgram {

namespace {
QSet<QProcess *> &outliving()
{
    static QSet<QProcess *> processes;
    return processes;
}
} // namespace

int stillRunning()
{
    return int(outliving().size());
}

QCoro::Task<bool> open(QUrl link, std::chrono::milliseconds bound)
{
    // Without a parent: a mail program still open when Kestrune quits is the user's, not ours
    // to end with it.
    auto *process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({QString::fromLatin1(link.toEncoded())});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    QPointer<QProcess> guard(process);
    // Awaiting start() itself would wait its whole time-out for a program that is missing.
    AsyncStream<bool> launched;
    QObject::connect(process, &QProcess::started, process, [launched] { launched.push(true); });
    QObject::connect(process, &QProcess::errorOccurred, process, [launched](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            launched.push(false);
    });
    QTimer::singleShot(bound, process, [launched] { launched.push(false); });
    process->start();
    const std::optional<bool> reported = co_await launched.next();
    const bool started = guard && reported.value_or(false) && guard->state() == QProcess::Running;
    if (!started) {
        DiagnosticLogger::info(QStringLiteral("Diagnostics"), QStringLiteral("xdg-open could not start: ")
            + (guard ? guard->errorString() : QString()));
        if (guard)
            guard->deleteLater();
        co_return false;
    }
    const bool finished = co_await qCoro(process).waitForFinished(bound);
    if (!guard)
        co_return false;
    if (!finished) {
        // Still running at the bound: the mail program's to end; kept in a list until it does, so
        // that it is neither ended with Kestrune nor lost track of.
        outliving().insert(process);
        QObject::connect(process, &QProcess::finished, process, [process] {
            outliving().remove(process);
            process->deleteLater();
        });
        co_return true;
    }
    const bool taken = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!taken)
        DiagnosticLogger::info(QStringLiteral("Diagnostics"),
            QStringLiteral("No mail program took the report's link (xdg-open ended with ")
                + QString::number(process->exitCode()) + u')');
    process->deleteLater();
    co_return taken;
}

} // namespace kestrune::MailProgram

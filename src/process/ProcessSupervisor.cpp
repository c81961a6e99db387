/*
 * Turns a process's command into a call of a helper program, with the original command appended
 * after the helper's own options. wrap() takes the helper's path from program() and leaves the
 * process untouched when that is empty. TreeStop later compares a process's program with the same
 * path to tell whether it is supervised.
 */
#include "process/ProcessSupervisor.h"

#include "core/DiagnosticLogger.h"
#include "process/OrphanReaper.h"
#include "process/TreeCgroup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <unistd.h>

namespace kestrune::ProcessSupervisor {

namespace {

const QString helperName = QStringLiteral("kestrune-supervise");

QString runningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists, applicationDirPath() cannot answer, so the kernel's
    // link to the running executable does.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString findHelper()
{
    const QString folder = runningProgramFolder();
    const QString path = folder + QLatin1Char('/') + helperName;
    if (::access(QFile::encodeName(path).constData(), X_OK) == 0)
        return path;
    DiagnosticLogger::warn(QStringLiteral("ProcessSupervisor"),
        QStringLiteral("%1 is missing from %2: child processes are not supervised, and what they start may "
                       "outlive Kestrune when it is killed")
            .arg(helperName, folder));
    return {};
}

} // namespace

QString program()
{
    // An empty result is kept too: a helper that appears later goes unnoticed until the next
    // launch.
    static const QString path = findHelper();
    return path;
}

bool wrap(QProcess &process, const Options &options)
{
    const QString helper = program();
    if (helper.isEmpty())
        return false;
    QStringList arguments {QStringLiteral("--parent"), QString::number(QCoreApplication::applicationPid()),
        QStringLiteral("--grace-ms"), QString::number(qMax<qint64>(0, options.grace.count())),
        QStringLiteral("--mark"), QString::fromLatin1(OrphanReaper::token())};
    if (options.keepBackground)
        arguments << QStringLiteral("--keep-background");
    if (options.statusFd >= 0)
        arguments << QStringLiteral("--status-fd") << QString::number(options.statusFd);
    // The kernel holds the whole tree, the supervisor included, where a cgroup can be had.
    if (const std::shared_ptr<TreeCgroup> cgroup = TreeCgroup::create()) {
        arguments << QStringLiteral("--cgroup") << cgroup->path();
        // Without this the last reference would go with this block, and the destructor would
        // remove the folder before the helper starts.
        TreeCgroup::attach(process, cgroup);
    }
    // Read before setProgram() below replaces it: `bash -c x` becomes `-- bash -c x`.
    arguments << QStringLiteral("--") << process.program();
    arguments += process.arguments();
    process.setProgram(helper);
    process.setArguments(arguments);
    return true;
}

} // namespace kestrune::ProcessSupervisor

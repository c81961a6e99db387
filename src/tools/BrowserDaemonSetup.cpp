#include "tools/BrowserDaemonSetup.h"

#include "core/FileDescriptor.h"
#include "core/Graphemes.h"
#include "core/OwnedFolder.h"
#include "process/ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Turns a command's output into lines as it arrives: UTF-8 decoded across chunk borders,
// split at line feeds, a CR of a CR LF removed, blank lines dropped, long lines cut.
class OutputLines {
public:
    explicit OutputLines(std::function<void(QString)> onLine)
        : m_onLine(std::move(onLine))
    {
    }

    void feed(QByteArrayView chunk)
    {
        const QString text = m_decoder.decode(chunk);
        qsizetype start = 0;
        for (qsizetype end = text.indexOf(QLatin1Char('\n')); end >= 0;
             start = end + 1, end = text.indexOf(QLatin1Char('\n'), start)) {
            append(QStringView(text).sliced(start, end - start));
            emitLine();
        }
        append(QStringView(text).sliced(start));
    }

    void finish() { emitLine(); }

private:
    void append(QStringView piece)
    {
        // A line without end is kept only as far as it will be shown.
        const qsizetype room = BrowserDaemonSetup::maxLineLength + 1 - m_partial.size();
        if (room > 0)
            m_partial.append(piece.first(qMin(room, piece.size())));
    }

    void emitLine()
    {
        QString line = std::exchange(m_partial, QString());
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || !m_onLine)
            return;
        m_onLine(Graphemes::truncated(line, BrowserDaemonSetup::maxLineLength, ellipsis));
    }

    std::function<void(QString)> m_onLine;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
    QString m_partial;
};

bool looksLikeDaemonProject(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/package-lock.json"))
        && QFileInfo::exists(folder + QStringLiteral("/browser-daemon/package.json"));
}

// Copies the file `from` as `name` into `to`: whatever is at the name goes first (a link as the
// link), and the copy is made new there, so it is never written through a link.
bool copyFile(const QString &from, const OwnedFolder &to, const QString &name)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly) || !to.remove(name))
        return false;
    FileDescriptor target(::openat(
        to.fd(), QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        return false;
    for (;;) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        for (qsizetype done = 0; done < chunk.size();) {
            const ssize_t written = ::write(target.get(), chunk.constData() + done, size_t(chunk.size() - done));
            if (written < 0 && errno != EINTR)
                return false;
            done += qMax<ssize_t>(written, 0);
        }
    }
    // The user's own copy, writable whatever the shipped file's mode is.
    return !source.error() && ::fchmod(target.get(), 0644) == 0;
}

// Copies the folder `from` into the open folder `to`, leaving out links and node_modules. A
// folder of the copy is only entered when it is a real one: a link in its place goes as a link.
bool copyTree(const QString &from, const OwnedFolder &to, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfoList items
        = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : items) {
        const QString name = info.fileName();
        if (info.isSymLink() || name == QLatin1String("node_modules"))
            continue;
        const QString target = to.path() + QLatin1Char('/') + name;
        if (info.isDir()) {
            const std::optional<OwnedFolder::Entry> there = to.entry(name);
            if ((there && there->type == S_IFLNK && !to.remove(name)) || !to.makeFolder(name))
                return fail(QStringLiteral("Cannot create the folder ") + target);
            const OwnedFolder folder(to, name);
            if (!folder.isOpen())
                return fail(QStringLiteral("Cannot create the folder ") + target);
            if (!copyTree(info.filePath(), folder, error))
                return false;
            continue;
        }
        if (!copyFile(info.filePath(), to, name))
            return fail(QStringLiteral("Cannot copy ") + info.filePath() + QStringLiteral(" to ") + target);
    }
    return true;
}

QString durationText(std::chrono::milliseconds duration)
{
    using namespace std::chrono;
    if (duration >= minutes(1) && duration % minutes(1) == milliseconds(0)) {
        const auto count = duration_cast<minutes>(duration).count();
        return QString::number(count) + (count == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    }
    const double seconds = double(duration.count()) / 1000.0;
    return QString::number(seconds, 'g', 4) + (seconds == 1.0 ? QStringLiteral(" second") : QStringLiteral(" seconds"));
}

} // namespace

QString BrowserDaemonSetup::nodeNotFoundLine()
{
    return QStringLiteral("Node.js not found. Install it from https://nodejs.org or via: sudo apt install nodejs npm");
}

QString BrowserDaemonSetup::copyLabel()
{
    return QStringLiteral("Copying browser daemon project") + ellipsis;
}

QString BrowserDaemonSetup::completeLine()
{
    return QStringLiteral("Setup complete! Starting browser daemon") + ellipsis;
}

QString BrowserDaemonSetup::cancelledLine()
{
    return QStringLiteral("Setup cancelled");
}

QString BrowserDaemonSetup::failedLine(const QString &label)
{
    return QStringLiteral("Failed at: ") + label;
}

QString BrowserDaemonSetup::timedOutLine(std::chrono::milliseconds timeout)
{
    return QStringLiteral("Timed out after ") + durationText(timeout);
}

QString BrowserDaemonSetup::chromiumNotFoundLine(const QString &chromiumPath)
{
    return QStringLiteral("Chromium not found at ") + chromiumPath
        + QStringLiteral(". Install it via: sudo apt install chromium");
}

QString BrowserDaemonSetup::shippedProjectMissingLine()
{
    return QStringLiteral("The browser daemon project that comes with Kestrune was not found.");
}

QList<BrowserDaemonSetup::Step> BrowserDaemonSetup::steps(const QString &npm, const QString &chromiumPath)
{
    // Only what the lock file pins, and no package's own install scripts; the browser engine is
    // Debian's Chromium, never a downloaded one.
    return {
        {QStringLiteral("Installing dependencies") + ellipsis, npm,
            {QStringLiteral("ci"), QStringLiteral("--ignore-scripts"), QStringLiteral("--no-audit"),
                QStringLiteral("--no-fund")}},
        {QStringLiteral("Building browser daemon") + ellipsis, npm,
            {QStringLiteral("run"), QStringLiteral("build"), QStringLiteral("--workspace=browser-daemon")}},
        {QStringLiteral("Checking Chromium") + ellipsis, chromiumPath, {QStringLiteral("--version")}},
    };
}

QString BrowserDaemonSetup::shippedProjectDirectory()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates {appDir + QStringLiteral("/../share/kestrune/daemon")};
    candidates += QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("kestrune/daemon"), QStandardPaths::LocateDirectory);
    // Run from a build folder inside the source tree.
    QDir up(appDir);
    for (int level = 0; level < 5 && up.cdUp(); ++level)
        candidates.append(up.filePath(QStringLiteral("daemon")));
    for (const QString &candidate : std::as_const(candidates)) {
        if (looksLikeDaemonProject(candidate))
            return QDir::cleanPath(candidate);
    }
    return {};
}

bool BrowserDaemonSetup::isMissingOrEmpty(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    return info.isDir() && QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

bool BrowserDaemonSetup::copyProject(const QString &from, const QString &to, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!looksLikeDaemonProject(from))
        return fail(shippedProjectMissingLine());
    if (!QDir().mkpath(to))
        return fail(QStringLiteral("Cannot create the folder ") + to);
    const OwnedFolder target(to);
    if (!target.isOpen())
        return fail(QStringLiteral("Cannot create the folder ") + to);
    return copyTree(from, target, error);
}

bool BrowserDaemonSetup::isReady(const QString &projectDir, const QString &chromiumPath)
{
    const QFileInfo chromium(chromiumPath);
    return QFileInfo::exists(projectDir + QStringLiteral("/node_modules"))
        && QFileInfo::exists(projectDir + QStringLiteral("/browser-daemon/dist/index.js")) && chromium.isFile()
        && chromium.isExecutable();
}

QCoro::Task<BrowserDaemonSetup::Outcome> BrowserDaemonSetup::run(Step step, QString workingDirectory,
    QString pathPrefix, std::chrono::milliseconds timeout, CancellationToken cancel,
    std::function<void(QString)> onLine)
{
    auto lines = std::make_shared<OutputLines>(std::move(onLine));
    ProcessSpec job;
    job.program = step.program;
    job.arguments = step.arguments;
    job.workingDirectory = workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), pathPrefix + environment.value(QStringLiteral("PATH")));
    job.environment = environment;
    job.timeout = timeout;
    job.mergeStandardError = true;
    job.onOutput = [lines](QByteArrayView chunk) { lines->feed(chunk); };

    ProcessOutcome outcome;
    try {
        outcome = co_await ProcessRunner::run(job, cancel);
    } catch (const ProcessLaunchError &) {
        co_return Outcome::NotLaunched;
    }
    lines->finish();
    if (outcome.cancelled)
        co_return Outcome::Cancelled;
    if (outcome.timedOut)
        co_return Outcome::TimedOut;
    co_return outcome.crashed || outcome.exitCode != 0 ? Outcome::Failed : Outcome::Succeeded;
}

} // namespace kestrune

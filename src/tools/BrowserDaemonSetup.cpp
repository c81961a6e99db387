/*
 * Copies a shipped Node project into a user's folder, runs the commands that install, build and
 * check it, and turns their output into log lines. copyProject first asks projectState whether the
 * target may be replaced, then builds the copy in a hidden folder beside it and swaps it in by
 * renaming. The mark file, written last into that hidden folder, lets projectState accept the copy
 * later without comparing files. run is independent of the copying: it starts one step through
 * ProcessRunner and feeds its output to an OutputLines object. copyTree and copyProject count
 * their steps in stepsDone, which is shared by the whole process and exists for tests.
 */
#include "tools/BrowserDaemonSetup.h"

#include "core/AtomicReplaceFile.h"
#include "core/Graphemes.h"
#include "core/OwnedFolder.h"
#include "process/ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <atomic>
#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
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

    // The decoder is a member because a chunk may end inside a character: it keeps the unfinished
    // bytes for the next call. Chunks "ab\ncd" and "e\n" give the lines "ab" and "cde", as "cd"
    // waits in m_partial between the calls.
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

    // Needed for a last line without a line feed. When the output ended with one, m_partial is
    // empty and nothing is emitted.
    void finish() { emitLine(); }

private:
    void append(QStringView piece)
    {
        // A line without end is kept only as far as it will be shown.
        const qsizetype room = BrowserDaemonSetup::maxLineLength + 1 - m_partial.size();
        // One unit more than maxLineLength is kept, so that a line that is too long still differs
        // from one that just fits: with a limit of 2000, at most 2001 units are held. After that
        // room is 0 and the rest of the line is dropped until emitLine empties m_partial. The
        // spare unit also holds the CR of a line of exactly 2000.
        if (room > 0)
            m_partial.append(piece.first(qMin(room, piece.size())));
    }

    void emitLine()
    {
        // Takes the text and leaves m_partial empty in one go, so every return below starts the
        // next line afresh.
        QString line = std::exchange(m_partial, QString());
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The callback is tested because calling an empty std::function throws.
        if (line.trimmed().isEmpty() || !m_onLine)
            return;
        m_onLine(Graphemes::truncated(line, BrowserDaemonSetup::maxLineLength, ellipsis));
    }

    std::function<void(QString)> m_onLine;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
    QString m_partial;
};

// The empty name is refused first: with it, the two paths below would be looked up from the root
// folder.
bool looksLikeDaemonProject(const QString &folder)
{
    return !folder.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/package-lock.json"))
        && QFileInfo::exists(folder + QStringLiteral("/browser-daemon/package.json"));
}

// 0 never matches, because stepsDone is raised before it is compared. copyProject sets stepsDone
// back to 0, so the step number counts from the start of each copy.
std::atomic<int> stopAtStep {0};
int stepsDone = 0;

// SIGKILL cannot be caught and runs no destructors, so the disk is left just as a real kill at
// this step would leave it.
void stepDoneForTesting()
{
    ++stepsDone;
    if (stopAtStep.load() == stepsDone)
        ::raise(SIGKILL);
}

// Left out of both the copying and the comparing: npm ci makes this folder anew in the copy, and
// an installed copy must still compare equal to the shipped tree.
const QString nodeModules = QStringLiteral("node_modules");

// Hidden names beside the project folder `name`: a copy in the making, or the tree it replaces.
QString leftoverPrefix(const QString &name)
{
    return QLatin1Char('.') + name + QStringLiteral(".kestrune-copy-");
}

QString randomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    // sizeof counts the terminating null as well, so 37 - 1 = 36 and the index runs from 0 to 35.
    for (int i = 0; i < 8; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return suffix;
}

// Copies the file `from` as `name` into the new folder `to`, synced, mode 0644 whatever the
// shipped file's mode is.
bool copyFile(const QString &from, const OwnedFolder &to, const QString &name)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    AtomicReplaceFile target(to.fd(), name, to.path() + QLatin1Char('/') + name);
    if (!target.openWithExactMode(0644))
        return false;
    for (;;) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        if (!target.write(chunk))
            return false;
    }
    // read() returns an empty array at the end of the file and also on an error, so the error is
    // asked for before commit(); a source that was read only in part is not committed.
    return !source.error() && target.commit();
}

// Copies the folder `from` into the new open folder `to`, leaving out links and node_modules,
// and syncs `to` once its entries are made.
bool copyTree(const QString &from, const OwnedFolder &to, QString *error)
{
    // `error` may be null when the caller wants no text.
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Hidden is needed for dot files, which would otherwise be missing from the copy without any
    // error.
    const QFileInfoList items
        = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : items) {
        const QString name = info.fileName();
        // The link test comes before isDir(), which follows links: a link to a folder would
        // otherwise be entered and its contents copied.
        if (info.isSymLink() || name == nodeModules)
            continue;
        const QString target = to.path() + QLatin1Char('/') + name;
        if (info.isDir()) {
            if (!to.makeFolder(name))
                return fail(QStringLiteral("Cannot create the folder ") + target);
            const OwnedFolder folder(to, name);
            if (!folder.isOpen())
                return fail(QStringLiteral("Cannot create the folder ") + target);
            // The inner call has already put the exact path into `error`, so it is not overwritten
            // here.
            if (!copyTree(info.filePath(), folder, error))
                return false;
            continue;
        }
        if (!copyFile(info.filePath(), to, name))
            return fail(QStringLiteral("Cannot copy ") + info.filePath() + QStringLiteral(" to ") + target);
        stepDoneForTesting();
    }
    // Runs after the recursion, so a subfolder is synced before the folder that holds it, and the
    // whole tree is synced before copyProject writes the mark.
    if (::fsync(to.fd()) != 0)
        return fail(QStringLiteral("Cannot copy to ") + to.path() + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

enum class Comparison { Same, CutShort, Other };

// How the file `copy` stands to the shipped file `shipped`: the same bytes, a beginning of them,
// or anything else.
Comparison compareFile(const QString &shipped, const QString &copy)
{
    QFile original(shipped);
    QFile copied(copy);
    // A file that cannot be read, or a copy longer than the shipped file, counts as Other, which
    // leads projectState to leave the folder alone instead of replacing it.
    if (!original.open(QIODevice::ReadOnly) || !copied.open(QIODevice::ReadOnly) || copied.size() > original.size())
        return Comparison::Other;
    const QByteArray copiedBytes = copied.readAll();
    // Only as many bytes as the copy holds are read from the shipped file. For a shipped "abcdef",
    // a copy "abc" is CutShort and "abx" is Other; an empty copy of a file that is not empty is
    // CutShort too.
    if (copied.error() || original.read(copiedBytes.size()) != copiedBytes)
        return Comparison::Other;
    return copiedBytes.size() == original.size() ? Comparison::Same : Comparison::CutShort;
}

// How the tree `copy` stands to the shipped tree, node_modules aside: links and anything not
// shipped make it other; a shipped file or folder missing, or a file cut short, make it cut short.
Comparison compareTree(const QString &shipped, const QString &copy)
{
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    Comparison result = Comparison::Same;
    // The first pass goes through what the copy holds and finds foreign or changed items. Other
    // returns at once, while CutShort is only noted, since a later item may still be Other.
    for (const QFileInfo &info : QDir(copy).entryInfoList(all)) {
        if (info.fileName() == nodeModules)
            continue;
        const QFileInfo original(shipped + QLatin1Char('/') + info.fileName());
        // Stays Other for a name that was not shipped and for a folder that faces a file, as no
        // branch below matches them.
        Comparison item = Comparison::Other;
        if (info.isSymLink() || original.isSymLink())
            item = Comparison::Other;
        else if (info.isDir() && original.isDir())
            item = compareTree(original.filePath(), info.filePath());
        else if (info.isFile() && original.isFile())
            item = compareFile(original.filePath(), info.filePath());
        if (item == Comparison::Other)
            return Comparison::Other;
        if (item == Comparison::CutShort)
            result = Comparison::CutShort;
    }
    // The second pass finds what the copy lacks. Shipped links are passed over because copyTree
    // does not copy them; counting them would make a whole copy look cut short.
    for (const QFileInfo &info : QDir(shipped).entryInfoList(all)) {
        if (info.fileName() != nodeModules && !info.isSymLink()
            && !QFileInfo::exists(copy + QLatin1Char('/') + info.fileName()))
            result = Comparison::CutShort;
    }
    return result;
}

// Whole minutes are given in minutes, the rest in seconds with up to four digits: 600000 ms gives
// "10 minutes", 90000 ms "90 seconds" and 1500 ms "1.5 seconds".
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

// The order matters: the build needs the installed dependencies. The workspace option is resolved
// from the project's root folder, so that must be the working directory. The controller knows the
// last step by its program being chromiumPath.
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
    // Climbs at most five levels and stops at the root. An application in /src/build/bin tries
    // /src/build/daemon, then /src/daemon.
    for (int level = 0; level < 5 && up.cdUp(); ++level)
        candidates.append(up.filePath(QStringLiteral("daemon")));
    // The first match wins, so an installed project goes before one of a source tree. cleanPath
    // takes out the ".." of the first candidate.
    for (const QString &candidate : std::as_const(candidates)) {
        if (looksLikeDaemonProject(candidate))
            return QDir::cleanPath(candidate);
    }
    return {};
}

QString BrowserDaemonSetup::copyMarkName()
{
    return QStringLiteral(".kestrune-copy-complete");
}

// Only Missing and CutShort let copyProject write, so each doubtful case ends in Own. The mark is
// looked for before the files are compared, because a build adds files that were not shipped and
// compareTree would call such a copy Other.
BrowserDaemonSetup::ProjectState BrowserDaemonSetup::projectState(const QString &shipped, const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return ProjectState::Missing;
    if (!info.isDir())
        return ProjectState::Own;
    // An empty folder holds nothing to lose, so it may be replaced like a missing one.
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return ProjectState::Missing;
    if (QFileInfo(folder + QLatin1Char('/') + copyMarkName()).isFile())
        return ProjectState::Whole;
    // Copies made before they were marked: told by their files.
    if (!looksLikeDaemonProject(shipped))
        return ProjectState::Own;
    switch (compareTree(shipped, folder)) {
    case Comparison::Same:
        return ProjectState::Whole;
    case Comparison::CutShort:
        return ProjectState::CutShort;
    case Comparison::Other:
        break;
    }
    return ProjectState::Own;
}

void BrowserDaemonSetup::removeLeftoverCopies(const QString &folder)
{
    // cleanPath drops a trailing slash, without which fileName() would be empty for "/x/project/".
    // The prefix is then ".project.kestrune-copy-".
    const QFileInfo info(QDir::cleanPath(folder));
    const OwnedFolder parent(info.absolutePath());
    if (!OwnedFolder::isEntryName(info.fileName()))
        return;
    const QString prefix = leftoverPrefix(info.fileName());
    // Every entry with the prefix goes, including the staging folder of a copy still being made,
    // so this must not run while another copy to the same folder is under way.
    for (const OwnedFolder::Entry &entry : parent.entries()) {
        if (entry.name.startsWith(prefix))
            parent.removeTree(entry.name);
    }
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
    // Asked again here although placeProject has already asked, so the refusal holds for every
    // caller.
    const ProjectState before = projectState(from, to);
    if (before == ProjectState::Whole || before == ProjectState::Own)
        return fail(QStringLiteral("The folder ") + to + QStringLiteral(" already holds a project"));
    // A link at `to` is the user's: the copy goes where it leads.
    const QFileInfo info(QFileInfo(to).isSymLink() ? QFileInfo(to).canonicalFilePath() : QDir::cleanPath(to));
    // For a link, name and parent are those of the folder it leads to, so the renames below
    // replace that folder and leave the link itself as it is.
    const QString name = info.fileName();
    const QString cannotCreate = QStringLiteral("Cannot create the folder ") + to;
    if (!OwnedFolder::isEntryName(name) || !QDir().mkpath(info.absolutePath()))
        return fail(cannotCreate);
    // Kept open until the end: staging, both renames and the removals all work relative to this
    // one open folder.
    const OwnedFolder parent(info.absolutePath());
    if (!parent.isOpen())
        return fail(cannotCreate);
    // Must come before the staging folder is made, whose name has the same prefix and which would
    // be removed as well.
    removeLeftoverCopies(info.filePath());

    stepsDone = 0;
    // Staging lies in the same parent folder because a rename cannot move a tree to another file
    // system.
    const QString staging = leftoverPrefix(name) + randomSuffix();
    if (!parent.makeFolder(staging))
        return fail(cannotCreate);
    auto cleanUp = [&parent, &staging] { parent.removeTree(staging); };
    {
        const OwnedFolder copy(parent, staging);
        if (!copy.isOpen() || !copyTree(from, copy, error)) {
            cleanUp();
            // When copyTree failed it has already set the error text; only a staging folder that
            // did not open still needs one.
            return copy.isOpen() ? false : fail(cannotCreate);
        }
        // Written after copyTree has succeeded, so a tree with the mark has all its files. A kill
        // before this point leaves an unmarked hidden folder that the next removeLeftoverCopies
        // clears.
        AtomicReplaceFile mark(copy.fd(), copyMarkName(), copy.path() + QLatin1Char('/') + copyMarkName());
        if (!mark.open() || !mark.write(QByteArrayLiteral("Copied whole by Kestrune.\n")) || !mark.commit()) {
            cleanUp();
            return fail(QStringLiteral("Cannot copy to ") + to + QStringLiteral(": ") + mark.errorString());
        }
        stepDoneForTesting();
    }

    // What was there (an empty folder, a copy cut short) goes aside first, to be removed once
    // the copy is in place.
    const QByteArray nameBytes = QFile::encodeName(name);
    QString aside;
    // A rename cannot replace a folder that holds something, so the old tree must leave the name
    // first. After a kill between the two renames, both trees have hidden names: the next set-up
    // clears them, finds the folder missing and copies again.
    if (parent.entry(name)) {
        aside = leftoverPrefix(name) + randomSuffix();
        if (::renameat(parent.fd(), nameBytes.constData(), parent.fd(), QFile::encodeName(aside).constData()) != 0) {
            // Read before cleanUp(), whose own system calls may change errno.
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            cleanUp();
            return fail(QStringLiteral("Cannot replace the folder ") + to + QStringLiteral(": ") + why);
        }
        stepDoneForTesting();
    }
    if (::renameat(parent.fd(), QFile::encodeName(staging).constData(), parent.fd(), nameBytes.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        // Gives the old tree its name back before the failure is reported.
        if (!aside.isEmpty())
            ::renameat(parent.fd(), QFile::encodeName(aside).constData(), parent.fd(), nameBytes.constData());
        cleanUp();
        return fail(QStringLiteral("Cannot create the folder ") + to + QStringLiteral(": ") + why);
    }
    // The parent is synced before the old tree is removed, so that the renames reach the disk
    // ahead of the deletion.
    stepDoneForTesting();
    ::fsync(parent.fd());
    if (!aside.isEmpty())
        parent.removeTree(aside);
    return true;
}

void BrowserDaemonSetup::setStopAtStepForTesting(int step)
{
    stopAtStep = step;
}

// Tests for the results of the set-up steps: node_modules from the install, index.js from the
// build. It does not look for node itself; the controller's missingDaemonParts does.
bool BrowserDaemonSetup::isReady(const QString &projectDir, const QString &chromiumPath)
{
    const QFileInfo chromium(chromiumPath);
    return QFileInfo::exists(projectDir + QStringLiteral("/node_modules"))
        && QFileInfo::exists(projectDir + QStringLiteral("/browser-daemon/dist/index.js")) && chromium.isFile()
        && chromium.isExecutable();
}

// The parameters are taken by value because the coroutine is suspended while the command runs, and
// references to a caller's temporaries could be gone by then.
QCoro::Task<BrowserDaemonSetup::Outcome> BrowserDaemonSetup::run(Step step, QString workingDirectory,
    QString pathPrefix, std::chrono::milliseconds timeout, CancellationToken cancel,
    std::function<void(QString)> onLine)
{
    // Shared with the output callback, so the line buffer lives as long as either of them needs
    // it.
    auto lines = std::make_shared<OutputLines>(std::move(onLine));
    ProcessSpec job;
    job.program = step.program;
    job.arguments = step.arguments;
    job.workingDirectory = workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No separator is added, so pathPrefix must end with a colon: "/opt/node/bin:" before
    // "/usr/bin" gives "/opt/node/bin:/usr/bin".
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
    // Comes before the outcome is looked at, so an unfinished last line is also shown when the
    // command failed or was stopped.
    lines->finish();
    // Cancelling and the time-out are tested first, because a command that was stopped for them
    // could otherwise read as a plain failure.
    if (outcome.cancelled)
        co_return Outcome::Cancelled;
    if (outcome.timedOut)
        co_return Outcome::TimedOut;
    co_return outcome.crashed || outcome.exitCode != 0 ? Outcome::Failed : Outcome::Succeeded;
}

} // namespace kestrune

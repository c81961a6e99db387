/*
 * Runs the current test program again as the unprivileged user "nobody", for behaviour that root
 * would not show. run() makes a temporary folder that user can reach, gives it a home there,
 * copies the program in, and starts it with an environment pointing at that home. The child drops
 * root's identity between fork and exec. runThisCase() builds on run(): it repeats the current
 * test function in the child and turns the child's PASS or SKIP line into this test's own result.
 */
#include "support/AnotherUser.h"

#include "support/ChildOutput.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::test::AnotherUser {

namespace {

const char *const kName = "nobody";
// Used for both ids when the system has no account entry for the name.
constexpr id_t kNobodyId = 65534;

// The first folder on the way to `path` the other user may not pass, or an empty string.
QString unreachableOnTheWayTo(const QString &path)
{
    QString folder;
    // Tests each prefix in turn: for /tmp/a it looks at /tmp, then /tmp/a. A folder that cannot be
    // examined counts as closed.
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        struct stat st { };
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return folder;
        // One class of bits decides, as in the kernel: a folder of the user's own group with mode
        // 0705 is closed, although others may pass. The main group is enough to look at, because
        // the child gives up its supplementary groups.
        const bool passes = st.st_uid == uid() ? (st.st_mode & S_IXUSR)
            : st.st_gid == gid()               ? (st.st_mode & S_IXGRP)
                                               : (st.st_mode & S_IXOTH);
        if (!passes)
            return folder;
    }
    return {};
}

bool giveTo(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // Creates missing parents too, but changes the owner and mode of the last folder alone. The
    // steps stop at the first failure.
    return QDir().mkpath(path) && ::chown(name.constData(), uid(), gid()) == 0 && ::chmod(name.constData(), mode) == 0;
}

// This program, and the supervisor beside it, copied into `folder`; an empty string when done.
QString copyProgramInto(const QString &folder)
{
    const QString program = QCoreApplication::applicationFilePath();
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/kestrune-supervise");
    for (const QString &source : {program, beside}) {
        // The supervisor is optional and skipped when it was not built; a missing test program is
        // an error.
        if (source == beside && !QFileInfo::exists(source))
            continue;
        const QString copy = folder + QLatin1Char('/') + QFileInfo(source).fileName();
        if (!QFile::copy(source, copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0)
            return QStringLiteral("could not copy %1 to %2").arg(source, copy);
    }
    return {};
}

// A sanitizer's suppressions file, which may lie in the unreachable clone, copied beside the
// program and named there in the sanitizer's options.
void copySuppressions(QProcessEnvironment &environment, const QString &folder)
{
    // The name must start the options or follow a colon, so print_suppressions=0 is not taken for
    // it. In "suppressions=/a/l.supp:verbosity=1" the second group is /a/l.supp.
    static const QRegularExpression named(QStringLiteral("(^|:)suppressions=([^:]+)"));
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        QString options = environment.value(QLatin1String(variable));
        const QRegularExpressionMatch match = named.match(options);
        if (!match.hasMatch())
            continue;
        // Named after the variable, so the three sanitizers' files cannot overwrite one another.
        const QString copy = folder + QStringLiteral("/") + QLatin1String(variable) + QStringLiteral(".supp");
        QFile::copy(match.captured(2), copy);
        ::chmod(QFile::encodeName(copy).constData(), 0644);
        options.replace(match.capturedStart(2), match.capturedLength(2), copy);
        environment.insert(QLatin1String(variable), options);
    }
}

QProcessEnvironment childEnvironment(const QString &folder, const QString &home, const QProcessEnvironment &extra)
{
    // Starts from this process's environment, so settings not replaced below reach the child. The
    // caller's extras go in last and win over everything set here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    copySuppressions(environment, folder);
    // The session bus is root's, and what the machine offers is root's to use.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("KESTRUNE_TEST_MACHINE_OFFERS"));
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("USER"), name());
    environment.insert(QStringLiteral("LOGNAME"), name());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    environment.insert(extra);
    return environment;
}

// Runs `program` as the other user; the child says why when it cannot become that user.
void runAsTheOtherUser(QProcess &child, const QString &program, const QStringList &arguments)
{
    // Looked up before the fork: the modifier runs in the child before exec, where account lookups
    // and allocation are not safe to call.
    const uid_t user = uid();
    const gid_t group = gid();
    // The order matters: dropping groups and changing the group need root, which setuid() gives
    // away. If any step fails the child exits before exec, so the program does not run with root's
    // rights.
    child.setChildProcessModifier([user, group] {
        // Ended with the test, which may be killed at its time-out: set after setuid(), which clears it.
        if (::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0
            && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0)
            return;
        // Returns a fixed string without allocating or translating, which suits the state between
        // fork and exec.
        const char *why = ::strerrordesc_np(errno);
        const char prefix[] = "the test's child could not become another user: ";
        // The size leaves out the terminating zero byte.
        [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
        written = ::write(STDERR_FILENO, why, std::strlen(why));
        written = ::write(STDERR_FILENO, "\n", 1);
        ::_exit(126);
    });
    child.start(program, arguments);
}

} // namespace

QString Run::describe() const
{
    QString text = QStringLiteral("the child run as %1 ").arg(name());
    // An empty failure means that the child ended by itself, so its exit code is the news.
    text += failure.isEmpty() ? QStringLiteral("exited with code %1").arg(exitCode) : failure;
    return text + whatItWrote(output, errors);
}

bool isPossible()
{
    // Changing owners and switching user need root. The child is no longer root, so the same check
    // gives false there.
    return ::geteuid() == 0;
}

QString name()
{
    return QString::fromLatin1(kName);
}

uid_t uid()
{
    const struct passwd *entry = ::getpwnam(kName);
    return entry ? entry->pw_uid : kNobodyId;
}

gid_t gid()
{
    const struct passwd *entry = ::getpwnam(kName);
    return entry ? entry->pw_gid : kNobodyId;
}

Run run(const QStringList &arguments, const QProcessEnvironment &extra, int timeoutMs)
{
    Run result;
    // Declared before the process, so it is destroyed after it and the folder is removed once the
    // child is gone.
    QTemporaryDir place(QDir::tempPath() + QStringLiteral("/kestrune-another-user-XXXXXX"));
    // QTemporaryDir makes a folder for its owner alone; 0755 lets the other user in to reach the
    // copy.
    if (!place.isValid() || ::chmod(QFile::encodeName(place.path()).constData(), 0755) != 0) {
        result.failure = QStringLiteral("could not be started: no folder for its copy in %1").arg(QDir::tempPath());
        return result;
    }
    // Asked after the mode change, since the path tested includes the new folder itself.
    if (const QString closed = unreachableOnTheWayTo(place.path()); !closed.isEmpty()) {
        result.failure = QStringLiteral("could not be started: %1 may not pass %2 on the way to its copy (TMPDIR "
                                        "must lie where every user can reach)")
                             .arg(name(), closed);
        return result;
    }
    const QString home = place.path() + QStringLiteral("/home");
    // The home comes first: the folders inside would otherwise create it as a parent still owned
    // by root.
    if (!giveTo(home, 0700) || !giveTo(home + QStringLiteral("/runtime"), 0700)
        || !giveTo(home + QStringLiteral("/tmp"), 0700)) {
        result.failure = QStringLiteral("could not be started: could not make its home %1").arg(home);
        return result;
    }
    if (const QString why = copyProgramInto(place.path()); !why.isEmpty()) {
        result.failure = QStringLiteral("could not be started: ") + why;
        return result;
    }

    QProcess child;
    child.setWorkingDirectory(place.path());
    child.setProcessEnvironment(childEnvironment(place.path(), home, extra));
    const QString program
        = place.path() + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    runAsTheOtherUser(child, program, arguments);
    if (!child.waitForStarted(scaledTimeout(10000))) {
        result.failure = QStringLiteral("could not start %1: %2").arg(program, child.errorString());
    } else if (!child.waitForFinished(scaledTimeout(timeoutMs))) {
        child.kill();
        // Waits for the killed process to end, so what it wrote can be collected below.
        child.waitForFinished();
        result.failure = QStringLiteral("did not end within %1 s and was killed").arg(scaledTimeout(timeoutMs) / 1000);
    } else if (child.exitStatus() == QProcess::CrashExit) {
        result.failure = QStringLiteral("was ended by a signal (%1)").arg(child.errorString());
    } else {
        result.exited = true;
        result.exitCode = child.exitCode();
    }
    // Read on every outcome from here on, so a child that hung or crashed still shows how far it
    // got.
    result.output = child.readAllStandardOutput();
    result.errors = child.readAllStandardError();
    return result;
}

void runThisCase()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    // Qt Test takes "function:tag" to run a single data row; without a tag the function's name
    // alone is passed.
    const Run child = run({tag.isEmpty() ? function : function + QLatin1Char(':') + tag});
    // "PASS   : TestClass::function(tag)", or "SKIP   : TestClass::function(tag) why".
    const QString named = QStringLiteral("::%1(%2)").arg(function, tag);
    // A result line counts only if the child also exited with code 0. For function f and tag a,
    // "SKIP   : T::f(a) no bus" skips this test with the reason "no bus".
    for (const QByteArray &line : child.output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const qsizetype at = text.indexOf(named);
        if (at < 0 || !child.exited || child.exitCode != 0)
            continue;
        if (text.startsWith(QLatin1String("PASS   : ")))
            return;
        if (text.startsWith(QLatin1String("SKIP   : ")))
            QSKIP(qPrintable(QStringLiteral("as %1: %2").arg(name(), text.mid(at + named.size()).trimmed())));
    }
    // Reached when no PASS or SKIP line was accepted, which covers a child that failed, crashed or
    // could not be started.
    QFAIL(qPrintable(child.describe()));
}

} // namespace kestrune::test::AnotherUser

#include "persistence/DatabaseRecovery.h"

#include "core/DatabaseError.h"
#include "core/DiagnosticLogger.h"
#include "core/WriteRefusal.h"
#include "persistence/AppDatabase.h"
#include "persistence/DatabaseCheck.h"
#include "persistence/SqliteConnection.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrune {

namespace {

const QString kCategory = QStringLiteral("Database");
// The files SQLite keeps beside a database; they go where it goes.
const QStringList kCompanions {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

QString recoveringPath(const QString &primary)
{
    return primary + QStringLiteral(".recovering");
}

QString freeAsideName(const QString &primary)
{
    const QString base = primary + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal")); ++n)
        name = base + u'-' + QString::number(n);
    return name;
}

// The copy was written without syncs; it is on the disk before it takes the damaged file's place.
bool syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The copy takes about as much room as the damaged file and its log; it is not begun without it,
// so that nothing is written on a full disk.
bool roomFor(const QString &source)
{
    constexpr qint64 slack = 256 * 1024;
    const qint64 needed = QFileInfo(source).size() + QFileInfo(source + QStringLiteral("-wal")).size() + slack;
    struct statvfs space { };
    if (::statvfs(QFile::encodeName(QFileInfo(source).absolutePath()).constData(), &space) != 0)
        return true; // the copy itself tells
    return qint64(space.f_bavail) * qint64(space.f_frsize) >= needed;
}

bool movesBegun(const DamageMark &mark)
{
    if (mark.asidePath.isEmpty())
        return false;
    if (QFileInfo::exists(mark.asidePath))
        return true;
    for (const QString &suffix : kCompanions) {
        if (QFileInfo::exists(mark.asidePath + suffix))
            return true;
    }
    return false;
}

// A partial copy of ours, made again from the start at every try.
void removeCopy(const QString &path)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal"),
             QStringLiteral("-damaged"), QStringLiteral("-checked")})
        QFile::remove(path + suffix);
}

// The log first: a main file moved without its log would be read without its latest writes.
// The main file goes only while it is still the one that was marked.
bool moveAside(const QString &primary, const DamageMark &mark)
{
    for (const QString &suffix : kCompanions) {
        if (QFileInfo::exists(primary + suffix) && !QFile::rename(primary + suffix, mark.asidePath + suffix))
            return false;
    }
    if (mark.marks(primary))
        return QFile::rename(primary, mark.asidePath);
    return true;
}

DatabaseRecovery::Outcome failed(DatabaseRecovery::Outcome outcome, const QString &why, WriteRefusal::Kind kind)
{
    outcome.end = kind == WriteRefusal::Kind::DiskFull ? DatabaseRecovery::Outcome::End::DiskFull
                                                       : DatabaseRecovery::Outcome::End::Failed;
    outcome.failure = why;
    DiagnosticLogger::error(kCategory, QStringLiteral("Recovery of the damaged database did not finish: ") + why);
    return outcome;
}

// The readable rows of `source` in a fresh file at `copy`, closed and folded whole.
DatabaseSalvage::Report salvage(
    const QString &source, const QString &copy, const DatabaseOpenProgress *progress, bool *stopped)
{
    {
        AppDatabase fresh(copy);
        fresh.close();
    }
    SqliteConnection from(source, SqliteConnection::OpenMode::ReadOnly);
    SqliteConnection to(copy, SqliteConnection::OpenMode::ReadWrite);
    // Written straight into the file, which is thrown away whole when the copy fails: it takes
    // no more room than what it holds, and is back on the log once it is whole.
    to.execute(QStringLiteral("PRAGMA journal_mode = OFF"));
    DatabaseSalvage::Options options;
    if (progress) {
        options.stop = progress->stop;
        options.progress = [progress](double done) { progress->advance(done); };
    }
    DatabaseSalvage::Report report = DatabaseSalvage::copy(from, to, options, stopped);
    if (!*stopped)
        to.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    return report;
}

} // namespace

bool DatabaseRecovery::underway(const QString &primary)
{
    const std::optional<DamageMark> mark = DamageMark::read(primary);
    return mark && movesBegun(*mark);
}

DatabaseRecovery::Outcome DatabaseRecovery::run(
    const QString &primary, const QString &reason, const DatabaseOpenProgress *progress)
{
    Outcome outcome;
    std::optional<DamageMark> mark = DamageMark::read(primary);
    const bool begun = mark && movesBegun(*mark);
    if (!roomFor(begun ? mark->asidePath : primary)) {
        outcome.mark = mark.value_or(DamageMark::make(primary, reason));
        return failed(outcome, QStringLiteral("the disk has no room for a fresh copy"), WriteRefusal::Kind::DiskFull);
    }
    if (!begun && (!mark || !mark->marks(primary)))
        mark = DamageMark::make(primary, reason);
    if (mark->asidePath.isEmpty()) {
        mark->asidePath = freeAsideName(primary);
        if (!mark->write(primary))
            return failed(outcome, QStringLiteral("the note of the damage could not be written beside it"),
                WriteRefusal::probe(DamageMark::pathFor(primary)));
    }
    outcome.mark = *mark;
    if (begun) {
        if (!moveAside(primary, *mark))
            return failed(outcome, QStringLiteral("the damaged file could not be moved aside"),
                WriteRefusal::probe(mark->asidePath));
        if (QFileInfo::exists(primary)) {
            // An earlier launch put its copy in place and was stopped before it said so.
            QFile::rename(DamageMark::pathFor(primary), DamageMark::pathFor(mark->asidePath));
            DatabaseCheck::recordChecked(primary);
            outcome.end = Outcome::End::Recovered;
            return outcome;
        }
    }
    if (progress)
        progress->begin(DatabaseOpenProgress::Stage::Recovering);

    const QString copy = recoveringPath(primary);
    removeCopy(copy);
    bool stopped = false;
    try {
        outcome.report = salvage(begun ? mark->asidePath : primary, copy, progress, &stopped);
    } catch (const DatabaseError &error) {
        WriteRefusal::Kind kind = WriteRefusal::fromSqliteCode(error.code());
        if (kind == WriteRefusal::Kind::Other)
            kind = WriteRefusal::probe(copy);
        removeCopy(copy);
        return failed(outcome, error.message(), kind);
    }
    if (stopped) {
        removeCopy(copy);
        outcome.end = Outcome::End::Stopped;
        return outcome;
    }
    if (!syncToDisk(copy)) {
        const WriteRefusal::Kind kind = WriteRefusal::probe(copy);
        removeCopy(copy);
        return failed(outcome, QStringLiteral("the fresh copy could not be written to the disk"), kind);
    }
    if (!begun && !moveAside(primary, *mark))
        return failed(
            outcome, QStringLiteral("the damaged file could not be moved aside"), WriteRefusal::probe(mark->asidePath));
    if (!QFile::rename(copy, primary))
        return failed(outcome, QStringLiteral("the fresh database could not take the damaged one's place"),
            WriteRefusal::probe(primary));
    QFile::rename(DamageMark::pathFor(primary), DamageMark::pathFor(mark->asidePath));
    DatabaseCheck::recordChecked(primary);
    outcome.counted = true;
    outcome.end = Outcome::End::Recovered;
    DiagnosticLogger::warn(kCategory,
        QStringLiteral("Damaged database recovered: %1 conversations and %2 messages copied into a fresh file; the "
                       "damaged file is kept as %3")
            .arg(outcome.report.conversations)
            .arg(outcome.report.messages)
            .arg(mark->asidePath));
    return outcome;
}

} // namespace kestrune

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include "core/SourceLocation.h"

namespace kestrune::DiagnosticLogger {

enum class Level { Info = 0, Warn = 1, Error = 2, Crash = 3 };
const char *levelText(Level level);
// The level field of a record line; none for a line that is not a record.
std::optional<Level> recordLevel(QStringView line);

// Queues one record; never does file I/O on the caller's thread. Records are written in call
// order by one background writer to diagnostics.log in the application-support folder.
void log(Level level, const QString &category, const QString &message,
         SourceLocation where = SourceLocation::current());

inline void info(const QString &category, const QString &message,
                 SourceLocation where = SourceLocation::current())
{
    log(Level::Info, category, message, where);
}
inline void warn(const QString &category, const QString &message,
                 SourceLocation where = SourceLocation::current())
{
    log(Level::Warn, category, message, where);
}
inline void error(const QString &category, const QString &message,
                  SourceLocation where = SourceLocation::current())
{
    log(Level::Error, category, message, where);
}

// Waits until every queued record is written; called before any deliberate exit and by tests.
void flush();
// Tests only: the writer writes nothing more until the next wait for it (flush(), or the
// process's own as it ends), so what it uses at the end is seen to be still there.
void holdWriterForTesting();

// The last `count` non-empty lines of diagnostics.log, oldest first.
QStringList recentLines(int count);
// The last `limit` records whose level is ERROR or CRASH, oldest first.
QStringList recentErrors(int limit);

QString logFilePath();
QString previousLogFilePath();
constexpr qint64 rotationSize = 262144;

// Crash capture. The signal handler only uses async-signal-safe calls.
void installCrashHandlers();
void writeCrashLine(Level level, const char *category, const char *message);
void handleSignal(int signalNumber);

} // namespace kestrune::DiagnosticLogger

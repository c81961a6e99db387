/*
 * Feeds a health check from fields that a test sets, and reads back what ended up in the log.
 * environment() wraps the fields in callbacks, which take the mutex for each read because they may
 * run on other threads. The free functions below write files for the checks to find and search the
 * diagnostic log after flushing it.
 */
#pragma once

#include "automation/HealthChecker.h"
#include "core/AppConstants.h"
#include "core/DiagnosticLogger.h"
#include "support/ScriptedHostResolver.h"

#include <QAtomicInt>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>
#include <memory>

namespace kestrune::test {

// A health-check environment whose probes answer from plain fields and count their calls.
// Shared by the probes' threads, so everything they read is guarded.
struct HealthProbes {
    QMutex mutex;
    HealthChecker::Inputs inputs;
    QHash<QString, QString> keys; // account → stored key
    std::optional<qint64> availableBytes = qint64(10) * 1024 * 1024 * 1024;
    QSet<QString> unreadable;
    int keyDelayMs = 0;
    // The counters are atomic, so a test can read them without the mutex while probes run.
    QAtomicInt keyLookups = 0;
    QAtomicInt diskLookups = 0;

    // The callbacks capture this object by pointer, so it must outlive the environment and any
    // probe still running.
    HealthChecker::Environment environment(std::shared_ptr<HostResolver> resolver)
    {
        HealthChecker::Environment env;
        env.folder = AppConstants::appSupportDirectory();
        env.inputs = [this] {
            QMutexLocker lock(&mutex);
            return inputs;
        };
        env.loadKey = [this](const QString &account) -> std::optional<QString> {
            keyLookups.fetchAndAddRelaxed(1);
            int delay = 0;
            std::optional<QString> key;
            {
                QMutexLocker lock(&mutex);
                delay = keyDelayMs;
                // An unknown account gives nullopt, while an account stored with an empty key
                // gives an empty string, so a test can tell the two cases apart.
                if (keys.contains(account))
                    key = keys.value(account);
            }
            // Sleeping after the lock is released lets slow lookups overlap; under the lock they
            // would queue and hold up the other probes too.
            if (delay > 0)
                QThread::msleep(delay); // a keyring that is slow to answer
            return key;
        };
        env.availableBytes = [this] {
            diskLookups.fetchAndAddRelaxed(1);
            QMutexLocker lock(&mutex);
            return availableBytes;
        };
        env.isReadable = [this](const QString &path) {
            QMutexLocker lock(&mutex);
            return !unreadable.contains(path);
        };
        env.fullDiskAccess = [] { return true; };
        env.resolver = std::move(resolver);
        // A fixed clock makes results that depend on the time the same on each run.
        env.now = [] { return QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC); };
        return env;
    }
};

inline QString appFile(const QString &name)
{
    return AppConstants::appSupportDirectory() + u'/' + name;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure QVERIFY marks the test as failed and returns from this helper only, not from the
    // test that called it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The diagnostic log's lines once everything queued is written.
inline QStringList logLines()
{
    DiagnosticLogger::flush();
    QFile file(DiagnosticLogger::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

inline QStringList logLinesWith(const QString &needle)
{
    QStringList found;
    for (const QString &line : logLines()) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

} // namespace kestrune::test

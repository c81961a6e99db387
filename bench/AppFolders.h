#pragma once

// The real application started by a benchmark: folders of its own (home, data, settings,
// cache, runtime), offscreen and without a tray, onboarded and without a browser daemon, so
// that the launch alone is measured; its diagnostic log read as it is written.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <vector>

namespace kestrune::bench {

struct AppFolders {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    AppFolders()
    {
        for (const char *name : {"home", "data", "config", "cache", "runtime"})
            QDir().mkpath(dir.filePath(QString::fromLatin1(name)));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Onboarded, no browser daemon: the launch alone is measured.
        QDir().mkpath(dir.filePath(QStringLiteral("config/Kestrune")));
        QFile settings(dir.filePath(QStringLiteral("config/Kestrune/Kestrune.conf")));
        if (settings.open(QIODevice::WriteOnly))
            settings.write("[General]\nonboardingComplete=true\nbrowserAutoStart=false\n");
    }
    QString appSupport() const { return dir.filePath(QStringLiteral("data/Kestrune")); }
    QString logPath() const { return appSupport() + QStringLiteral("/diagnostics.log"); }
    QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// The application named by KESTRUNE_BIN (an older build, to compare), else the one built here.
inline QString appExecutable()
{
    const QString given = qEnvironmentVariable("KESTRUNE_BIN");
    return given.isEmpty() ? QStringLiteral(KESTRUNE_EXECUTABLE) : given;
}

// Starts the application in `folders`, its output thrown away (its log is the record).
inline void startApp(QProcess &process, const AppFolders &folders)
{
    process.setProcessEnvironment(folders.env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(appExecutable(), {});
}

// The middle of a benchmark's figures so far, against which a bigger case sets itself.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline void stopApp(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000))
        process.kill();
    process.waitForFinished(2000);
}

} // namespace kestrune::bench

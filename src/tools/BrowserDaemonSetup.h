#pragma once

#include "core/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace kestrune {

// The pieces of the browser daemon's set-up: the project copied from the one shipped with the
// application, the commands that install what its lock file pins and build it, the check for
// Debian's Chromium, and the readiness test. BrowserServicesController runs them in order.
class BrowserDaemonSetup {
public:
    struct Config {
        std::chrono::milliseconds stepTimeout {std::chrono::minutes(10)}; // scaled by Delay
        QString shippedProject; // the daemon project to copy; empty: shippedProjectDirectory()
        QString chromiumPath = QStringLiteral("/usr/bin/chromium");
        std::optional<QStringList> nodeFolders; // where node and npm are looked for; none: NodeTools
    };

    struct Step {
        QString label;
        QString program;
        QStringList arguments;
    };

    enum class Outcome { Succeeded, Failed, NotLaunched, TimedOut, Cancelled };

    // Progress lines shown in the set-up log.
    static QString nodeNotFoundLine();
    static QString copyLabel();
    static QString completeLine();
    static QString cancelledLine();
    static QString failedLine(const QString &label);
    static QString timedOutLine(std::chrono::milliseconds timeout);
    static QString chromiumNotFoundLine(const QString &chromiumPath);
    static QString shippedProjectMissingLine();

    // Installing the pinned dependencies, building the daemon, checking the browser engine.
    static QList<Step> steps(const QString &npm, const QString &chromiumPath);

    // The daemon project installed with the application (share/kestrune/daemon), or the one
    // of the source tree the application runs from; empty when there is none.
    static QString shippedProjectDirectory();
    static bool isMissingOrEmpty(const QString &folder);
    // Copies `from` into `to` (created when missing), without any node_modules folder; the
    // copies are the user's own files, writable whatever the shipped ones are. Nothing inside
    // `to` is followed: a link where a file or folder of the copy goes is removed as a link and
    // the real one made in its place. On failure returns false and a line for the log in `error`.
    static bool copyProject(const QString &from, const QString &to, QString *error);

    // Dependencies installed, daemon built and a Chromium to drive.
    static bool isReady(const QString &projectDir, const QString &chromiumPath);

    // Runs one step's command in `workingDirectory` under a time-out, cancellable, its
    // standard output and error on one pipe; every non-empty line reaches `onLine` as it comes.
    // The command's PATH starts with `pathPrefix`.
    static QCoro::Task<Outcome> run(Step step, QString workingDirectory, QString pathPrefix,
        std::chrono::milliseconds timeout, CancellationToken cancel, std::function<void(QString)> onLine);

    static constexpr qsizetype maxLineLength = 2000;
};

} // namespace kestrune

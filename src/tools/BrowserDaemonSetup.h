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
    // What the set-up finds in the project folder: nothing (missing or empty), a whole copy of
    // ours (marked as one, or, from before copies were marked, holding every shipped file as
    // shipped), a copy of ours cut short (no other file than shipped ones, each whole or cut
    // short, and some missing or cut short), or a project of the user's own, used as it is.
    enum class ProjectState { Missing, Whole, CutShort, Own };
    static ProjectState projectState(const QString &shipped, const QString &folder);
    // Copies `from` whole to `to`, without any node_modules folder: into a hidden staging folder
    // beside it, synced, then renamed into place, so that `to` holds the whole copy or what it
    // held before, never a part. A cut-short copy at `to` is replaced; anything else that holds
    // something is refused. The copies are the user's own files, writable whatever the shipped
    // ones are; no link is followed inside the copy. On failure returns false and a line for
    // the log in `error`.
    [[nodiscard]] static bool copyProject(const QString &from, const QString &to, QString *error);
    // Removes what a copy to `folder` that was cut short (by a kill) left beside it.
    static void removeLeftoverCopies(const QString &folder);
    // The file that marks a whole copy.
    static QString copyMarkName();

    // Tests only: the process kills itself at the `step`-th step of copyProject (a file copied,
    // the mark written, an earlier tree moved aside, the copy renamed into place); 0 turns it off.
    static void setStopAtStepForTesting(int step);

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

/*
 * Holds the state the opening window displays: a stage, a fraction done, an estimate in words and
 * whether quitting was asked for. The launch feeds it through setStage and then setProgress, and
 * each change is announced by the signal its properties name. Quitting goes the other way, from
 * here to whoever listens to quitRequested.
 */
#include "app/DatabaseOpeningViewModel.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Before this much is done, or this long has passed, the pace says too little.
constexpr double kLeastDone = 0.02;
constexpr qint64 kLeastElapsedMs = 1500;

} // namespace

DatabaseOpeningViewModel::DatabaseOpeningViewModel(QObject *parent)
    : QObject(parent)
{
}

QString DatabaseOpeningViewModel::title() const
{
    switch (m_stage) {
    case Stage::Checking:
    case Stage::Upgrading:
        return QStringLiteral("Updating your conversations");
    case Stage::Rechecking:
        return QStringLiteral("Checking your conversations");
    case Stage::Recovering:
        return QStringLiteral("Recovering your conversations");
    }
    return {};
}

QString DatabaseOpeningViewModel::detail() const
{
    switch (m_stage) {
    case Stage::Checking:
        return QStringLiteral("This version of Kestrune keeps its database in a new form. Before it changes anything, "
                              "it reads the whole database once to make sure nothing in it is damaged. This happens "
                              "once; your conversations are not changed until the check has passed.");
    case Stage::Upgrading:
        return QStringLiteral("The check has passed. Kestrune is bringing its database up to date for this version.");
    case Stage::Rechecking:
        return QStringLiteral("An earlier launch found damage in Kestrune's database, but the file has changed since: "
                              "it may have been repaired or restored. Kestrune is reading it whole to know whether "
                              "it can be used again.");
    case Stage::Recovering:
        return QStringLiteral("Kestrune's database is damaged. Kestrune is copying every conversation and message "
                              "that can still be read into a fresh database; the damaged file is kept as it is.");
    }
    return {};
}

// Progress and time left belong to one stage, so both start afresh. Two signals are needed: the
// words follow stageChanged, while the bar and the time left follow progressChanged.
void DatabaseOpeningViewModel::setStage(Stage stage)
{
    m_stage = stage;
    m_progress = 0;
    m_timeLeft.clear();
    Q_EMIT stageChanged();
    Q_EMIT progressChanged();
}

void DatabaseOpeningViewModel::setProgress(double done, qint64 elapsedMs)
{
    m_progress = std::clamp(done, 0.0, 1.0);
    m_timeLeft = timeLeftText(m_progress, elapsedMs);
    Q_EMIT progressChanged();
}

QString DatabaseOpeningViewModel::timeLeftText(double done, qint64 elapsedMs)
{
    // This test also keeps a zero `done` away from the division below.
    if (done < kLeastDone || elapsedMs < kLeastElapsedMs)
        return QStringLiteral("Working out the time left…");
    if (done >= 1.0)
        return QStringLiteral("Almost done");
    // Assumes the rest goes at the pace so far: 30 s for 0.25 done gives 30 * 0.75 / 0.25 = 90 s,
    // which rounds to "About 2 minutes left".
    const double seconds = double(elapsedMs) / 1000.0 * (1.0 - done) / done;
    if (seconds < 10)
        return QStringLiteral("A few seconds left");
    // Rounded up to whole tens, so 41 s reads as 50 and the text changes less often.
    if (seconds < 60)
        return QStringLiteral("About %1 seconds left").arg(int(std::ceil(seconds / 10.0)) * 10);
    const int minutes = int(std::lround(seconds / 60.0));
    return minutes <= 1 ? QStringLiteral("About a minute left") : QStringLiteral("About %1 minutes left").arg(minutes);
}

void DatabaseOpeningViewModel::quit()
{
    // The launch answers quitRequested by calling quit() again; the flag, set before the signals
    // go out, ends that circle and makes repeated requests harmless.
    if (m_quitting)
        return;
    m_quitting = true;
    Q_EMIT quittingChanged();
    Q_EMIT quitRequested();
}

} // namespace kestrune

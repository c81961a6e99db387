#pragma once

#include "persistence/DatabaseOpenProgress.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// What the window shown while the launch reads the database whole, recovers it or brings it
// up to date says: the stage in words, how far it has gone and the time left, worked out from
// the pace so far. Its Quit stops the work at the next row; nothing has been changed by then
// (a migration under way is finished first). Main thread.
class DatabaseOpeningViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the launch")
    Q_PROPERTY(QString title READ title NOTIFY stageChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY stageChanged)
    Q_PROPERTY(bool progressKnown READ progressKnown NOTIFY stageChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString timeLeft READ timeLeft NOTIFY progressChanged)
    Q_PROPERTY(bool quitting READ quitting NOTIFY quittingChanged)

public:
    using Stage = DatabaseOpenProgress::Stage;

    explicit DatabaseOpeningViewModel(QObject *parent = nullptr);

    QString title() const;
    QString detail() const;
    bool progressKnown() const { return m_stage != Stage::Upgrading; }
    double progress() const { return m_progress; }
    QString timeLeft() const { return m_timeLeft; }
    bool quitting() const { return m_quitting; }

    void setStage(Stage stage);
    // `done` of the stage (0 to 1) after `elapsedMs` in it.
    void setProgress(double done, qint64 elapsedMs);

    // The words for the time left after `elapsedMs` with `done` of the work done; empty while
    // too little is done to tell.
    static QString timeLeftText(double done, qint64 elapsedMs);

    Q_INVOKABLE void quit();

Q_SIGNALS:
    void stageChanged();
    void progressChanged();
    void quittingChanged();
    void quitRequested();

private:
    Stage m_stage = Stage::Checking;
    double m_progress = 0;
    QString m_timeLeft;
    bool m_quitting = false;
};

} // namespace kestrune

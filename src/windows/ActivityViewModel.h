#pragma once

#include "persistence/TaskRunStore.h"
#include "windows/ActivityRunModel.h"
#include "windows/ActivityStepModel.h"
#include "windows/FileRevertPrompt.h"
#include "windows/RunExplanation.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kestrune {

// One section of the activity list: a day label and its runs, newest first.
struct RunDayGroup {
    QString label;
    QList<TaskRun> runs;
};

// The activity window's state and actions: the newest runs grouped by day, a status filter
// and a search, the selected run's steps, deletion and Copy Log; the explanation by the model
// (RunExplanation) and the revert of file writes (FileRevertPrompt) are parts of their own.
// Reads are synchronous through TaskRunStore. While the window is
// shown (appeared() … disappeared()) the runs and the selected run's steps are reloaded every
// 5 seconds by id, never by a reset. Main thread.
class ActivityViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(ActivityRunModel *runs READ runModel CONSTANT)
    Q_PROPERTY(ActivityStepModel *steps READ stepModel CONSTANT)
    Q_PROPERTY(RunExplanation *explanation READ explanation CONSTANT)
    Q_PROPERTY(FileRevertPrompt *fileRevert READ fileRevert CONSTANT)
    Q_PROPERTY(int loadedRunCount READ loadedRunCount NOTIFY runsChanged)
    Q_PROPERTY(QString selectedRunId READ selectedRunIdText WRITE selectRun NOTIFY selectedRunChanged)
    // {label, status, autonomyLevel, durationText, tokenText}; empty when the selected run is not loaded.
    Q_PROPERTY(QVariantMap selectedRun READ selectedRun NOTIFY selectedRunChanged)
    Q_PROPERTY(QString statusFilter READ statusFilter WRITE setStatusFilter NOTIFY statusFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoadingRuns READ isLoadingRuns NOTIFY isLoadingRunsChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString stepsLoadError READ stepsLoadError NOTIFY stepsLoadErrorChanged)
    Q_PROPERTY(bool copiedLog READ copiedLog NOTIFY copiedLogChanged)
    Q_PROPERTY(bool showClearAllConfirm READ showClearAllConfirm WRITE setShowClearAllConfirm NOTIFY
            showClearAllConfirmChanged)
    Q_PROPERTY(QString clearAllMessage READ clearAllMessage NOTIFY showClearAllConfirmChanged)
    Q_PROPERTY(QString runToDelete READ runToDeleteText WRITE setRunToDelete NOTIFY runToDeleteChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY runToDeleteChanged)

public:
    static constexpr qint64 runLimit = 100;
    static constexpr std::chrono::milliseconds pollInterval {5000};
    static constexpr std::chrono::milliseconds errorLifetime {5000};
    static constexpr std::chrono::milliseconds copiedLifetime {2000};
    static constexpr std::chrono::milliseconds dayTick {60000};

    explicit ActivityViewModel(TaskRunStore store, QObject *parent = nullptr);
    // "Now" for the day sections; the clock unless replaced.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    ActivityRunModel *runModel() { return &m_runModel; }
    ActivityStepModel *stepModel() { return &m_stepModel; }
    RunExplanation *explanation() { return &m_explanation; }
    FileRevertPrompt *fileRevert() { return &m_fileRevert; }
    const QList<TaskRun> &loadedRuns() const { return m_runs; }
    int loadedRunCount() const { return int(m_runs.size()); }
    std::optional<QUuid> selectedRunId() const { return m_selectedRunId; }
    QString selectedRunIdText() const;
    QVariantMap selectedRun() const;
    QString statusFilter() const { return m_statusFilter; }
    void setStatusFilter(const QString &filter);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool isLoadingRuns() const { return m_isLoadingRuns; }
    QString loadError() const { return m_loadError.value_or(QString()); }
    QString stepsLoadError() const { return m_stepsLoadError.value_or(QString()); }
    bool copiedLog() const { return m_copiedLog; }
    bool showClearAllConfirm() const { return m_showClearAllConfirm; }
    void setShowClearAllConfirm(bool show);
    QString clearAllMessage() const;
    QString runToDeleteText() const;
    void setRunToDelete(const QString &runId);
    QString deleteMessage() const;
    bool isPolling() const { return m_poll.isActive(); }

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void loadRuns();
    void loadSteps(const QUuid &runId);
    // The periodic reload: runs, then the selected run's steps.
    void poll();
    Q_INVOKABLE void selectRun(const QString &runId);
    Q_INVOKABLE void selectAdjacent(int offset); // the next (+1) or previous (-1) listed run
    void deleteRun(const QUuid &runId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void confirmClearAll();
    void clearAll();
    Q_INVOKABLE void copyLog();
    Q_INVOKABLE void explainSelectedRun();

    static QString formatDuration(double seconds);
    static QString tokenText(qint64 count);
    static QString dayLabel(const QDateTime &startedAt, const QDateTime &now);
    // The locale's own long date format without the year (and the words and separators that
    // go with it), its month abbreviated: "dddd, MMM d" in English, "dddd, d. MMM" in German,
    // "M月d日dddd" in Japanese.
    static QString dayPattern(const QLocale &locale);
    static QList<RunDayGroup> groupRuns(
        const QList<TaskRun> &runs, const QString &statusFilter, const QString &searchText, const QDateTime &now);
    static QString copyLogText(const TaskRun &run, const QList<TaskStep> &steps);

Q_SIGNALS:
    void runsChanged();
    void selectedRunChanged();
    void statusFilterChanged();
    void searchTextChanged();
    void isLoadingRunsChanged();
    void loadErrorChanged();
    void stepsLoadErrorChanged();
    void copiedLogChanged();
    void showClearAllConfirmChanged();
    void runToDeleteChanged();

private:
    std::optional<TaskRun> runById(const QUuid &id) const;
    void regroup();
    void setSelectedRunId(std::optional<QUuid> id);
    void setLoadError(std::optional<QString> error);
    void setStepsLoadError(std::optional<QString> error);
    void setLoadingRuns(bool loading);

    TaskRunStore m_store;
    ActivityRunModel m_runModel;
    ActivityStepModel m_stepModel;
    RunExplanation m_explanation;
    FileRevertPrompt m_fileRevert {m_stepModel};
    std::function<QDateTime()> m_clock;

    QList<TaskRun> m_runs;
    QList<TaskStep> m_steps;
    std::optional<QUuid> m_selectedRunId;
    QString m_statusFilter = QStringLiteral("all");
    QString m_searchText;
    bool m_isLoadingRuns = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_stepsLoadError;
    bool m_copiedLog = false;
    bool m_showClearAllConfirm = false;
    qint64 m_clearAllCount = 0;
    std::optional<QUuid> m_runToDelete;

    QTimer m_poll;
    QTimer m_dayTick;
    QTimer m_clearError;
    QTimer m_copiedReset;
};

} // namespace kestrune

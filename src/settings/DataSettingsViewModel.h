#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace kestrune {

class AppDatabase;
class AppState;
class NotificationCenter;

// The Data pane of the settings window: how many conversations and how large the database
// is, its folder, clearing the agent's memory, exporting and deleting every conversation, and
// resetting the tour and the first-run wizard. Each destructive step is asked for first
// (request…) and carried out by confirm…; cancel… changes nothing. Main thread.
class DataSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY statsChanged)
    Q_PROPERTY(QString dbSize READ dbSize NOTIFY statsChanged)
    Q_PROPERTY(QString databasePath READ databasePath CONSTANT)
    Q_PROPERTY(QString databaseWarning READ databaseWarning NOTIFY databaseWarningChanged)
    Q_PROPERTY(bool canDeleteAll READ canDeleteAll NOTIFY canDeleteAllChanged)
    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm NOTIFY showDeleteConfirmChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY showDeleteConfirmChanged)
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteErrorChanged)
    Q_PROPERTY(bool showClearMemoryConfirm READ showClearMemoryConfirm NOTIFY showClearMemoryConfirmChanged)
    Q_PROPERTY(QString clearMemoryMessage READ clearMemoryMessage NOTIFY showClearMemoryConfirmChanged)
    Q_PROPERTY(QString memoryError READ memoryError NOTIFY memoryErrorChanged)
    Q_PROPERTY(bool showResetOnboardingConfirm READ showResetOnboardingConfirm NOTIFY showResetOnboardingConfirmChanged)
    Q_PROPERTY(bool showMemorySheet READ showMemorySheet WRITE setShowMemorySheet NOTIFY showMemorySheetChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY exportChanged)
    Q_PROPERTY(QString exportStatus READ exportStatus NOTIFY exportChanged)
    Q_PROPERTY(bool exportFailed READ exportFailed NOTIFY exportChanged)

public:
    // Over the shared database, application state and notification centre; quits the
    // application through its orderly shutdown.
    explicit DataSettingsViewModel(QObject *parent = nullptr);
    DataSettingsViewModel(std::shared_ptr<AppDatabase> database, AppState *appState, NotificationCenter *notifications,
        QObject *parent = nullptr);
    ~DataSettingsViewModel() override;

    // What Reset and Quit ends with; QCoreApplication::quit() unless replaced.
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

    int sessionCount() const { return m_sessionCount; }
    QString dbSize() const { return m_dbSize; }
    QString databasePath() const;
    QString databaseWarning() const;
    // Deleting conversations under a streaming chat run would pull its history away.
    bool canDeleteAll() const;

    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    QString deleteMessage() const { return m_deleteMessage; }
    QString deleteError() const { return m_deleteError; }
    bool showClearMemoryConfirm() const { return m_showClearMemoryConfirm; }
    QString clearMemoryMessage() const { return m_clearMemoryMessage; }
    QString memoryError() const { return m_memoryError; }
    bool showResetOnboardingConfirm() const { return m_showResetOnboardingConfirm; }
    bool showMemorySheet() const { return m_showMemorySheet; }
    void setShowMemorySheet(bool show);
    bool isExporting() const { return m_isExporting; }
    QString exportStatus() const { return m_exportStatus; }
    bool exportFailed() const { return m_exportFailed; }

    // The figures: conversations (archived ones too) and the size of the database file.
    Q_INVOKABLE void loadStats();
    Q_INVOKABLE void appeared() { loadStats(); }
    Q_INVOKABLE void disappeared() { }

    // Shows the database file in the file manager.
    Q_INVOKABLE void revealDatabase();
    // Tutorial not completed, dismissed tips forgotten, the tutorial window asked for.
    Q_INVOKABLE void resetTutorial();

    Q_INVOKABLE void requestResetOnboarding();
    Q_INVOKABLE void cancelResetOnboarding();
    // Forgets that onboarding is complete and quits; nothing else changes.
    Q_INVOKABLE void confirmResetOnboarding();

    Q_INVOKABLE void requestDeleteAll();
    Q_INVOKABLE void cancelDeleteAll();
    // Every session with its messages, in one transaction; task runs stay, detached.
    Q_INVOKABLE void confirmDeleteAll();

    Q_INVOKABLE void requestClearMemory();
    Q_INVOKABLE void cancelClearMemory();
    // Removes every typed memory, rebuilds the index and resets memory.md to the empty text.
    Q_INVOKABLE void confirmClearMemory();

    // Writes every conversation as JSON to `fileUrl` (a local file URL or path) on the
    // thread pool; exportStatus tells the outcome.
    Q_INVOKABLE void exportSessions(const QString &fileUrl);
    // The export started by exportSessions(); tests await it.
    QCoro::Task<void> exportTo(QString path);

    // Where the save dialog starts: a dated file name in the Documents folder.
    Q_INVOKABLE QUrl suggestedExportUrl() const;

    // The typed memory files in the memory folder.
    static QStringList memoryEntryFiles();
    // Clear Memory's work; the reason in `errorText` when something could not be removed or
    // written (what could be done is done).
    [[nodiscard]] static bool clearMemory(QString *errorText = nullptr);
    static QString deleteMessageText(qint64 sessions, qint64 messages);
    static QString clearMemoryMessageText(qint64 memories);

Q_SIGNALS:
    void databaseWarningChanged();
    void statsChanged();
    void canDeleteAllChanged();
    void showDeleteConfirmChanged();
    void deleteErrorChanged();
    void showClearMemoryConfirmChanged();
    void memoryErrorChanged();
    void showResetOnboardingConfirmChanged();
    void showMemorySheetChanged();
    void exportChanged();

private:
    void setDeleteError(const QString &text);
    void setMemoryError(const QString &text);
    void setExportState(bool running, const QString &status, bool failed);

    std::shared_ptr<AppDatabase> m_database;
    QPointer<AppState> m_appState;
    QPointer<NotificationCenter> m_notifications;
    std::function<void()> m_quit;

    int m_sessionCount = 0;
    QString m_dbSize;
    bool m_showDeleteConfirm = false;
    QString m_deleteMessage;
    QString m_deleteError;
    bool m_showClearMemoryConfirm = false;
    QString m_clearMemoryMessage;
    QString m_memoryError;
    bool m_showResetOnboardingConfirm = false;
    bool m_showMemorySheet = false;
    bool m_isExporting = false;
    QString m_exportStatus;
    bool m_exportFailed = false;
};

} // namespace kestrune
